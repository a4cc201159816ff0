/*
 * Checks the V4L2 capture filter against the fake UVC driver: which queued frames reach the
 * preview and still sinks, how the formats are switched for a still, and how errors or a vanished
 * device end the stream or let it resume. Each frame is a one-colour JPEG, so a test tells frames
 * apart by decoding a pixel. The fixture adds a scanner node, binds the filter, selects the still
 * format and builds a graph whose preview and stills sinks collect samples. TearDown stops the
 * graph before releasing it and the filter. The driver's ioctl log, matched with InOrder, shows
 * the order of the format, buffer and stream calls.
 */
#include "V4l2Fixture.h"

#include "platform/devices/v4l2/FrameData.h"
#include "platform/imaging/Jpeg.h"

#include <linux/videodev2.h>

#include <QColor>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <thread>

namespace {

// The node every test queues frames to and reads the driver log of.
constexpr auto kDevice = "/dev/video0";

// A small JPEG of one colour: which frame arrived shows in its colour.
std::vector<std::uint8_t> Jpeg(QColor colour) {
    // A 32x24 image encoded at quality 90; ColourOf reads its centre pixel.
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(colour);
    const QByteArray bytes = EncodeJpeg(image, 90);
    return {bytes.begin(), bytes.end()};
}

QColor ColourOf(const std::vector<std::uint8_t>& jpeg) {
    const QImage image = DecodeJpeg(jpeg.data(), jpeg.size());
    // Samples the centre pixel (16, 12) of the decoded 32x24 image.
    return image.isNull() ? QColor() : QColor(image.pixel(16, 12));
}

bool Near(QColor a, QColor b) {
    // Each channel may differ by at most 11, which absorbs JPEG rounding: a red frame encoded at
    // quality 90 may decode slightly off 255, 0, 0 and still match.
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

FakeFrame Good(QColor colour) {
    return {Jpeg(colour), 0};
}
FakeFrame Damaged(QColor colour) {
    // The driver marks this buffer with V4L2_BUF_FLAG_ERROR, so the frame must be skipped even
    // though its bytes are a complete JPEG.
    return {Jpeg(colour), V4L2_BUF_FLAG_ERROR};
}
FakeFrame Cut(QColor colour) {
    auto bytes = Jpeg(colour);
    // Keeps only the first half of the file, so the JPEG ends before its image data is complete
    // while the buffer flags look normal.
    bytes.resize(bytes.size() / 2);
    return {bytes, 0};
}

// Whether `sequence` appears in `log` in this order (not necessarily adjacent).
bool InOrder(const std::vector<std::string>& log, const std::vector<std::string>& sequence) {
    // Each entry is searched for after the previous match; for a log {A, B, C} the sequence {A, C}
    // is true, but {C, B} is false because no B follows C.
    auto at = log.begin();
    for (const std::string& entry : sequence) {
        at = std::find(at, log.end(), entry);
        if (at == log.end())
            return false;
        ++at;
    }
    return true;
}

class V4l2StreamingTest : public V4l2Test {
protected:
    void Open(FakeNodeConfig config = ScannerNode()) {
        fake_->AddNode(std::move(config));
        filter_ = BindOnly();
        // A fatal assertion inside this helper only returns from Open, so a caller keeps running
        // after a failed bind unless it checks for that.
        ASSERT_TRUE(filter_);
        // 135 film: 1280x960 live, 2592x1944 stills.
        SetFormat(PIN_CATEGORY_STILL, 0);
        graph_ = MakeGraph(filter_.get());
    }
    // Applies entry index of the pin's capability list; the AM_MEDIA_TYPE that GetStreamCaps
    // allocates is the caller's to free, hence DeleteMediaType.
    void SetFormat(const GUID& category, int index) {
        ComPtr<IAMStreamConfig> config;
        PinOf(filter_.get(), category)->QueryInterface(IID_IAMStreamConfig, config.put_void());
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(config->GetStreamCaps(index, &type, nullptr), S_OK);
        ASSERT_EQ(config->SetFormat(type), S_OK);
        DeleteMediaType(type);
    }
    // Asks for a still on the still pin; callers check the HRESULT, which is VFW_E_NOT_RUNNING
    // while the stream is not running.
    HRESULT Trigger() {
        ComPtr<IAMVideoControl> control;
        filter_->QueryInterface(IID_IAMVideoControl, control.put_void());
        return control->SetMode(PinOf(filter_.get(), PIN_CATEGORY_STILL).get(),
                                VideoControlFlag_Trigger);
    }
    void TearDown() override {
        // The graph is stopped before it is destroyed and the filter released, so the stream ends
        // before its owners go away.
        if (graph_)
            graph_->Control()->Stop();
        graph_.reset();
        filter_ = nullptr;
        V4l2Test::TearDown();
    }

    ComPtr<IBaseFilter> filter_;
    std::unique_ptr<Graph> graph_;
};

// Frames that wait in the driver because the picture fell behind: only the
// newest complete one is shown, the others go back to the driver unread and
// no buffer is lost on the way. Damaged and cut frames are never shown.
TEST_F(V4l2StreamingTest, PreviewShowsTheNewestCompleteFrameOfThoseWaiting) {
    Open();
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    // Run sets the capture format, requests four buffers and only then starts the stream.
    EXPECT_TRUE(InOrder(fake_->Log(kDevice), {"S_FMT MJPG 1280x960", "REQBUFS 4", "STREAMON"}));
    struct Case {
        const char* name;
        std::vector<FakeFrame> waiting; // oldest first, at most the four buffers
        std::optional<QColor> shown;    // none: nothing is delivered
    };
    const Case cases[] = {
        {"one frame", {Good(Qt::red)}, QColor(Qt::red)},
        {"three waiting", {Good(Qt::green), Good(Qt::blue), Good(Qt::yellow)}, QColor(Qt::yellow)},
        {"every buffer waiting",
         {Good(Qt::red), Good(Qt::green), Good(Qt::blue), Good(Qt::cyan)},
         QColor(Qt::cyan)},
        {"the newest damaged", {Good(Qt::magenta), Damaged(Qt::green)}, QColor(Qt::magenta)},
        {"the newest cut", {Good(Qt::blue), Cut(Qt::red)}, QColor(Qt::blue)},
        {"only broken ones", {Damaged(Qt::green), Cut(Qt::red)}, std::nullopt},
    };
    // A running total of frames the driver has handed out, starting from those already taken
    // before the cases.
    int taken = fake_->FramesTaken(kDevice);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = graph_->preview.Samples().size();
        // Grows by each case's frames; after "one frame" and "three waiting" it is the starting
        // count plus 4.
        taken += static_cast<int>(c.waiting.size());
        fake_->QueueFrames(kDevice, kMjpeg1280, c.waiting);
        // Every waiting frame was taken and every buffer is back with the driver.
        ASSERT_TRUE(fake_->WaitForFramesTaken(kDevice, taken, 30s));
        ASSERT_TRUE(fake_->WaitForQueuedBuffers(kDevice, 4, 30s));
        const auto samples = graph_->preview.Samples();
        // Each case adds at most one sample however many frames were waiting, and none when every
        // waiting frame is broken.
        ASSERT_EQ(samples.size(), before + (c.shown ? 1 : 0));
        if (c.shown) {
            EXPECT_TRUE(Near(ColourOf(samples.back()), *c.shown));
        }
    }
    // A frame is delivered with its bytesused, unchanged.
    const FakeFrame last = Good(Qt::yellow);
    fake_->QueueFrame(kDevice, kMjpeg1280, last);
    ASSERT_TRUE(graph_->preview.WaitFor(6));
    // The sample must equal the queued bytes exactly, with no bytes added or dropped.
    EXPECT_EQ(graph_->preview.Samples().back(), last.bytes);
    // Without a trigger, nothing reaches the stills sink.
    EXPECT_TRUE(graph_->stills.Samples().empty());

    graph_->Control()->Stop();
    // Streaming stops before the buffers are freed with REQBUFS 0, and no buffer is left mapped
    // afterwards.
    EXPECT_TRUE(InOrder(fake_->Log(kDevice), {"STREAMON", "STREAMOFF", "REQBUFS 0"}));
    EXPECT_EQ(fake_->MappedBuffers(), 0);
}

TEST_F(V4l2StreamingTest, YuyvFramesAreConvertedForTheRenderer) {
    Open();
    graph_.reset();
    SetFormat(PIN_CATEGORY_CAPTURE, 3); // 640x480, YUYV
    graph_ = MakeGraph(filter_.get(), false);
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    FakeFrame frame;
    // 640 * 480 / 2 = 153600 groups of four bytes, each group two pixels: luma 235 with neutral
    // chroma 128, which is white in video range.
    for (int i = 0; i < 640 * 480 / 2; ++i) // white
        frame.bytes.insert(frame.bytes.end(), {235, 128, 235, 128});
    fake_->QueueFrame(kDevice, kYuyv640, frame);
    ASSERT_TRUE(graph_->preview.WaitFor(1));
    const auto sample = graph_->preview.Samples()[0];
    // 640 * 480 * 4 = 1228800 bytes, four per pixel after conversion; the first pixel's colour
    // bytes read 255, so 235 was stretched to full range.
    ASSERT_EQ(sample.size(), 640u * 480 * 4);
    EXPECT_EQ(sample[0], 255);
    EXPECT_EQ(sample[1], 255);
    EXPECT_EQ(sample[2], 255);
}

TEST_F(V4l2StreamingTest, BusyDeviceAnswersTheSharingViolationOnce) {
    struct Case {
        unsigned long request;
        const char* name;
    };
    for (const Case c : {Case{VIDIOC_S_FMT, "S_FMT"}, Case{VIDIOC_REQBUFS, "REQBUFS"},
                         Case{VIDIOC_STREAMON, "STREAMON"}}) {
        // A fresh driver and backend for each case keep the previous case's log, failures and
        // buffers out of this one.
        fake_ = std::make_shared<FakeUvcDriver>();
        backend_ = std::make_unique<V4l2Backend>(fake_);
        backend_->Register();
        Open();
        // The failure is set for one call only, so the second Run below shows that a busy device
        // does not leave the filter stuck.
        fake_->FailIoctl(kDevice, c.request, -EBUSY, 1);
        EXPECT_EQ(graph_->Control()->Run(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) << c.name;
        EXPECT_EQ(fake_->MappedBuffers(), 0) << c.name;
        // Free again: the next run works.
        EXPECT_EQ(graph_->Control()->Run(), S_OK) << c.name;
        // This loop cleans up after itself, because TearDown only releases the graph and filter of
        // the last case.
        graph_->Control()->Stop();
        graph_.reset();
        filter_ = nullptr;
    }
}

TEST_F(V4l2StreamingTest, StillIsTakenByAFormatSwitchAndThePreviewResumes) {
    Open();
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    fake_->QueueFrame(kDevice, kMjpeg1280, Good(Qt::red));
    ASSERT_TRUE(graph_->preview.WaitFor(1));

    // At the still format: warm-up frames, a damaged and a cut one, then the
    // still, which comes without Huffman tables as UVC frames do.
    for (int i = 0; i < StillTiming().warmupFrames; ++i)
        fake_->QueueFrame(kDevice, kMjpeg2592, Good(Qt::gray));
    fake_->QueueFrame(kDevice, kMjpeg2592, Damaged(Qt::green));
    fake_->QueueFrame(kDevice, kMjpeg2592, Cut(Qt::green));
    FakeFrame still = Good(Qt::blue);
    std::vector<std::uint8_t> stripped(still.bytes.begin(), still.bytes.begin() + 2);
    // Each segment is a two-byte marker followed by a big-endian length that counts itself; a
    // segment at 2 with length 16 puts the next one at 2 + 2 + 16 = 20.
    for (std::size_t at = 2; at + 4 <= still.bytes.size();) { // drop the DHT segments
        const std::size_t length = (std::size_t(still.bytes[at + 2]) << 8) | still.bytes[at + 3];
        // 0xDA starts the scan, so everything from there to the end of the file is copied whole
        // and the walk stops.
        if (still.bytes[at + 1] == 0xDA) {
            stripped.insert(stripped.end(), still.bytes.begin() + std::ptrdiff_t(at),
                            still.bytes.end());
            break;
        }
        // 0xC4 segments (DHT) are dropped; every other segment is copied with its marker and
        // length.
        if (still.bytes[at + 1] != 0xC4)
            stripped.insert(stripped.end(), still.bytes.begin() + std::ptrdiff_t(at),
                            still.bytes.begin() + std::ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    fake_->QueueFrame(kDevice, kMjpeg2592, {stripped, 0});
    // Queued after the still; if it were delivered, the stills count below would not be 1.
    fake_->QueueFrame(kDevice, kMjpeg2592, Good(Qt::magenta)); // must stay unread

    ASSERT_EQ(Trigger(), S_OK);
    ASSERT_TRUE(graph_->stills.WaitFor(1));
    const auto stills = graph_->stills.Samples();
    ASSERT_EQ(stills.size(), 1u);
    EXPECT_TRUE(Near(ColourOf(stills[0]), Qt::blue));
    QImage viaQt; // a complete file: tables included
    // The queued still had no Huffman tables, so Qt loading it shows that the delivered file had
    // them put back.
    EXPECT_TRUE(viaQt.loadFromData(stills[0].data(), int(stills[0].size()), "JPEG"));

    // Back at the capture format, the preview goes on by itself.
    fake_->QueueFrame(kDevice, kMjpeg1280, Good(Qt::cyan));
    ASSERT_TRUE(graph_->preview.WaitFor(2));
    EXPECT_TRUE(Near(ColourOf(graph_->preview.Samples()[1]), Qt::cyan));
    // Each switch stops the stream and frees the buffers before S_FMT, then requests four buffers
    // and starts streaming again.
    EXPECT_TRUE(InOrder(fake_->Log(kDevice),
                        {"S_FMT MJPG 1280x960", "STREAMON", "STREAMOFF", "REQBUFS 0",
                         "S_FMT MJPG 2592x1944", "REQBUFS 4", "STREAMON", "STREAMOFF", "REQBUFS 0",
                         "S_FMT MJPG 1280x960", "REQBUFS 4", "STREAMON"}));
    // Restarting the preview did not produce a second still.
    EXPECT_EQ(graph_->stills.Samples().size(), 1u);
}

TEST_F(V4l2StreamingTest, StillAtTheCaptureFormatIsTheNextGoodFrame) {
    fake_->AddNode(ScannerNode());
    filter_ = BindOnly();
    // Capture entry 2 and still entry 1 share 1600x1600, so no format switch is needed for the
    // still.
    SetFormat(PIN_CATEGORY_CAPTURE, 2); // 126 film: 1600x1600 for both
    SetFormat(PIN_CATEGORY_STILL, 1);
    graph_ = MakeGraph(filter_.get());
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    ASSERT_EQ(Trigger(), S_OK);
    // The damaged frame is skipped and the blue one becomes the still, taken from the running
    // stream.
    fake_->QueueFrame(kDevice, kMjpeg1600, Damaged(Qt::green));
    fake_->QueueFrame(kDevice, kMjpeg1600, Good(Qt::blue));
    ASSERT_TRUE(graph_->stills.WaitFor(1));
    EXPECT_TRUE(Near(ColourOf(graph_->stills.Samples()[0]), Qt::blue));
    const auto log = fake_->Log(kDevice);
    EXPECT_EQ(std::count(log.begin(), log.end(), "STREAMON"), 1); // no switch
}

TEST_F(V4l2StreamingTest, StillThatNeverComesGivesUpAndThePreviewResumes) {
    // A short give-up time keeps the test fast; six damaged frames never give a still.
    StillTiming().giveUp = 300ms;
    Open();
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    ASSERT_EQ(Trigger(), S_OK);
    for (int i = 0; i < 6; ++i)
        fake_->QueueFrame(kDevice, kMjpeg2592, Damaged(Qt::green));
    // The log must show the still stream started and then given up in favour of the capture
    // format, without any still being delivered.
    ASSERT_TRUE(fake_->WaitForLog(
        kDevice,
        [](const auto& log) {
            return InOrder(log, {"S_FMT MJPG 2592x1944", "STREAMON", "STREAMOFF",
                                 "S_FMT MJPG 1280x960", "REQBUFS 4", "STREAMON"});
        },
        30s));
    fake_->QueueFrame(kDevice, kMjpeg1280, Good(Qt::red));
    ASSERT_TRUE(graph_->preview.WaitFor(1));
    EXPECT_TRUE(graph_->stills.Samples().empty());
    // The next still works.
    fake_->QueueFrame(kDevice, kMjpeg2592, Good(Qt::blue));
    // With no warm-up, the blue frame queued above becomes the still straight away.
    StillTiming().warmupFrames = 0;
    ASSERT_EQ(Trigger(), S_OK);
    EXPECT_TRUE(graph_->stills.WaitFor(1));
}

TEST_F(V4l2StreamingTest, NoBandwidthForTheStillFormatResumesThePreview) {
    Open();
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    // Starting the still stream fails once for lack of bandwidth; Trigger still returns S_OK, so
    // the failure shows only in the log and in the preview resuming.
    fake_->FailIoctl(kDevice, VIDIOC_STREAMON, -ENOSPC, 1);
    ASSERT_EQ(Trigger(), S_OK);
    ASSERT_TRUE(fake_->WaitForLog(
        kDevice,
        [](const auto& log) {
            return InOrder(log, {"S_FMT MJPG 2592x1944", "REQBUFS 4", "REQBUFS 0",
                                 "S_FMT MJPG 1280x960", "REQBUFS 4", "STREAMON"});
        },
        30s));
    fake_->QueueFrame(kDevice, kMjpeg1280, Good(Qt::red));
    EXPECT_TRUE(graph_->preview.WaitFor(1));
    // Four mapped buffers: the preview's, with none left over from the failed still stream.
    EXPECT_EQ(fake_->MappedBuffers(), 4);
}

TEST_F(V4l2StreamingTest, ButtonPressGivesOneStill) {
    FakeNodeConfig scanner = ScannerNode();
    // This input node shares the scanner's USB sysfs path, so its button belongs to the scanner;
    // event3 lies elsewhere and must be ignored.
    fake_->AddInputNode("/dev/input/event7", scanner.usbSyspath);
    fake_->AddInputNode("/dev/input/event3", "/sys/devices/other"); // a keyboard
    StillTiming().warmupFrames = 0;
    Open(scanner);
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    fake_->QueueFrame(kDevice, kMjpeg2592, Good(Qt::blue));
    // The magenta frame is queued after the blue one; with no warm-up the press takes blue and
    // leaves magenta unread.
    fake_->QueueFrame(kDevice, kMjpeg2592, Good(Qt::magenta));
    fake_->PressButton("/dev/input/event7");
    ASSERT_TRUE(graph_->stills.WaitFor(1));
    fake_->QueueFrame(kDevice, kMjpeg1280, Good(Qt::red));
    ASSERT_TRUE(graph_->preview.WaitFor(1)); // the press made one still, then back
    EXPECT_EQ(graph_->stills.Samples().size(), 1u);
    EXPECT_TRUE(Near(ColourOf(graph_->stills.Samples()[0]), Qt::blue));
}

TEST_F(V4l2StreamingTest, DeviceVanishingMidStreamEndsItQuietly) {
    Open();
    ASSERT_EQ(graph_->Control()->Run(), S_OK);
    fake_->QueueFrame(kDevice, kMjpeg1280, Good(Qt::red));
    ASSERT_TRUE(graph_->preview.WaitFor(1));
    fake_->Unplug(kDevice);
    // The stream ends by itself: a trigger is refused once it has.
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Polls for up to five seconds, yielding between tries, until the filter reports that the
    // stream has ended.
    while (Trigger() != VFW_E_NOT_RUNNING && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(Trigger(), VFW_E_NOT_RUNNING);
    graph_->Control()->Stop();
    graph_.reset();
    filter_ = nullptr;
    // After the stop, no device handle stays open and no buffer stays mapped.
    EXPECT_EQ(fake_->OpenHandles(), 0);
    EXPECT_EQ(fake_->MappedBuffers(), 0);
}

TEST_F(V4l2StreamingTest, TriggerNeedsARunningStillPin) {
    Open();
    // The graph has not run yet, so the trigger is refused; a trigger on the capture pin is
    // rejected as an invalid argument.
    EXPECT_EQ(Trigger(), VFW_E_NOT_RUNNING);
    ComPtr<IAMVideoControl> control;
    filter_->QueryInterface(IID_IAMVideoControl, control.put_void());
    EXPECT_EQ(control->SetMode(PinOf(filter_.get(), PIN_CATEGORY_CAPTURE).get(),
                               VideoControlFlag_Trigger),
              E_INVALIDARG);
}

} // namespace
