/*
 * Builds and runs a capture graph around a plugged virtual scanner and checks it by walking the
 * pin connections. The ScannerGraphFixture's Prepare makes the device and graph; Build must come
 * next, then Run, Trigger and Stop, and a loop that calls Prepare again calls TearDown at the end
 * of each pass. Filters are found by their names, and a peer filter is reached through a connected
 * pin's info. Apart from the fixture, RunGraph is checked against an IMediaControl that answers
 * from a script, and ComputePreviewPlacement is checked on plain numbers.
 */
#include "ScannerGraphFixture.h"

#include "common/GraphTestSupport.h"

#include "capture/CaptureGraph.h"
#include "capture/DeviceDiscovery.h"
#include "capture/StreamFormats.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/imaging/Jpeg.h"
#include "platform/media/VideoRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The filter on the other side of a pin's connection, or null.
ComPtr<IBaseFilter> PeerFilter(IPin* pin) {
    // Null for a null pin, an unconnected pin or a failed info query; otherwise the filter from
    // the connected pin's info.
    ComPtr<IPin> peer;
    PIN_INFO info;
    if (!pin || FAILED(pin->ConnectedTo(peer.put())) || FAILED(peer->QueryPinInfo(&info)))
        return nullptr;
    return info.pFilter;
}

// Counts only output pins and returns the index-th, zero-based; null when enumeration fails or
// runs out first.
ComPtr<IPin> OutputPin(IBaseFilter* filter, int index = 0) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())))
        return nullptr;
    int outputs = 0;
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.put(), nullptr) != S_OK)
            return nullptr;
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        // The count is compared before it is increased, so index 0 matches the first output pin.
        if (direction == PINDIR_OUTPUT && outputs++ == index)
            return pin;
    }
}

bool Contains(const std::vector<QString>& names, const QString& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

using CaptureGraphTest = ScannerGraphFixture;

// The still pin must lead through the still grabber to the null renderer, and the capture pin must
// reach a video renderer.
TEST_F(CaptureGraphTest, BuildNamesAndConnectsBothBranches) {
    Prepare();
    EXPECT_TRUE(graph->stillPinPresent);
    ASSERT_EQ(graph->Build(), S_OK);
    EXPECT_TRUE(graph->stillWanted);

    const std::vector<QString> names = FilterNames(graph->graph.get());
    EXPECT_TRUE(Contains(names, kDeviceSourceName));
    EXPECT_TRUE(Contains(names, kStillGrabberName));
    EXPECT_TRUE(Contains(names, kNullRendererName));

    // The filter registered under the device source name is the very device object, not a copy.
    EXPECT_EQ(FilterNamed(graph->graph.get(), kDeviceSourceName).get(), device.get());

    // Still pin -> SG_Still -> Null Render.
    ComPtr<IPin> stillPin = FindStillPin(device.get());
    ASSERT_TRUE(stillPin);
    ComPtr<IBaseFilter> grabber = PeerFilter(stillPin.get());
    EXPECT_EQ(FilterName(grabber.get()), kStillGrabberName);
    EXPECT_EQ(grabber.get(), graph->stillGrabber.get());
    // The grabber's first output goes straight to the null renderer.
    EXPECT_EQ(FilterName(PeerFilter(OutputPin(grabber.get()).get()).get()), kNullRendererName);

    // Capture pin -> ... -> video renderer.
    ComPtr<IPin> capturePin;
    ASSERT_EQ(graph->builder->FindPin(device.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr,
                                      0, 0, capturePin.put()),
              S_OK);
    ComPtr<IBaseFilter> next = PeerFilter(capturePin.get());
    // Follows first output pins for up to four hops, whatever filters lie between, stopping at the
    // first filter that owns a renderer window; a broken chain leaves next null and fails the next
    // assertion.
    for (int hop = 0; hop < 4 && next && !VideoRendererWindowOf(next.get()); ++hop)
        next = PeerFilter(OutputPin(next.get()).get());
    ASSERT_TRUE(next);
    EXPECT_NE(VideoRendererWindowOf(next.get()), nullptr);
}

// The still branch is dropped in two ways: a device with no still pin, or a still pin with no
// handler. Either way only the preview is built.
TEST_F(CaptureGraphTest, WithoutStillPinOrHandlerOnlyThePreviewIsBuilt) {
    for (bool stillPin : {false, true}) {
        SCOPED_TRACE(stillPin);
        VirtualScannerConfig config;
        config.hasStillPin = stillPin;
        // withHandler is the opposite of stillPin, giving the two cases: no still pin but a
        // handler, then a still pin but no handler.
        Prepare(config, /*withHandler=*/!stillPin);
        EXPECT_EQ(graph->stillPinPresent, stillPin);
        EXPECT_EQ(graph->Build(), S_OK);
        EXPECT_FALSE(graph->stillWanted);
        const std::vector<QString> names = FilterNames(graph->graph.get());
        EXPECT_TRUE(Contains(names, kDeviceSourceName));
        EXPECT_FALSE(Contains(names, kStillGrabberName));
        EXPECT_FALSE(Contains(names, kNullRendererName));
        EXPECT_FALSE(graph->stillGrabber);
        ComPtr<IVideoWindow> window;
        // The graph still answers for IVideoWindow, so the preview branch is there.
        EXPECT_EQ(graph->graph.As(&window), S_OK);
        // Torn down by hand so the next pass's Prepare starts from a fresh device and graph.
        TearDown();
    }
}

TEST_F(CaptureGraphTest, MissingSampleGrabberCleansUpTheGraph) {
    Prepare();
    // While this object lives, the sample grabber class cannot be created, so the still branch
    // fails to build.
    ScopedComClassOverride noGrabber(CLSID_SampleGrabber, {});
    EXPECT_EQ(graph->Build(), REGDB_E_CLASSNOTREG);
    // A failed Build drops the graph, the builder and the grabber instead of leaving a half-built
    // graph.
    EXPECT_FALSE(graph->graph);
    EXPECT_FALSE(graph->builder);
    EXPECT_FALSE(graph->stillGrabber);
    // The device left the dismantled graph: it can join a new one.
    EXPECT_EQ(graph->Build(), REGDB_E_CLASSNOTREG);
    // With no graph left, Stop reports E_FAIL.
    EXPECT_EQ(graph->Stop(), E_FAIL);
}

TEST_F(CaptureGraphTest, EachTriggeredStillReachesTheHandlerOnce) {
    Prepare();
    ASSERT_EQ(graph->Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    LONG stillWidth = 0;
    LONG stillHeight = 0;
    // The still size the scanner currently uses; every JPEG must have it.
    ASSERT_TRUE(VirtualScannerProbe(*scanner).CurrentStillSize(&stillWidth, &stillHeight));

    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(Trigger(), S_OK);
        // Waits for the sink and the scanner both to count n stills before the next trigger, so
        // triggers never overlap.
        ASSERT_TRUE(sink.WaitFor(n, 30s));
        ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForStills(static_cast<int>(n), 30s));
    }
    EXPECT_EQ(graph->Stop(), S_OK);
    // Counted after Stop, so a late fourth still would show.
    EXPECT_EQ(sink.Count(), 3u); // nothing more after the last trigger
    for (const QByteArray& still : sink.stills) {
        int width = 0;
        int height = 0;
        ASSERT_TRUE(ReadJpegSize(reinterpret_cast<const std::uint8_t*>(still.constData()),
                                 static_cast<std::size_t>(still.size()), &width, &height));
        EXPECT_EQ(width, stillWidth);
        EXPECT_EQ(height, stillHeight);
        EXPECT_FALSE(DecodeJpeg(reinterpret_cast<const std::uint8_t*>(still.constData()),
                                static_cast<std::size_t>(still.size()))
                         .isNull());
    }
}

TEST_F(CaptureGraphTest, StopAndRemoveDownstreamLeaveOnlyTheSource) {
    Prepare();
    ASSERT_EQ(graph->Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    // Waits for one frame so the graph really streamed before it is stopped.
    ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForFrames(1, 30s));
    EXPECT_EQ(graph->Stop(), S_OK);
    graph->RemoveDownstream(graph->sourceFilter.get());
    EXPECT_EQ(FilterNames(graph->graph.get()), std::vector<QString>{kDeviceSourceName});
    // The still pin is left unconnected.
    EXPECT_FALSE(PeerFilter(FindStillPin(device.get()).get()));

    // ReleaseSources clears the device and source filters and their flags, after which neither
    // stream config can be reached.
    graph->ReleaseSources();
    EXPECT_EQ(graph->deviceFilter, nullptr);
    EXPECT_FALSE(graph->sourceFilter);
    EXPECT_FALSE(graph->stillPinPresent);
    EXPECT_EQ(graph->sourceKind, kSourceNone);
    ComPtr<IAMStreamConfig> config;
    EXPECT_EQ(graph->CaptureStreamConfig(&config), E_FAIL);
    EXPECT_EQ(graph->StillStreamConfig(&config), E_FAIL);
}

TEST_F(CaptureGraphTest, DestroyWhileRunningStopsTheStreams) {
    Prepare();
    ASSERT_EQ(graph->Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForFrames(2, 30s));
    // The graph is destroyed while still running, with no Stop first.
    graph.reset();
    const int frames = VirtualScannerProbe(*scanner).FramesDelivered();
    // Nothing streams any more: a frame request finds no running pin.
    EXPECT_FALSE(VirtualScannerProbe(*scanner).RequestFrame());
    EXPECT_EQ(VirtualScannerProbe(*scanner).FramesDelivered(), frames);
    // No still reaches the sink, since nothing triggered one.
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(CaptureGraphTest, BusyDeviceFailsTheRunWithItsLockCode) {
    // Each lock code the busy scanner gives must come back from Run unchanged and be recognised as
    // a lock; E_FAIL and S_OK must not be.
    for (HRESULT code : {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                         HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES)}) {
        VirtualScannerConfig config;
        config.busy = true;
        config.busyCode = code;
        Prepare(config);
        ASSERT_EQ(graph->Build(), S_OK);
        const HRESULT result = Run();
        EXPECT_EQ(result, code);
        EXPECT_TRUE(IsDeviceLockedResult(result));
        TearDown();
    }
    EXPECT_FALSE(IsDeviceLockedResult(E_FAIL));
    EXPECT_FALSE(IsDeviceLockedResult(S_OK));
}

TEST_F(CaptureGraphTest, SlowStartIsWaitedFor) {
    VirtualScannerConfig config;
    // A 250 ms start delay: Run must wait for the state to settle, not report the pending start as
    // a failure.
    config.startDelay = 250ms;
    Prepare(config);
    ASSERT_EQ(graph->Build(), S_OK);
    EXPECT_EQ(Run(), S_OK);
}

// A media control that answers the state queries from a script; the last
// answer repeats.
class ScriptedControl : public ComObject<IMediaControl> {
public:
    // S_FALSE means "not running yet", so RunGraph goes on to poll GetState.
    HRESULT runAnswer = S_FALSE;
    // One answer per query, in order; must not be empty, since the index is taken from size() - 1.
    std::vector<HRESULT> stateAnswers{S_OK};
    int queries = 0;
    // Every GetState timeout is recorded, so the test can check that each is 100 ms.
    std::vector<LONG> timeouts;

    HRESULT Run() override { return runAnswer; }
    HRESULT Stop() override { return S_OK; }
    HRESULT GetState(LONG milliseconds, OAFilterState* state) override {
        timeouts.push_back(milliseconds);
        *state = State_Running;
        // Clamps to the last answer: with {pending}, the 50th query still gets pending.
        const std::size_t at =
            std::min<std::size_t>(static_cast<std::size_t>(queries), stateAnswers.size() - 1);
        ++queries;
        return stateAnswers[at];
    }
};

// Asked until it answers S_OK, at most 101 times; the last answer is the
// result, whether it is a success or not.
TEST(RunGraphTest, QueriesThePendingStateUntilSettledAtMost101Times) {
    const HRESULT sharing = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    const HRESULT pending = VFW_S_STATE_INTERMEDIATE;
    struct Case {
        const char* name;
        HRESULT run;
        std::vector<HRESULT> answers;
        HRESULT expected;
        int queries;
    };
    // 100 pending answers, then S_OK as the 101st, the last query allowed: the result is S_OK
    // after 101 queries.
    std::vector<HRESULT> settlesOnLast(100, pending);
    settlesOnLast.push_back(S_OK);
    // Run's own S_OK or failure is returned with no query; after S_FALSE, only an S_OK answer
    // stops the polling, so a failure midway is asked past, and one still there at query 101 is
    // the result.
    const Case cases[] = {
        {"runs at once", S_OK, {S_OK}, S_OK, 0},
        {"fails at once", sharing, {S_OK}, sharing, 0},
        {"settles after three", S_FALSE, {pending, pending, pending, S_OK}, S_OK, 4},
        {"never settles", S_FALSE, {pending}, pending, 101},
        {"settles on the last query", S_FALSE, settlesOnLast, S_OK, 101},
        {"keeps failing while starting", S_FALSE, {pending, pending, sharing}, sharing, 101},
        {"a passing failure, then settled", S_FALSE, {pending, sharing, S_OK}, S_OK, 3},
        {"settled, then failed", S_FALSE, {S_OK, sharing}, S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ScriptedControl> control = MakeCom<ScriptedControl>();
        control->runAnswer = c.run;
        control->stateAnswers = c.answers;
        EXPECT_EQ(RunGraph(control.get()), c.expected);
        EXPECT_EQ(control->queries, c.queries);
        // Each query waits at most 100 ms, so 101 queries take at most about 10.1 s.
        for (LONG timeout : control->timeouts)
            EXPECT_EQ(timeout, 100);
    }
}

TEST(PreviewPlacementTest, KeepsTheProportionsWithEqualMargins) {
    struct Case {
        const char* name;
        LONG W, H, w, h;
        PreviewPlacement expected;
    };
    // W and H are the control's size, w and h the picture's. For 4:3 in 1600 by 1000, the height
    // fills 1000, the width is 1334 and the margins are 133 on each side (133 + 1334 + 133 =
    // 1600). A negative picture height is placed like a positive one, and a control of zero size
    // gives an empty placement that still counts as success.
    const Case cases[] = {
        // 4:3 in 16:10: side margins only.
        {"4:3 in 16:10", 1600, 1000, 1280, 960, {133, 0, 1334, 1000}},
        {"square in wide", 800, 300, 1600, 1600, {250, 0, 300, 300}},
        {"wide in square", 300, 300, 1600, 900, {0, 66, 300, 168}},
        {"same proportions", 640, 480, 1280, 960, {0, 0, 640, 480}},
        {"top-down picture", 800, 300, 1600, -1600, {250, 0, 300, 300}},
        {"control without size", 0, 0, 1280, 960, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewPlacement placement;
        ASSERT_TRUE(ComputePreviewPlacement(c.W, c.H, c.w, c.h, &placement));
        EXPECT_EQ(placement.left, c.expected.left);
        EXPECT_EQ(placement.top, c.expected.top);
        EXPECT_EQ(placement.width, c.expected.width);
        EXPECT_EQ(placement.height, c.expected.height);
    }
    PreviewPlacement placement;
    // A picture with zero width or height cannot be placed.
    EXPECT_FALSE(ComputePreviewPlacement(640, 480, 0, 480, &placement));
    EXPECT_FALSE(ComputePreviewPlacement(640, 480, 640, 0, &placement));
}

} // namespace
