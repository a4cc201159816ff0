/*
 * Exercises a filter graph built around a virtual scanner: building preview and still branches
 * with the capture graph builder, naming and removing filters, running and stopping with their
 * state codes, busy-device errors, and the video renderer window's owner, input forwarding and
 * frame coalescing. GraphTest::Build must run first, because the Pin, RenderPreview, RenderStill
 * and Trigger helpers all use the device, builder and graph it stores. RecordingCallback collects
 * the grabber's calls under a mutex, because they arrive on a streaming thread while the test
 * thread reads them. The mailbox tests check that a streaming thread may keep posting after the
 * window that reads it is gone.
 */
#include "PlatformTestSupport.h"

#include "platform/imaging/Jpeg.h"
#include "platform/media/FrameMailbox.h"
#include "platform/media/VideoRenderer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// A graph with the scanner as "Device Source", plus its builder.
class GraphTest : public VirtualScannerTest {
protected:
    // The builder is attached to the graph before anything is rendered, so filters that
    // RenderStream adds land in graph_. A failing ASSERT here returns only from Build, so a test
    // relying on it must not assume every member is set.
    void Build(VirtualScannerConfig config = QuietConfig()) {
        device_ = PlugAndBind(std::move(config));
        ASSERT_TRUE(device_);
        builder_ = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.get()), S_OK);
        ASSERT_EQ(graph_->AddFilter(device_.get(), QStringLiteral("Device Source")), S_OK);
        control_ = graph_.As<IMediaControl>();
        ASSERT_TRUE(control_);
    }

    // FindPin searches the device's output pins by category, taking the first match (index 0).
    // With unconnected set to 1 it skips pins that are already connected, and with 0 it takes any;
    // callers test the returned ComPtr for null when nothing matches.
    ComPtr<IPin> Pin(const GUID& category, BOOL unconnected = 1) {
        ComPtr<IPin> pin;
        builder_->FindPin(device_.get(), PINDIR_OUTPUT, &category, nullptr, unconnected, 0,
                          pin.put());
        return pin;
    }

    // The builder chooses the downstream filters itself. This returns E_FAIL once the capture pin
    // is already connected, because the unconnected-only search then finds nothing.
    HRESULT RenderPreview() {
        ComPtr<IPin> capture = Pin(PIN_CATEGORY_CAPTURE);
        if (!capture)
            return E_FAIL;
        return builder_->RenderStream(nullptr, nullptr, capture.get(), nullptr, nullptr);
    }

    // Non-fatal EXPECTs are used because gtest's fatal assertions need a void function. The
    // grabber is kept in a member so that TearDown releases it; the null renderer is held only by
    // the graph after AddFilter. Tests pass mode 1 to get BufferCB calls and mode 0 to get
    // SampleCB calls, as the recorded counts show.
    HRESULT RenderStill(ISampleGrabberCB* callback, LONG mode) {
        grabberFilter_ = Create<IBaseFilter>(CLSID_SampleGrabber);
        auto nullRenderer = Create<IBaseFilter>(CLSID_NullRenderer);
        auto grabber = grabberFilter_.As<ISampleGrabber>();
        EXPECT_TRUE(grabber);
        EXPECT_EQ(grabber->SetCallback(callback, mode), S_OK);
        EXPECT_EQ(graph_->AddFilter(nullRenderer.get(), QStringLiteral("Null Render")), S_OK);
        EXPECT_EQ(graph_->AddFilter(grabberFilter_.get(), QStringLiteral("SG_Still")), S_OK);
        // The device filter is the source here, so the builder itself finds its still pin and
        // connects device, grabber and null renderer in that order.
        return builder_->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, device_.get(),
                                      grabberFilter_.get(), nullRenderer.get());
    }

    HRESULT Trigger() {
        auto video = device_.As<IAMVideoControl>();
        // The search here also accepts connected pins, because after RenderStill the still pin is
        // no longer unconnected.
        ComPtr<IPin> still = Pin(PIN_CATEGORY_STILL, 0);
        if (!video || !still)
            return E_FAIL;
        return video->SetMode(still.get(), VideoControlFlag_Trigger);
    }

    // The graph is stopped before any reference is dropped. BusyDeviceAnswersTheLockCode calls
    // TearDown between cases and the framework calls it again at the end, so every member is
    // checked or reset in a way that tolerates a second call.
    void TearDown() override {
        if (control_)
            control_->Stop();
        control_.Reset();
        grabberFilter_.Reset();
        builder_.Reset();
        graph_.Reset();
        device_.Reset();
        VirtualScannerTest::TearDown();
    }

    ComPtr<IBaseFilter> device_;
    ComPtr<ICaptureGraphBuilder2> builder_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> grabberFilter_;
};

// Records what the grabber hands over, and on which thread.
class RecordingCallback : public ComObject<ISampleGrabberCB> {
public:
    // The lock is needed because this runs on the streaming thread while the test thread reads the
    // fields. Only the sample's length is kept.
    HRESULT SampleCB(double, IMediaSample* sample) override {
        std::lock_guard lock(mutex);
        ++sampleCalls;
        sampleLengths.push_back(sample->GetActualDataLength());
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
    // The bytes are copied into a QByteArray, so the test can check each buffer after the callback
    // has returned.
    HRESULT BufferCB(double, BYTE* bytes, LONG length) override {
        std::lock_guard lock(mutex);
        ++bufferCalls;
        buffers.emplace_back(reinterpret_cast<const char*>(bytes), length);
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
    // Guards every field below; tests take it before reading, even after Stop.
    std::mutex mutex;
    int sampleCalls = 0;
    int bufferCalls = 0;
    std::vector<LONG> sampleLengths;
    std::vector<QByteArray> buffers;
    // Holds one entry per call of either kind, in call order. The buffer-mode test pairs
    // threads[i] with buffers[i], which holds only because no SampleCB calls come between them.
    std::vector<std::thread::id> threads;
};

// Waits for a state other than intermediate, 100 ms at a time.
HRESULT SettledState(IMediaControl* control, int attempts = 100) {
    // hr starts as intermediate, so the loop polls at least once whenever attempts is positive.
    // The default of 100 polls at 100 ms each waits up to about 10 s; with attempts 0,
    // VFW_S_STATE_INTERMEDIATE is returned unchanged.
    OAFilterState state = State_Stopped;
    HRESULT hr = VFW_S_STATE_INTERMEDIATE;
    for (int i = 0; i < attempts && hr == VFW_S_STATE_INTERMEDIATE; ++i)
        hr = control->GetState(100, &state);
    return hr;
}

// A second filter under a taken name is accepted with VFW_S_DUPLICATE_NAME and stored as "Null
// Render 0001". Adding a filter that is already in the graph fails with E_INVALIDARG, whatever
// name is given.
TEST_F(GraphTest, FilterNamesAreKeptAndDuplicatesNumbered) {
    Build();
    auto a = Create<IBaseFilter>(CLSID_NullRenderer);
    auto b = Create<IBaseFilter>(CLSID_NullRenderer);
    EXPECT_EQ(graph_->AddFilter(a.get(), QStringLiteral("Null Render")), S_OK);
    EXPECT_EQ(graph_->AddFilter(b.get(), QStringLiteral("Null Render")), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph_->AddFilter(a.get(), QStringLiteral("again")), E_INVALIDARG);
    EXPECT_EQ(FilterNames(graph_.get()),
              (std::vector<QString>{"Device Source", "Null Render", "Null Render 0001"}));

    EXPECT_EQ(FilterNamed(graph_.get(), QStringLiteral("Null Render 0001")).get(), b.get());
    FILTER_INFO info;
    a->QueryFilterInfo(&info);
    // Compared through IFilterGraph*, because graph_ holds the IGraphBuilder interface of the same
    // object.
    EXPECT_EQ(info.pGraph.get(), static_cast<IFilterGraph*>(graph_.get()));
}

// RenderPreview brings the graph to three filters: source, decoder and renderer. Removing each
// filter while the enumerator walks the graph must still visit all of them.
TEST_F(GraphTest, RemovingWhileEnumeratingEmptiesTheGraph) {
    Build();
    ASSERT_EQ(RenderPreview(), S_OK);
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph_->EnumFilters(filters.put()), S_OK);
    IBaseFilter* filter = nullptr;
    int removed = 0;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        EXPECT_EQ(graph_->RemoveFilter(filter), S_OK);
        // Next hands out a reference for each filter, which this balances.
        filter->Release();
        ++removed;
    }
    EXPECT_EQ(removed, 3);
    EXPECT_TRUE(FilterNames(graph_.get()).empty());
    // Removing disconnected the device's pins and left the filter usable.
    EXPECT_TRUE(Pin(PIN_CATEGORY_CAPTURE));
    FILTER_INFO info;
    device_->QueryFilterInfo(&info);
    EXPECT_FALSE(info.pGraph);
    // Once a filter is gone, removing it again reports VFW_E_NOT_FOUND rather than succeeding
    // twice.
    EXPECT_EQ(graph_->RemoveFilter(device_.get()), VFW_E_NOT_FOUND);
}

TEST_F(GraphTest, PreviewOfMjpegGetsDecoderAndRenderer) {
    Build();
    ASSERT_EQ(RenderPreview(), S_OK);
    auto names = FilterNames(graph_.get());
    // The names are sorted because this test does not fix the order the builder adds filters in.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<QString>{"Device Source", "MJPEG Decompressor", "Video Renderer"}));
    // The capture pin is connected now; a second unconnected one does not exist.
    EXPECT_FALSE(Pin(PIN_CATEGORY_CAPTURE));
    ComPtr<IPin> capture = Pin(PIN_CATEGORY_CAPTURE, 0);
    ComPtr<IPin> peer;
    ASSERT_EQ(capture->ConnectedTo(peer.put()), S_OK);
    PIN_INFO info;
    peer->QueryPinInfo(&info);
    EXPECT_EQ(FilterName(info.pFilter.get()), "MJPEG Decompressor");
    // The graph exposes IVideoWindow only once a renderer is in it; NoVideoWindowWithoutRenderer
    // checks the opposite case.
    EXPECT_TRUE(graph_.As<IVideoWindow>());
}

TEST_F(GraphTest, PreviewOfUncompressedFormatGoesStraightToRenderer) {
    auto config = QuietConfig();
    // An RGB32 capture format needs no decoder, so the builder connects the capture pin straight
    // to the renderer.
    config.captureCaps = {{MEDIASUBTYPE_RGB32, 320, 240, FORMAT_VideoInfo, 88}};
    Build(config);
    ASSERT_EQ(RenderPreview(), S_OK);
    EXPECT_EQ(FilterNames(graph_.get()), (std::vector<QString>{"Device Source", "Video Renderer"}));
    // Bottom-up RGB32 rows arrive upright and unchanged.
    VideoRendererWindow* widget = ShowRendererWindow(graph_.get(), QSize(320, 240));
    ASSERT_NE(widget, nullptr);
    QSignalSpy painted(widget, &VideoRendererWindow::framePainted);
    ASSERT_EQ(control_->Run(), S_OK);
    // A frame is requested only after Run succeeds, then the test waits up to 10 s for the window
    // to paint it.
    ASSERT_TRUE(Probe().RequestFrame());
    ASSERT_TRUE(painted.wait(10000));
    EXPECT_EQ(widget->CurrentFrame(), Probe().RenderPicture(320, 240));
    control_->Stop();
}

TEST_F(GraphTest, LivePictureMovesFromFrameToFrame) {
    Build();
    ASSERT_EQ(RenderPreview(), S_OK);
    VideoRendererWindow* widget = ShowRendererWindow(graph_.get(), QSize(640, 480));
    ASSERT_NE(widget, nullptr);
    QSignalSpy painted(widget, &VideoRendererWindow::framePainted);
    ASSERT_EQ(control_->Run(), S_OK);
    std::vector<QImage> frames;
    // Each request waits for its paint before the next one, so frames holds eight consecutively
    // painted pictures.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(Probe().RequestFrame());
        ASSERT_TRUE(painted.wait(10000));
        frames.push_back(widget->CurrentFrame());
    }
    control_->Stop();
    // The strip drifts slowly: over a few frames the picture must change.
    EXPECT_NE(frames.front(), frames.back());
}

TEST_F(GraphTest, NoVideoWindowWithoutRenderer) {
    Build();
    EXPECT_FALSE(graph_.As<IVideoWindow>());
}

TEST_F(GraphTest, StillBranchRunsThroughGrabberToNullRenderer) {
    Build();
    auto callback = MakeCom<RecordingCallback>();
    ASSERT_EQ(RenderStill(callback.get(), 1), S_OK);
    ComPtr<IPin> still = Pin(PIN_CATEGORY_STILL, 0);
    ComPtr<IPin> peer;
    ASSERT_EQ(still->ConnectedTo(peer.put()), S_OK);
    PIN_INFO info;
    peer->QueryPinInfo(&info);
    EXPECT_EQ(FilterName(info.pFilter.get()), "SG_Still");
    // Unconnected-only search no longer finds it; connected-or-not does.
    EXPECT_FALSE(Pin(PIN_CATEGORY_STILL, 1));
    EXPECT_EQ(FilterNames(graph_.get()),
              (std::vector<QString>{"Device Source", "Null Render", "SG_Still"}));
}

TEST_F(GraphTest, StillBranchFailsWithoutStillPin) {
    auto config = QuietConfig();
    config.hasStillPin = false;
    Build(config);
    auto callback = MakeCom<RecordingCallback>();
    // Without a still pin, both rendering the still branch and triggering fail.
    EXPECT_TRUE(FAILED(RenderStill(callback.get(), 1)));
    EXPECT_TRUE(FAILED(Trigger()));
}

TEST_F(GraphTest, BufferModeDeliversOneCompleteJpegPerTriggerOnStreamingThread) {
    auto config = QuietConfig();
    config.stillFormatIndex = 2; // 2592 x 1944
    Build(config);
    auto callback = MakeCom<RecordingCallback>();
    ASSERT_EQ(RenderStill(callback.get(), 1), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Trigger(), S_OK);
    // Waits for all three stills, for up to 30 s, before stopping.
    ASSERT_TRUE(Probe().WaitForStills(3, 30s));
    ASSERT_EQ(control_->Stop(), S_OK); // joins: every callback has returned
    std::lock_guard lock(callback->mutex);
    EXPECT_EQ(callback->bufferCalls, 3);
    EXPECT_EQ(callback->sampleCalls, 0);
    for (std::size_t i = 0; i < callback->buffers.size(); ++i) {
        const QByteArray& bytes = callback->buffers[i];
        int w = 0, h = 0;
        // Each buffer must be a whole JPEG whose header gives the still format's full size.
        ASSERT_TRUE(ReadJpegSize(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size()), &w, &h));
        EXPECT_EQ(w, 2592);
        EXPECT_EQ(h, 1944);
        EXPECT_TRUE(bytes.endsWith("\xFF\xD9")); // a complete file
        // Holds only because Stop has joined the streaming thread; each buffer callback ran on a
        // thread other than the test's.
        EXPECT_NE(callback->threads[i], std::this_thread::get_id());
    }
}

TEST_F(GraphTest, SampleModeCallsSampleCallbackOnly) {
    Build();
    auto callback = MakeCom<RecordingCallback>();
    ASSERT_EQ(RenderStill(callback.get(), 0), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(Trigger(), S_OK);
    ASSERT_TRUE(Probe().WaitForStills(1, 30s));
    control_->Stop();
    std::lock_guard lock(callback->mutex);
    EXPECT_EQ(callback->sampleCalls, 1);
    EXPECT_EQ(callback->bufferCalls, 0);
    ASSERT_EQ(callback->sampleLengths.size(), 1u);
    // A length above 1000 bytes shows the sample carried picture data, not an empty buffer.
    EXPECT_GT(callback->sampleLengths[0], 1000);
}

TEST_F(GraphTest, TriggerOutsideRunIsReportedAndSendsNothing) {
    Build();
    auto callback = MakeCom<RecordingCallback>();
    ASSERT_EQ(RenderStill(callback.get(), 1), S_OK);
    // A trigger while stopped fails with VFW_E_NOT_RUNNING, and the scanner counts no stills
    // delivered.
    EXPECT_EQ(Trigger(), VFW_E_NOT_RUNNING);
    EXPECT_EQ(Probe().StillsDelivered(), 0);
}

TEST_F(GraphTest, RunStopAndState) {
    Build();
    ASSERT_EQ(RenderPreview(), S_OK);
    OAFilterState state = -1;
    // A timeout of 0 is enough here, because a stopped graph is never in an intermediate state.
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(control_->GetState(100, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    // The graph cannot be rearranged while it runs.
    ComPtr<IPin> capture = Pin(PIN_CATEGORY_CAPTURE, 0);
    EXPECT_EQ(graph_->Disconnect(capture.get()), VFW_E_NOT_STOPPED);
    EXPECT_EQ(graph_->RemoveFilter(device_.get()), VFW_E_NOT_STOPPED);
    ASSERT_TRUE(Probe().RequestFrame());
    ASSERT_TRUE(Probe().WaitForFrames(1, 30s));
    EXPECT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(control_->GetState(100, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_FALSE(Probe().RequestFrame()); // nothing streams any more
    EXPECT_EQ(graph_->Disconnect(capture.get()), S_OK);
}

TEST_F(GraphTest, RunAnswersSFalseWhileTheSourceStarts) {
    auto config = QuietConfig();
    config.startDelay = 300ms;
    Build(config);
    ASSERT_EQ(RenderPreview(), S_OK);
    // The 300 ms start delay makes Run return S_FALSE and GetState report intermediate until
    // SettledState sees the source running.
    EXPECT_EQ(control_->Run(), S_FALSE);
    OAFilterState state = -1;
    EXPECT_EQ(control_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(SettledState(control_.get()), S_OK);
    control_->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
}

TEST_F(GraphTest, BusyDeviceAnswersTheLockCode) {
    struct Case {
        std::chrono::milliseconds delay;
        HRESULT code;
    };
    const HRESULT sharing = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    const HRESULT resources = HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
    // Without a delay, Run fails at once with the configured code and the graph stays stopped.
    // With a 200 ms delay, Run answers S_FALSE and the failure surfaces later through GetState.
    // TearDown ends each case so the next Build starts from a fresh device and graph.
    for (const Case& c : {Case{0ms, sharing}, Case{0ms, resources}, Case{200ms, sharing}}) {
        SCOPED_TRACE(c.delay.count());
        auto config = QuietConfig();
        config.busy = true;
        config.busyCode = c.code;
        config.startDelay = c.delay;
        Build(config);
        ASSERT_EQ(RenderPreview(), S_OK);
        const HRESULT run = control_->Run();
        if (c.delay.count() == 0) {
            EXPECT_EQ(run, c.code);
            OAFilterState state = -1;
            control_->GetState(0, &state);
            EXPECT_EQ(state, State_Stopped);
        } else {
            EXPECT_EQ(run, S_FALSE);
            EXPECT_EQ(SettledState(control_.get()), c.code);
        }
        TearDown();
    }
}

TEST_F(GraphTest, SecondFilterOfARunningDeviceGetsSharingViolation) {
    Build();
    ASSERT_EQ(RenderPreview(), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    // A second filter bound to the same device, in a graph of its own.
    auto other = Bind(Devices().front().get());
    auto graph = Create<IGraphBuilder>(CLSID_FilterGraph);
    auto builder = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph.get());
    graph->AddFilter(other.get(), QStringLiteral("Device Source"));
    ComPtr<IPin> capture;
    builder->FindPin(other.get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, 1, 0,
                     capture.put());
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, capture.get(), nullptr, nullptr), S_OK);
    // Rendering succeeds, but running is refused while the first graph holds the device.
    EXPECT_EQ(graph.As<IMediaControl>()->Run(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    // Once the first one stops, the second may run.
    control_->Stop();
    // After the first graph stops, the same Run call on the second graph succeeds.
    EXPECT_EQ(graph.As<IMediaControl>()->Run(), S_OK);
    graph.As<IMediaControl>()->Stop();
}

TEST_F(GraphTest, RendererWindowIsPlacedInOwnerAndPaintsFrames) {
    Build();
    ASSERT_EQ(RenderPreview(), S_OK);
    QWidget owner;
    owner.resize(640, 480);
    owner.show();
    auto window = graph_.As<IVideoWindow>();
    ASSERT_TRUE(window);
    // Owner, message drain, style and position are all set while the window is still hidden.
    EXPECT_EQ(window->put_Owner(&owner), S_OK);
    EXPECT_EQ(window->put_MessageDrain(&owner), S_OK);
    EXPECT_EQ(window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS), S_OK);
    EXPECT_EQ(window->SetWindowPosition(0, 30, 320, 240), S_OK);
    ComPtr<IBaseFilter> rendererFilter =
        FilterNamed(graph_.get(), QStringLiteral("Video Renderer"));
    VideoRendererWindow* widget = VideoRendererWindowOf(rendererFilter.get());
    ASSERT_NE(widget, nullptr);
    // Known to the decoder before the window is shown.
    EXPECT_EQ(widget->TargetSize(), QSize(320, 240));
    EXPECT_EQ(window->put_Visible(OATRUE), S_OK);

    EXPECT_EQ(widget->parentWidget(), &owner);
    EXPECT_EQ(widget->geometry(), QRect(0, 30, 320, 240));
    EXPECT_TRUE(widget->isVisible());

    QSignalSpy painted(widget, &VideoRendererWindow::framePainted);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(Probe().RequestFrame());
    ASSERT_TRUE(painted.wait(10000));
    // 1280 x 960 decoded at 1/4: just covers the 320 x 240 window.
    EXPECT_EQ(widget->CurrentFrame().size(), QSize(320, 240));
    const QImage shown = widget->grab().toImage();
    // grab renders the widget itself, so a centre pixel that is not black shows that the decoded
    // frame was really painted.
    EXPECT_NE(shown.pixel(160, 120), QColor(Qt::black).rgb());

    // Hiding and letting go of the owner.
    EXPECT_EQ(window->put_Visible(OAFALSE), S_OK);
    // Clearing the drain and the owner unparents the widget and leaves it hidden.
    EXPECT_EQ(window->put_MessageDrain(nullptr), S_OK);
    EXPECT_EQ(window->put_Owner(nullptr), S_OK);
    EXPECT_FALSE(widget->isVisible());
    EXPECT_EQ(widget->parentWidget(), nullptr);
    control_->Stop();
}

// The decoder and the renderer outlive the window when its owner dies first:
// frames go on into the mailbox, which nobody reads any more.
TEST_F(GraphTest, OwnerDestroyedTakesTheWindowAlongSafely) {
    Build();
    ASSERT_EQ(RenderPreview(), S_OK);
    auto window = graph_.As<IVideoWindow>();
    ComPtr<IBaseFilter> renderer = FilterNamed(graph_.get(), QStringLiteral("Video Renderer"));
    const std::shared_ptr<FrameMailbox> mailbox = VideoRendererMailboxOf(renderer.get());
    ASSERT_TRUE(mailbox);
    // Allocated on the heap so it can be deleted mid-test. Deleting it takes the renderer window
    // along: VideoRendererWindowOf then returns null, and put_Visible answers E_UNEXPECTED.
    auto* owner = new QWidget;
    ASSERT_EQ(window->put_Owner(owner), S_OK);
    window->SetWindowPosition(0, 0, 160, 120);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    delete owner;
    EXPECT_EQ(VideoRendererWindowOf(renderer.get()), nullptr);
    EXPECT_EQ(window->put_Visible(OATRUE), E_UNEXPECTED);

    ASSERT_EQ(control_->Run(), S_OK);
    // For each frame, the test yields until the mailbox's post count reaches that frame's number
    // or 10 s pass, so each post is counted separately.
    for (int posted = 1; posted <= 3; ++posted) {
        ASSERT_TRUE(Probe().RequestFrame());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (mailbox->Posted() < posted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(mailbox->Posted(), posted);
    }
    // The decoder still sized its output by the last size the window had.
    EXPECT_EQ(mailbox->Frame().size(), QSize(160, 120));
    control_->Stop();
}

TEST_F(GraphTest, InputGoesToTheMessageDrainWhileItLives) {
    struct Drain : QWidget {
        // Records where each press landed, in the drain's own coordinates.
        void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->position()); }
        std::vector<QPointF> presses;
    };
    auto renderer = Create<IBaseFilter>(CLSID_VideoRenderer);
    auto window = renderer.As<IVideoWindow>();
    QWidget owner;
    owner.resize(200, 200);
    ASSERT_EQ(window->put_Owner(&owner), S_OK);
    ASSERT_EQ(window->SetWindowPosition(20, 30, 100, 80), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    owner.show();
    VideoRendererWindow* widget = VideoRendererWindowOf(renderer.get());

    auto* drain = new Drain;
    drain->setParent(&owner);
    drain->setGeometry(0, 0, 200, 200);
    // Lowered so the renderer window stays above the drain and receives the synthetic press
    // itself.
    drain->lower();
    ASSERT_EQ(window->put_MessageDrain(drain), S_OK);
    // The window sits at (20, 30) in the owner and the drain covers the owner from (0, 0). A press
    // at (5, 6) in the window therefore reaches the drain as (25, 36).
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 6));
    ASSERT_EQ(drain->presses.size(), 1u);
    EXPECT_EQ(drain->presses[0], QPointF(25, 36)); // in the drain's own coordinates

    delete drain;
    // Deleting the drain clears the window's drain pointer, so the next press does not reach a
    // destroyed widget.
    EXPECT_EQ(widget->MessageDrain(), nullptr);
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 6)); // handled by the window itself
}

TEST_F(GraphTest, BurstOfFramesCoalescesIntoFewPaints) {
    auto renderer = Create<IBaseFilter>(CLSID_VideoRenderer);
    VideoRendererWindow* widget = VideoRendererWindowOf(renderer.get());
    ASSERT_NE(widget, nullptr);
    widget->resize(64, 48);
    widget->show();
    QImage frame(64, 48, QImage::Format_RGB32);
    // All 50 frames are presented before the event loop runs, so the paints they request can be
    // merged. wait then spins the loop until at least one paint has happened.
    std::thread streaming([&] {
        for (int i = 0; i < 50; ++i) {
            frame.fill(qRgb(i, 0, 0));
            // copy() makes a separate image, so refilling frame on the next pass cannot change a
            // frame already presented.
            widget->PresentFrame(frame.copy());
        }
    });
    streaming.join();
    QSignalSpy painted(widget, &VideoRendererWindow::framePainted);
    ASSERT_TRUE(painted.wait(5000));
    EXPECT_EQ(widget->FramesPresented(), 50);
    EXPECT_LT(widget->FramesPainted(), 50);
    // The last pass has i = 49, so the newest frame's pixel is qRgb(49, 0, 0).
    EXPECT_EQ(widget->CurrentFrame().pixel(0, 0), qRgb(49, 0, 0)); // the newest one
}

// A streaming thread keeps posting while the window dies: the posts go into
// the mailbox, no wake reaches the dead window, and queued updates are
// dropped with it.
TEST(FrameMailboxTest, WindowDyingWhileFramesArriveIsSafe) {
    // A raw pointer, so the window can be destroyed while the streaming thread is still posting.
    // The test's own shared_ptr keeps the mailbox alive after the window is gone.
    auto* widget = new VideoRendererWindow;
    widget->resize(64, 48);
    widget->show();
    const std::shared_ptr<FrameMailbox> mailbox = widget->Mailbox();
    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        QImage frame(64, 48, QImage::Format_RGB32);
        for (int i = 0; !stop.load(); ++i) {
            // i % 256 keeps the red value within qRgb's 0–255 range however long the loop runs.
            frame.fill(qRgb(i % 256, 0, 0));
            mailbox->Post(frame.copy());
        }
    });
    const auto waitForPosts = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (mailbox->Posted() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return mailbox->Posted() >= count;
    };
    EXPECT_TRUE(waitForPosts(10));
    delete widget;
    // Ten more posts after the window's death show that posting goes on without it.
    const int atDeath = mailbox->Posted();
    EXPECT_TRUE(waitForPosts(atDeath + 10));
    stop = true;
    streaming.join();
    QCoreApplication::processEvents(); // nothing queued for the dead window runs
    // The mailbox still holds the last frame posted, even though no window reads it any more.
    EXPECT_FALSE(mailbox->Frame().isNull());
}

TEST_F(GraphTest, CallbackIsReleasedWhenReplaced) {
    struct Counted : ComObject<ISampleGrabberCB> {
        HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
        HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
    };
    auto callback = MakeCom<Counted>();
    auto grabber = Create<ISampleGrabber>(CLSID_SampleGrabber);
    EXPECT_EQ(grabber->SetCallback(callback.get(), 1), S_OK);
    // Setting the callback made the grabber add one reference.
    EXPECT_EQ(callback->AddRef(), 3u); // ours, the grabber's, this one
    callback->Release();
    EXPECT_EQ(grabber->SetCallback(nullptr, 1), S_OK);
    // Clearing the callback released the grabber's reference, leaving ours plus the one taken on
    // this line.
    EXPECT_EQ(callback->AddRef(), 2u);
    callback->Release();
    // Only modes 0 and 1 are accepted; mode 2 is refused with E_INVALIDARG.
    EXPECT_EQ(grabber->SetCallback(callback.get(), 2), E_INVALIDARG);
}

} // namespace
