// The film stand-in over the virtual scanner: a scanner configured without
// Roll gets Roll and the firmware's processing from the device model; one
// with Roll is left alone.

#include "GrabberTestSupport.h"

#include "platform/imaging/FilmProcessor.h"
#include "platform/imaging/Jpeg.h"
#include "platform/media/VideoRenderer.h"

#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <thread>

namespace {

// Live formats 320 x 240 and 400 x 400, still formats 800 x 600 and 400 x 400:
// small enough to be quick, different enough to tell the pins apart.
VirtualScannerConfig SmallConfig(bool withRoll) {
    // A zero frame interval; the stop and restart test raises it to 5 ms and waits for frames
    // without asking, while the other tests ask for each frame through the probe.
    VirtualScannerConfig config;
    config.frameInterval = 0ms;
    // Order matters: SelectFormat picks by index, and the live test pairs index 0 with 320 x 240
    // and index 1 with 400 x 400.
    config.captureCaps = {{MEDIASUBTYPE_MJPG, 320, 240, FORMAT_VideoInfo, 88},
                          {MEDIASUBTYPE_MJPG, 400, 400, FORMAT_VideoInfo, 88}};
    // The still test selects index 0 and expects 800 x 600 back.
    config.stillCaps = {{MEDIASUBTYPE_MJPG, 800, 600, FORMAT_VideoInfo, 88},
                        {MEDIASUBTYPE_MJPG, 400, 400, FORMAT_VideoInfo, 88}};
    if (!withRoll)
        config.cameraControl.erase(CameraControl_Roll);
    return config;
}

// Mean luminance of the picture in a grid of blocks: coarse enough that the
// live picture's drift and the JPEG's losses do not matter.
std::vector<double> BlockLuma(const QImage& image, int columns = 8, int rows = 6) {
    std::vector<double> blocks;
    // Integer block sizes drop any right or bottom remainder: 320 / 8 = 40 and 240 / 6 = 40 leave
    // none, and 400 / 6 = 66 leaves 4 rows out. The picture must be at least 8 by 6 pixels so that
    // every block has pixels to average.
    const int bw = image.width() / columns, bh = image.height() / rows;
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            double sum = 0;
            for (int y = by * bh; y < (by + 1) * bh; ++y)
                for (int x = bx * bw; x < (bx + 1) * bw; ++x)
                    sum += qGray(image.pixel(x, y));
            // qGray weighs red, green and blue 11, 16 and 5 of 32, so each block's value stays
            // within 0..255.
            blocks.push_back(sum / (bw * bh));
        }
    return blocks;
}

// Correlation of the block lumas of two pictures: near 1 for the same
// picture, clearly negative for a picture and its inversion.
double Correlation(const QImage& a, const QImage& b) {
    // Both pictures use the default grid, so x and y always hold 48 blocks each, index for index.
    const auto x = BlockLuma(a), y = BlockLuma(b);
    const double n = static_cast<double>(x.size());
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Each term is divided before it is added, so the sums are already the means.
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    // A flat picture makes sxx or syy zero and the result not a number, which fails both the
    // "below -0.5" and the "above 0.95" checks rather than passing either.
    return sxy / std::sqrt(sxx * syy);
}

// Mean absolute difference per channel and pixel.
double MeanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // Walks a's size, so b must be at least as large as a.
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    // Per channel and pixel: for 800 x 600 the sum is divided by 1,440,000, so the test's 7.0 is
    // an average of seven levels per channel.
    return sum / (3.0 * a.width() * a.height());
}

// Tests call Build, then Grab for each collector they need, then Run; TearDown stops the graph
// before anything is released.
class FilmStandInTest : public VirtualScannerTest {
protected:
    void Build(bool withRoll) { Build(SmallConfig(withRoll)); }
    void Build(const VirtualScannerConfig& config) {
        device_ = PlugAndBind(config);
        ASSERT_TRUE(device_);
        camera_ = device_.As<IAMCameraControl>();
        ASSERT_TRUE(camera_);
        builder_ = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.get()), S_OK);
        // The name given here is the one FilterNames reports first in the rendering tests.
        ASSERT_EQ(graph_->AddFilter(device_.get(), QStringLiteral("Device Source")), S_OK);
        control_ = graph_.As<IMediaControl>();
    }

    ComPtr<IPin> Pin(const GUID& category) {
        ComPtr<IPin> pin;
        // The first output pin of the category; the capture and still pins are told apart only by
        // category.
        builder_->FindPin(device_.get(), PINDIR_OUTPUT, &category, nullptr, 0, 0, pin.put());
        return pin;
    }

    // Sets the pin's format to its capability `index`, as the program does.
    void SelectFormat(const GUID& category, int index) {
        auto config = Pin(category).As<IAMStreamConfig>();
        ASSERT_TRUE(config);
        AM_MEDIA_TYPE* type = nullptr;
        // GetStreamCaps hands over a type the caller must free; MediaTypePtr frees it when the
        // method returns, after SetFormat has used it.
        ASSERT_EQ(config->GetStreamCaps(index, &type, nullptr), S_OK);
        MediaTypePtr owned(type);
        // Must come before Grab connects the pin: once connected, SetFormat answers
        // VFW_E_ALREADY_CONNECTED, as the stop and restart test shows.
        ASSERT_EQ(config->SetFormat(type), S_OK);
    }

    void Grab(const GUID& category, Collector* collector) {
        GrabInto(graph_.get(), builder_.get(), device_.get(), category, collector);
    }

    HRESULT Trigger() {
        return device_.As<IAMVideoControl>()->SetMode(Pin(PIN_CATEGORY_STILL).get(),
                                                      VideoControlFlag_Trigger);
    }

    void SetRoll(LONG roll) { ASSERT_EQ(camera_->Set(CameraControl_Roll, roll, 0), S_OK); }

    // One live frame as the grabber saw it, as a picture of that size.
    QImage NextFrame(Collector& frames, int width, int height) {
        // Counting before the request and waiting for one more ensures that Last is the frame just
        // asked for, not an earlier one.
        const std::size_t before = frames.Count();
        EXPECT_TRUE(Probe().RequestFrame());
        EXPECT_TRUE(frames.WaitFor(before + 1, 10s));
        const QByteArray bytes = frames.Last();
        EXPECT_EQ(bytes.size(), qsizetype{width} * height * 4) << "RGB32 of the capture size";
        if (bytes.size() != qsizetype{width} * height * 4)
            return {};
        // QImage over the byte array's data does not own it, and bytes goes out of scope on
        // return, hence the copy.
        return QImage(Bytes(bytes), width, height, width * 4, QImage::Format_RGB32).copy();
    }

    void TearDown() override {
        // Stop first, so that no sample is delivered into objects being released; the resets then
        // make a second call harmless, which the live test relies on when it calls TearDown itself
        // before building again.
        if (control_)
            control_->Stop();
        control_.Reset();
        camera_.Reset();
        builder_.Reset();
        graph_.Reset();
        device_.Reset();
        VirtualScannerTest::TearDown();
    }

    ComPtr<IBaseFilter> device_;
    ComPtr<IAMCameraControl> camera_;
    ComPtr<ICaptureGraphBuilder2> builder_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
};

TEST_F(FilmStandInTest, RollIsOfferedWhereTheDeviceHasNoneAndKeptOffTheDevice) {
    Build(false);
    // The -9 sentinels show that GetRange writes every one of its outputs.
    LONG min = -9, max = -9, step = -9, def = -9, caps = -9;
    ASSERT_EQ(camera_->GetRange(CameraControl_Roll, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ((std::vector<LONG>{min, max, step, def, caps}),
              (std::vector<LONG>{0, 1, 1, 1, CameraControl_Flags_Manual}));
    LONG value = -1, flags = -1;
    ASSERT_EQ(camera_->Get(CameraControl_Roll, &value, &flags), S_OK);
    EXPECT_EQ(value, 1);

    struct Case {
        LONG value, flags;
        HRESULT expected;
        LONG after; // the value Get answers afterwards
    };
    const Case cases[] = {
        {0, 0, S_OK, 0},
        {1, CameraControl_Flags_Manual, S_OK, 1},
        {2, 0, E_INVALIDARG, 1},                        // above the range
        {-1, 0, E_INVALIDARG, 1},                       // below it
        {0, CameraControl_Flags_Auto, E_INVALIDARG, 1}, // no automatic film type
        {0, 8, E_INVALIDARG, 1},                        // unknown flag bit
        {0, CameraControl_Flags_Manual, S_OK, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(camera_->Set(CameraControl_Roll, c.value, c.flags), c.expected)
            << c.value << " " << c.flags;
        ASSERT_EQ(camera_->Get(CameraControl_Roll, &value, &flags), S_OK);
        EXPECT_EQ(value, c.after) << c.value << " " << c.flags;
    }
    // Flags read back as manual even for sets made with flags 0.
    EXPECT_EQ(flags, CameraControl_Flags_Manual);

    // Every other property is the device's, and Roll never reached it.
    EXPECT_EQ(camera_->Set(CameraControl_Pan, 200, 0), S_OK);
    EXPECT_EQ(camera_->Set(CameraControl_Tilt, 300, 0), E_INVALIDARG);
    EXPECT_EQ(camera_->GetRange(CameraControl_Iris, &min, &max, &step, &def, &caps),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(device_.As<IAMVideoProcAmp>()->Set(VideoProcAmp_Brightness, 12, 0), S_OK);
    // Interface 0 is the video proc amp and 1 the camera control, as these pairings show.
    EXPECT_EQ(Probe().PropertyValue(1, CameraControl_Pan), 200);
    EXPECT_EQ(Probe().PropertyValue(0, VideoProcAmp_Brightness), 12);
    for (const VirtualPropertyWrite& write : Probe().PropertyWrites())
        EXPECT_FALSE(write.interfaceIndex == 1 && write.property == CameraControl_Roll);
    // Exactly three writes reached the device over the whole test, none of them Roll.
    EXPECT_EQ(Probe().PropertyWrites().size(), 3u);

    // Another filter of the same device sees the same film type.
    auto again = Bind(Devices().front().get());
    ASSERT_EQ(again.As<IAMCameraControl>()->Get(CameraControl_Roll, &value, &flags), S_OK);
    EXPECT_EQ(value, 0);
}

TEST_F(FilmStandInTest, PictureSettingsActOnThePositiveWhileInvertingAndOnTheDeviceUnderSlide) {
    Build(false);
    // Clearing the calls first means the later write checks see only this test's steps.
    auto amp = device_.As<IAMVideoProcAmp>();
    ASSERT_TRUE(amp);
    Probe().ClearPropertyCalls();
    struct Step {
        const char* what;
        std::function<HRESULT()> act;
        HRESULT result;
        LONG deviceBrightness, deviceRed; // on the device afterwards
        LONG brightness, red;             // what Get answers afterwards
    };
    // Each lambda captures v by value and amp or camera_ by reference, so every step runs its own
    // value against the fixture's objects when it is called.
    auto setBrightness = [&](LONG v) { return [&, v] { return amp->Set(VideoProcAmp_Brightness, v, 2); }; };
    auto setRed = [&](LONG v) { return [&, v] { return camera_->Set(CameraControl_Pan, v, 2); }; };
    auto setRoll = [&](LONG v) { return [&, v] { return camera_->Set(CameraControl_Roll, v, 2); }; };
    // Steps run in order and each checks both sides: while inverting, the device stays at its
    // defaults, brightness 0 and red 128, while Get answers the program's values; choosing slide
    // pushes the values held so far onto the device.
    const Step steps[] = {
        {"negative chosen", setRoll(1), S_OK, 0, 128, 0, 128},
        {"negative: kept here, the device at its defaults", setBrightness(20), S_OK, 0, 128, 20, 128},
        {"a colour gain too", setRed(145), S_OK, 0, 128, 20, 145},
        {"outside the device's range", setBrightness(99), E_INVALIDARG, 0, 128, 20, 145},
        {"slide: the device gets the values set", setRoll(0), S_OK, 20, 145, 20, 145},
        {"and every later one directly", setBrightness(30), S_OK, 30, 145, 30, 145},
        {"negative again: the device back at its defaults", setRoll(1), S_OK, 0, 128, 30, 145},
        {"and slide again", setRoll(0), S_OK, 30, 145, 30, 145},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.act(), step.result);
        EXPECT_EQ(Probe().PropertyValue(0, VideoProcAmp_Brightness), step.deviceBrightness);
        EXPECT_EQ(Probe().PropertyValue(1, CameraControl_Pan), step.deviceRed);
        LONG value = 0, flags = 0;
        ASSERT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
        EXPECT_EQ(value, step.brightness);
        ASSERT_EQ(camera_->Get(CameraControl_Pan, &value, &flags), S_OK);
        EXPECT_EQ(value, step.red);
    }
    // The device only ever held its defaults or values the program set.
    for (const VirtualPropertyWrite& write : Probe().PropertyWrites()) {
        if (write.interfaceIndex == 0 && write.property == VideoProcAmp_Brightness) {
            EXPECT_TRUE(write.value == 0 || write.value == 20 || write.value == 30) << write.value;
        }
        if (write.interfaceIndex == 1 && write.property == CameraControl_Pan) {
            EXPECT_TRUE(write.value == 128 || write.value == 145) << write.value;
        }
    }
}

TEST_F(FilmStandInTest, DeviceWithItsOwnRollIsLeftAlone) {
    Build(true);
    // Roll goes to the device.
    ASSERT_EQ(camera_->Set(CameraControl_Roll, 0, 0), S_OK);
    // With its own Roll, the device's filter is used directly, so the write lands on the device
    // and is its only write.
    EXPECT_EQ(Probe().PropertyValue(1, CameraControl_Roll), 0);
    ASSERT_EQ(Probe().PropertyWrites().size(), 1u);
    EXPECT_EQ(Probe().PropertyWrites()[0].property, CameraControl_Roll);
    // The capture pin offers the device's MJPEG, so the preview needs the
    // decoder: nothing stands between the device and the graph.
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(Pin(PIN_CATEGORY_CAPTURE)->GetMediaType(0, &type), S_OK);
    MediaTypePtr owned(type);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_MJPG);
    ASSERT_EQ(
        builder_->RenderStream(nullptr, nullptr, Pin(PIN_CATEGORY_CAPTURE).get(), nullptr, nullptr),
        S_OK);
    // RenderStream had to add the decoder because the capture pin offers MJPEG.
    EXPECT_EQ(FilterNames(graph_.get()),
              (std::vector<QString>{"Device Source", "Video Renderer", "MJPEG Decompressor"}));
}

TEST_F(FilmStandInTest, PreviewNeedsNoDecoderAndShowsFrames) {
    Build(false);
    ASSERT_EQ(
        builder_->RenderStream(nullptr, nullptr, Pin(PIN_CATEGORY_CAPTURE).get(), nullptr, nullptr),
        S_OK);
    EXPECT_EQ(FilterNames(graph_.get()), (std::vector<QString>{"Device Source", "Video Renderer"}));
    VideoRendererWindow* widget = ShowRendererWindow(graph_.get(), QSize(320, 240));
    ASSERT_NE(widget, nullptr);
    QSignalSpy painted(widget, &VideoRendererWindow::framePainted);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(Probe().RequestFrame());
    // Waits up to 10 seconds for the renderer window to paint the requested frame.
    ASSERT_TRUE(painted.wait(10000));
    EXPECT_FALSE(widget->CurrentFrame().isNull());
}

TEST_F(FilmStandInTest, LiveFramesAreRgb32OfTheCaptureSizeAndFollowRoll) {
    struct Case {
        int formatIndex, width, height;
    };
    for (const Case& c : {Case{0, 320, 240}, Case{1, 400, 400}}) {
        SCOPED_TRACE(c.formatIndex);
        // Each case builds a fresh device and graph and tears them down at the end of the loop
        // body, so the format can be selected before anything is connected.
        Build(false);
        SelectFormat(PIN_CATEGORY_CAPTURE, c.formatIndex);
        // The program reads the device's formats: the stream configuration
        // lists MJPEG as the device does; the connection is RGB32.
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(Pin(PIN_CATEGORY_CAPTURE)->GetMediaType(0, &type), S_OK);
        MediaTypePtr owned(type);
        LONG w = 0, h = 0;
        // The pin's connection type is RGB32 of the selected size, while GetFormat below still
        // lists the device's MJPEG.
        EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB32);
        ASSERT_TRUE(GetVideoInfoSize(*type, &w, &h));
        EXPECT_EQ(QSize(w, h), QSize(c.width, c.height));
        AM_MEDIA_TYPE* format = nullptr;
        ASSERT_EQ(Pin(PIN_CATEGORY_CAPTURE).As<IAMStreamConfig>()->GetFormat(&format), S_OK);
        MediaTypePtr ownedFormat(format);
        EXPECT_EQ(format->subtype, MEDIASUBTYPE_MJPG);

        auto frames = MakeCom<Collector>();
        Grab(PIN_CATEGORY_CAPTURE, frames.get());
        ASSERT_EQ(control_->Run(), S_OK);
        // The probe's picture at the selected size, the one the frames are compared with; block
        // correlation tolerates the live picture's drift.
        const QImage raw = Probe().RenderPicture(c.width, c.height);

        const QImage negative = NextFrame(*frames, c.width, c.height);
        ASSERT_FALSE(negative.isNull());
        // Roll starts at 1, as the Roll test's first Get shows, so the first frame is already
        // inverted.
        EXPECT_LT(Correlation(negative, raw), -0.5) << "Roll 1 inverts the film";

        // Changing Roll while running takes effect from the next frame on.
        SetRoll(0); // while running: the next frame is the film as it is
        const QImage asItIs = NextFrame(*frames, c.width, c.height);
        ASSERT_FALSE(asItIs.isNull());
        EXPECT_GT(Correlation(asItIs, raw), 0.95);

        SetRoll(1);
        EXPECT_LT(Correlation(NextFrame(*frames, c.width, c.height), raw), -0.5);
        TearDown();
    }
}

TEST_F(FilmStandInTest, StillsAreCompleteJpegsOfTheStillSizeProcessedByRoll) {
    Build(false);
    SelectFormat(PIN_CATEGORY_STILL, 0);
    auto stills = MakeCom<Collector>();
    Grab(PIN_CATEGORY_STILL, stills.get());
    ASSERT_EQ(control_->Run(), S_OK);
    const QImage raw = Probe().RenderPicture(800, 600);

    ASSERT_EQ(Trigger(), S_OK);
    ASSERT_TRUE(stills->WaitFor(1, 10s));
    const QByteArray negative = stills->Last();
    int w = 0, h = 0;
    ASSERT_TRUE(ReadJpegSize(Bytes(negative), negative.size(), &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(800, 600));
    // FF D9 is JPEG's end-of-image marker, so the still was handed on whole.
    EXPECT_TRUE(negative.endsWith("\xFF\xD9"));
    EXPECT_EQ(Subsampling(negative), TJSAMP_444);
    const QImage decoded = DecodeJpeg(Bytes(negative), negative.size());
    ASSERT_FALSE(decoded.isNull());
    EXPECT_LT(Correlation(decoded, raw), -0.5);
    // The still's own levels: the processed film, up to the losses of the
    // device's JPEG.
    QImage expected = raw;
    // The expected positive is the raw picture run through the film processing; 7 levels allow for
    // the device's JPEG losses.
    ProcessFilmPicture(expected, FilmRendering{FilmMode::Negative, FilmSource::Film, {}, true});
    EXPECT_LT(MeanDifference(decoded, expected), 7.0);

    SetRoll(0);
    // Rendered before the trigger, because the film has moved on since the first still.
    const QImage nextRaw = Probe().RenderPicture(800, 600); // the film moved on
    ASSERT_EQ(Trigger(), S_OK);
    ASSERT_TRUE(stills->WaitFor(2, 10s));
    const QByteArray slide = stills->Last();
    const QImage slideDecoded = DecodeJpeg(Bytes(slide), slide.size());
    ASSERT_EQ(slideDecoded.size(), QSize(800, 600));
    EXPECT_LT(MeanDifference(slideDecoded, nextRaw), 3.0);
    // The device's own encoding, not ours.
    EXPECT_NE(Subsampling(slide), TJSAMP_444);
}

TEST_F(FilmStandInTest, Rgb32StreamsAreProcessedInACopyOfTheirOwnFormat) {
    VirtualScannerConfig config = SmallConfig(false);
    config.captureCaps = {{MEDIASUBTYPE_RGB32, 160, 120, FORMAT_VideoInfo, 88}};
    config.stillCaps = {{MEDIASUBTYPE_RGB32, 200, 150, FORMAT_VideoInfo, 88}};
    Build(config);
    auto frames = MakeCom<Collector>();
    auto stills = MakeCom<Collector>();
    Grab(PIN_CATEGORY_CAPTURE, frames.get());
    Grab(PIN_CATEGORY_STILL, stills.get());
    ASSERT_EQ(control_->Run(), S_OK);

    struct Case {
        bool still;
        QSize size;
    };
    for (const Case& c : {Case{false, {160, 120}}, Case{true, {200, 150}}}) {
        SCOPED_TRACE(c.still);
        Collector& collector = c.still ? *stills : *frames;
        // Bottom-up rows, as the device sends them.
        QImage raw;
        // Renders raw before triggering or requesting, so raw is the picture the device sends
        // next.
        auto next = [&]() -> QImage {
            raw = Probe().RenderPicture(c.size.width(), c.size.height());
            const std::size_t before = collector.Count();
            EXPECT_TRUE(c.still ? SUCCEEDED(Trigger()) : Probe().RequestFrame());
            EXPECT_TRUE(collector.WaitFor(before + 1, 10s));
            const QByteArray bytes = collector.Last();
            if (bytes.size() != qsizetype{c.size.width()} * c.size.height() * 4)
                return {};
            return QImage(Bytes(bytes), c.size.width(), c.size.height(), c.size.width() * 4,
                          QImage::Format_RGB32)
                .mirrored(false, true);
        };
        SetRoll(1);
        const QImage negative = next();
        ASSERT_FALSE(negative.isNull());
        EXPECT_LT(Correlation(negative, raw), -0.5);
        SetRoll(0);
        // Under slide the bitmap must come back exactly, byte for byte.
        EXPECT_EQ(next(), raw) << "the device's bitmap as it came";
    }
}

TEST_F(FilmStandInTest, StopAndRestartAndUnplugWhileStreaming) {
    auto config = SmallConfig(false);
    // 5 ms lets frames flow without requests, so WaitFor below sees them arrive on their own.
    config.frameInterval = 5ms;
    Build(config);
    auto frames = MakeCom<Collector>();
    auto stills = MakeCom<Collector>();
    Grab(PIN_CATEGORY_CAPTURE, frames.get());
    Grab(PIN_CATEGORY_STILL, stills.get());

    // A format change is refused while the pin is connected downstream.
    AM_MEDIA_TYPE* type = nullptr;
    auto config0 = Pin(PIN_CATEGORY_CAPTURE).As<IAMStreamConfig>();
    ASSERT_EQ(config0->GetStreamCaps(1, &type, nullptr), S_OK);
    MediaTypePtr owned(type);
    EXPECT_EQ(config0->SetFormat(type), VFW_E_ALREADY_CONNECTED);

    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(control_->Run(), S_OK);
        const std::size_t before = frames->Count();
        ASSERT_TRUE(frames->WaitFor(before + 3, 10s));
        ASSERT_EQ(Trigger(), S_OK);
        // One still per run, so after run r the collector holds r + 1.
        ASSERT_TRUE(stills->WaitFor(static_cast<std::size_t>(run) + 1, 10s));
        ASSERT_EQ(control_->Stop(), S_OK);
    }
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(Trigger(), S_OK); // a still may be on its way while the device goes
    // Unplugging from another thread while a still may still be on its way; joining before Stop
    // keeps the order fixed.
    std::thread unplug([this] { scanner_->Unplug(); });
    unplug.join();
    EXPECT_EQ(control_->Stop(), S_OK);
    // Once unplugged, Run reports the device gone, while Stop still succeeds before and after it.
    EXPECT_EQ(control_->Run(), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(control_->Stop(), S_OK);
}

} // namespace
