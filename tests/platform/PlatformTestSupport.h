/*
 * Shared fixture and helpers for tests that drive the virtual scanner through COM.
 * VirtualScannerTest unplugs every virtual scanner before and after each test, so device
 * enumeration starts empty. PlugAndBind plugs one scanner, lists the video input category through
 * the system device enumerator, expects exactly one moniker and binds it to a capture filter. It
 * keeps the scanner in scanner_ so that Probe can read what the device recorded. Create wraps
 * CoCreateInstance in a test expectation, and ShowRendererWindow finds a graph's renderer window
 * and sizes it.
 */
#pragma once

#include "common/GraphTestSupport.h"
#include "platform/devices/DeviceModel.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/VideoRenderer.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

// Every test starts and ends with no virtual scanner plugged.
class VirtualScannerTest : public ::testing::Test {
protected:
    void SetUp() override { VirtualScanner::UnplugAll(); }
    void TearDown() override { VirtualScanner::UnplugAll(); }

    // A scanner whose live frames come only on RequestFrame.
    static VirtualScannerConfig QuietConfig() {
        VirtualScannerConfig config;
        // A zero interval turns off timed frames, so tests see no frames arriving on their own
        // between their calls.
        config.frameInterval = 0ms;
        return config;
    }

    // Lists monikers in enumeration order. When the category is empty, CreateClassEnumerator
    // answers something other than S_OK (S_FALSE, as DeviceListTest checks), and the empty vector
    // is returned.
    static std::vector<ComPtr<IMoniker>> Devices() {
        ComPtr<ICreateDevEnum> devEnum;
        EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC,
                                   IID_ICreateDevEnum, devEnum.put_void()),
                  S_OK);
        std::vector<ComPtr<IMoniker>> result;
        ComPtr<IEnumMoniker> monikers;
        if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) !=
            S_OK)
            return result;
        IMoniker* moniker = nullptr;
        // Next hands over one reference per moniker, and Attach takes it without adding one, so
        // each reference is released once.
        while (monikers->Next(1, &moniker, nullptr) == S_OK)
            result.push_back(ComPtr<IMoniker>::Attach(moniker));
        return result;
    }

    // Reads the DevicePath string from the moniker's property bag. An empty QString means that
    // binding the storage or reading the value failed.
    static QString PathOf(IMoniker* moniker) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void())))
            return {};
        VARIANT value;
        VariantInit(&value);
        if (FAILED(bag->Read(QStringLiteral("DevicePath"), &value, nullptr)))
            return {};
        // The BSTR is copied into the QString before VariantClear frees it.
        QString path = value.bstrVal;
        VariantClear(&value);
        return path;
    }

    static ComPtr<IBaseFilter> Bind(IMoniker* moniker) {
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()),
                  S_OK);
        return filter;
    }

    // Plugs a scanner and binds its capture filter.
    ComPtr<IBaseFilter> PlugAndBind(VirtualScannerConfig config = QuietConfig()) {
        scanner_ = VirtualScanner::Plug(std::move(config));
        auto devices = Devices();
        // Exactly one device is expected because SetUp unplugged all others. On an empty list,
        // null is returned instead of indexing the vector.
        EXPECT_EQ(devices.size(), 1u);
        return devices.empty() ? nullptr : Bind(devices.back().get());
    }

    // What the plugged scanner saw and sent.
    VirtualScannerProbe Probe() const { return VirtualScannerProbe(*scanner_); }

    // Set by PlugAndBind or by a test directly. Probe dereferences it, so Probe may only be called
    // after a plug.
    std::shared_ptr<VirtualScanner> scanner_;
};

// Creates an in-process object and asks for T through T::Iid. On failure the test records a
// non-fatal failure, and the returned pointer is whatever CoCreateInstance left.
template <class T> ComPtr<T> Create(const CLSID& clsid) {
    ComPtr<T> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, T::Iid, object.put_void()),
              S_OK);
    return object;
}

// The window of the graph's video renderer, shown at `size`; null without one.
inline VideoRendererWindow* ShowRendererWindow(IFilterGraph* graph, QSize size) {
    ComPtr<IBaseFilter> renderer = FilterNamed(graph, QStringLiteral("Video Renderer"));
    VideoRendererWindow* window = VideoRendererWindowOf(renderer.get());
    if (window) {
        window->resize(size);
        window->show();
    }
    return window;
}
