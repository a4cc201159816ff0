#pragma once

#include "FakeExtensionUnit.h"

#include "capture/CaptureGraph.h"
#include "capture/DeviceDiscovery.h"
#include "capture/StreamFormats.h"
#include "platform/devices/virtual/VirtualScanner.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// Stills as the buffer handler saw them, handed over under a lock.
struct StillSink {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<QByteArray> stills;

    static void Handler(void* context, double, BYTE* bytes, LONG length) {
        auto* sink = static_cast<StillSink*>(context);
        std::lock_guard lock(sink->mutex);
        sink->stills.emplace_back(reinterpret_cast<const char*>(bytes), length);
        sink->arrived.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return stills.size() >= count; });
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return stills.size();
    }
};

// A virtual scanner found by discovery and a fresh capture graph holding it as
// its device; the graph is destroyed and the scanner unplugged after each test.
class ScannerGraphFixture : public testing::Test {
protected:
    void TearDown() override {
        graph.reset();
        device = nullptr;
        VirtualScanner::UnplugAll();
    }

    // Leaves `graph` null when discovery does not find the scanner.
    void AttachScanner(VirtualScannerConfig config) {
        scanner = VirtualScanner::Plug(std::move(config));
        ASSERT_TRUE(FindScannerDevice({}, nullptr, &device));
        graph = CaptureGraph::Create();
        graph->AttachDevice(device.get());
    }

    // Plugs a scanner and prepares a graph on it as the window does, stills
    // going to `sink`.
    void Prepare(VirtualScannerConfig config = {}, bool withHandler = true,
                 int filmSize = kFilmSize135) {
        AttachScanner(std::move(config));
        if (!graph)
            return;
        graph->callbackMode = kCallbackBuffer;
        graph->callbackContext = &sink;
        if (withHandler)
            graph->stillBufferHandler = &StillSink::Handler;
        SelectCaptureFormat(*graph, filmSize);
        SelectStillFormat(*graph, filmSize);
    }

    HRESULT Run() {
        ComPtr<IMediaControl> control;
        if (FAILED(graph->graph.As(&control)))
            return E_FAIL;
        return RunGraph(control.get());
    }

    HRESULT Trigger() {
        ComPtr<IAMVideoControl> videoControl;
        ComPtr<IPin> stillPin;
        if (FAILED(device.As(&videoControl)) ||
            FAILED(graph->builder->FindPin(device.get(), PINDIR_OUTPUT, &PIN_CATEGORY_STILL,
                                           nullptr, 0, 0, stillPin.put())))
            return E_FAIL;
        return videoControl->SetMode(stillPin.get(), VideoControlFlag_Trigger);
    }

    CountingPause pause;
    StillSink sink;
    std::shared_ptr<VirtualScanner> scanner;
    ComPtr<IBaseFilter> device;
    CaptureGraphPtr graph;
};
