/*
 * Shared fixture for the V4L2 backend tests. Each test gets a fresh FakeUvcDriver, shared between
 * the test, which scripts and inspects it, and a V4l2Backend registered over it; the still-timing
 * settings are saved in SetUp and restored in TearDown. BindOnly lists devices and binds the
 * single expected one, and PinOf and PinWithDirection find pins by category or direction.
 * MakeGraph joins the source's capture pin, and optionally its still pin, through sample grabbers
 * to null renderers, with a RecordingCallback per grabber holding copies of the buffers that
 * arrive.
 */
#pragma once

#include "FakeUvcDriver.h"
#include "UvcTestDevices.h"
#include "platform/PlatformTestSupport.h"

#include "platform/devices/DeviceModel.h"
#include "platform/devices/FilmStandIn.h"
#include "platform/devices/v4l2/V4l2Backend.h"
#include "platform/devices/v4l2/V4l2Stream.h"
#include "platform/media/MediaGraph.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace std::chrono_literals;

// Records what reaches a sample grabber.
class RecordingCallback : public ISampleGrabberCB {
public:
    // Answers only for the callback interface and IUnknown, handing out this object itself.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_ISampleGrabberCB && iid != IID_IUnknown)
            return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    // Fixed counts: the object is never freed through Release, so its owner, Graph, must outlive
    // every grabber that holds it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
    // Copies the buffer because bytes belong to the grabber; waiters are woken after each sample.
    HRESULT BufferCB(double, BYTE* bytes, LONG length) override {
        std::lock_guard lock(mutex_);
        samples_.emplace_back(bytes, bytes + length);
        changed_.notify_all();
        return S_OK;
    }
    // Returns false if fewer than count samples arrived within the timeout; the predicate guards
    // against spurious wakeups.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
    }
    // A copy taken under the lock, so later callbacks do not change what the caller holds.
    std::vector<std::vector<std::uint8_t>> Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::uint8_t>> samples_;
};

// The V4L2 backend over a fresh scripted driver. The device list and path
// helpers are those of the virtual scanner's tests (no virtual scanner is
// plugged meanwhile).
class V4l2Test : public VirtualScannerTest {
public:
    using VirtualScannerTest::PathOf;

protected:
    // Base setup first; the backend is created over the fresh driver and registered before any
    // test lists devices.
    void SetUp() override {
        VirtualScannerTest::SetUp();
        fake_ = std::make_shared<FakeUvcDriver>();
        backend_ = std::make_unique<V4l2Backend>(fake_);
        backend_->Register();
        // Saved after the backend exists so TearDown can undo any timing a test changes.
        savedTiming_ = StillTiming();
    }
    void TearDown() override {
        StillTiming() = savedTiming_;
        // The backend goes before the base fixture is torn down, the reverse of SetUp.
        backend_.reset();
        VirtualScannerTest::TearDown();
    }

    // The backend's own filter of the only device (without the film-type
    // stand-in that the device model puts in front of a device without Roll).
    ComPtr<IBaseFilter> BindOnly() {
        // Exactly one device is expected; with none, a null filter is returned for the caller's
        // ASSERT_TRUE to catch.
        auto devices = Devices();
        EXPECT_EQ(devices.size(), 1u);
        ComPtr<IBaseFilter> filter;
        if (!devices.empty()) {
            EXPECT_EQ(
                devices[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()),
                S_OK);
        }
        return filter ? FilmStandInDevice(filter.get()) : filter;
    }

    // Pins without the property set or with another category are skipped; the first match wins,
    // and nullptr means none.
    static ComPtr<IPin> PinOf(IBaseFilter* filter, const GUID& category) {
        ComPtr<IEnumPins> pins;
        filter->EnumPins(pins.put());
        IPin* raw = nullptr;
        while (pins->Next(1, &raw, nullptr) == S_OK) {
            // Attach takes over the reference Next handed out, so skipped pins are released each
            // time round.
            auto pin = ComPtr<IPin>::Attach(raw);
            ComPtr<IKsPropertySet> props;
            GUID c{};
            DWORD returned = 0;
            if (SUCCEEDED(pin.As(&props)) &&
                SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &c,
                                     sizeof c, &returned)) &&
                c == category)
                return pin;
        }
        return nullptr;
    }

    // Returns the first pin with that direction; the grabber and null renderer used below have one
    // pin of each kind they need.
    static ComPtr<IPin> PinWithDirection(IBaseFilter* filter, PIN_DIRECTION wanted) {
        ComPtr<IEnumPins> pins;
        filter->EnumPins(pins.put());
        IPin* raw = nullptr;
        while (pins->Next(1, &raw, nullptr) == S_OK) {
            auto pin = ComPtr<IPin>::Attach(raw);
            PIN_DIRECTION direction{};
            if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
                return pin;
        }
        return nullptr;
    }

    // source pins -> grabbers -> null renderers, in one graph.
    struct Graph {
        // Declared before the grabbers and graph, so they are destroyed after them.
        RecordingCallback preview, stills; // outlive the grabbers that hold them
        ComPtr<IGraphBuilder> graph;
        ComPtr<IBaseFilter> captureGrabber, stillGrabber;
        // Queries the graph afresh on each call.
        ComPtr<IMediaControl> Control() { return graph.As<IMediaControl>(); }
    };
    void Connect(Graph& g, IBaseFilter* source, const GUID& category, ComPtr<IBaseFilter>* grabber,
                 RecordingCallback* callback, const QString& name) {
        ComPtr<IPin> out = PinOf(source, category);
        ASSERT_TRUE(out);
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, grabber->put_void()),
                  S_OK);
        ComPtr<IBaseFilter> sink;
        ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, sink.put_void()),
                  S_OK);
        g.graph->AddFilter(grabber->get(), name);
        g.graph->AddFilter(sink.get(), name + QStringLiteral(" sink"));
        // Mode 1 selects BufferCB, so the callback gets copies of sample data instead of the
        // samples themselves.
        grabber->As<ISampleGrabber>()->SetCallback(callback, 1);
        const ComPtr<IPin> in = PinWithDirection(grabber->get(), PINDIR_INPUT);
        const ComPtr<IPin> through = PinWithDirection(grabber->get(), PINDIR_OUTPUT);
        const ComPtr<IPin> last = PinWithDirection(sink.get(), PINDIR_INPUT);
        // A null media type leaves the format to the pins' own negotiation; a failed ASSERT
        // returns from Connect early, leaving the graph partly built.
        ASSERT_EQ(g.graph->ConnectDirect(out.get(), in.get(), nullptr), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(through.get(), last.get(), nullptr), S_OK);
    }
    std::unique_ptr<Graph> MakeGraph(IBaseFilter* source, bool still = true) {
        auto g = std::make_unique<Graph>();
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, g->graph.put_void()),
                  S_OK);
        g->graph->AddFilter(source, QStringLiteral("Device Source"));
        Connect(*g, source, PIN_CATEGORY_CAPTURE, &g->captureGrabber, &g->preview,
                QStringLiteral("preview"));
        // With still false only the capture path is built and stillGrabber stays empty.
        if (still)
            Connect(*g, source, PIN_CATEGORY_STILL, &g->stillGrabber, &g->stills,
                    QStringLiteral("still"));
        return g;
    }

    // Shared so the test can keep scripting and inspecting the driver the backend uses.
    std::shared_ptr<FakeUvcDriver> fake_;
    std::unique_ptr<V4l2Backend> backend_;
    V4l2StillTiming savedTiming_;
};
