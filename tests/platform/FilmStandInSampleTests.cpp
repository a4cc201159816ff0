// The film stand-in sample by sample, over a scripted device whose bytes the
// test makes: exact expectations for stills and frames, and a negative whose
// positive is known.

#include "GrabberTestSupport.h"

#include "platform/devices/FilmStandIn.h"
#include "platform/imaging/FilmStill.h"
#include "platform/imaging/Jpeg.h"
#include "platform/media/FilterBase.h"

#include <QPainter>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// A camera control with Pan always and Roll only when asked for.
class ScriptedCameraControl : public ComObject<IAMCameraControl> {
public:
    explicit ScriptedCameraControl(bool hasRoll) : hasRoll_(hasRoll) {}
    HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps) override {
        if (!Known(property))
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        *min = 0;
        *max = property == CameraControl_Roll ? 1 : 255;
        *step = 1;
        *def = property == CameraControl_Roll ? 1 : 128;
        *caps = CameraControl_Flags_Manual;
        return S_OK;
    }
    HRESULT Set(LONG property, LONG value, LONG) override {
        if (!Known(property))
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        std::lock_guard lock(mutex_);
        sets_.emplace_back(property, value);
        values_[property] = value;
        return S_OK;
    }
    HRESULT Get(LONG property, LONG* value, LONG* flags) override {
        if (!Known(property))
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        std::lock_guard lock(mutex_);
        const auto it = values_.find(property);
        *value = it != values_.end() ? it->second : property == CameraControl_Roll ? 1 : 128;
        *flags = 0;
        return S_OK;
    }
    std::vector<std::pair<LONG, LONG>> Sets() {
        std::lock_guard lock(mutex_);
        return sets_;
    }

private:
    bool Known(LONG property) const {
        return property == CameraControl_Pan || property == CameraControl_Tilt ||
               property == CameraControl_Zoom || (hasRoll_ && property == CameraControl_Roll);
    }
    bool hasRoll_;
    std::mutex mutex_;
    std::vector<std::pair<LONG, LONG>> sets_;
    std::map<LONG, LONG> values_;
};

// A capture device that sends what the test gives it, on the test's thread:
// a capture pin and a still pin of one MJPEG format each (no stream
// configuration: the pins' media types say the format), a camera control,
// and a trigger that sends the scripted still at once.
class ScriptedDevice : public BaseFilter, public IAMVideoControl {
public:
    QUILLET_FORWARD_IUNKNOWN(BaseFilter)

    ScriptedDevice(bool hasRoll, QSize captureSize, QSize stillSize)
        : camera_(MakeCom<ScriptedCameraControl>(hasRoll)), captureSize_(captureSize),
          stillSize_(stillSize) {
        capture_ = AddPin(QStringLiteral("Capture"), PINDIR_OUTPUT, PIN_CATEGORY_CAPTURE);
        still_ = AddPin(QStringLiteral("Still"), PINDIR_OUTPUT, PIN_CATEGORY_STILL);
    }
    ~ScriptedDevice() override { BaseFilter::Stop(); }

    HRESULT ProposeMediaType(BasePin* pin, int index, MediaType* type) override {
        if (index != 0)
            return VFW_S_NO_MORE_ITEMS;
        const QSize size = pin == capture_ ? captureSize_ : stillSize_;
        *type = MediaType::Video(MEDIASUBTYPE_MJPG, size.width(), size.height());
        return S_OK;
    }

    // While stopped and unconnected.
    void SetCaptureSize(QSize size) { captureSize_ = size; }

    HRESULT PushFrame(const QByteArray& bytes) { return Push(capture_, bytes); }

    HRESULT SetMode(IPin* pin, LONG mode) override {
        if (pin != static_cast<IPin*>(still_))
            return E_INVALIDARG;
        if (!(mode & VideoControlFlag_Trigger))
            return S_OK;
        return State() == State_Running ? Push(still_, still) : VFW_E_NOT_RUNNING;
    }

    ScriptedCameraControl& Camera() { return *camera_; }

    QByteArray still; // what a trigger sends

protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override {
        if (iid == IID_IAMCameraControl)
            return camera_->QueryInterface(iid, object);
        if (iid != IID_IAMVideoControl)
            return E_NOINTERFACE;
        *object = static_cast<IAMVideoControl*>(this);
        AddRef();
        return S_OK;
    }

private:
    HRESULT Push(BasePin* pin, const QByteArray& bytes) {
        auto sample =
            MakeCom<MediaSample>(std::vector<BYTE>(Bytes(bytes), Bytes(bytes) + bytes.size()));
        return pin->Deliver(sample.get());
    }

    ComPtr<ScriptedCameraControl> camera_;
    QSize captureSize_;
    QSize stillSize_;
    BasePin* capture_ = nullptr;
    BasePin* still_ = nullptr;
};

// A colour negative of a known picture on an orange base: each channel's
// transmission falls from the clear base to the densest tones as the
// positive brightens.
QImage NegativeOf(const QImage& positive) {
    const int base[3] = {235, 150, 85}, dense[3] = {45, 22, 12};
    QImage film(positive.size(), QImage::Format_RGB32);
    for (int y = 0; y < film.height(); ++y)
        for (int x = 0; x < film.width(); ++x) {
            const QRgb p = positive.pixel(x, y);
            const int level[3] = {qRed(p), qGreen(p), qBlue(p)};
            int out[3];
            for (int c = 0; c < 3; ++c)
                out[c] = base[c] - (base[c] - dense[c]) * level[c] / 255;
            film.setPixel(x, y, qRgb(out[0], out[1], out[2]));
        }
    return film;
}

// A scene of a white, a mid-grey and a black field, a quarter each, and a red
// one.
QImage Scene(QSize size) {
    QImage scene(size, QImage::Format_RGB32);
    QPainter painter(&scene);
    const int w = size.width() / 2, h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(245, 245, 245));
    painter.fillRect(w, 0, size.width() - w, h, QColor(128, 128, 128));
    painter.fillRect(0, h, w, size.height() - h, QColor(10, 10, 10));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(200, 30, 30));
    return scene;
}

QRgb MeanOf(const QImage& image, QRect area) {
    long long r = 0, g = 0, b = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    const long long n = static_cast<long long>(area.width()) * area.height();
    return qRgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

int Spread(QRgb p) {
    return std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
}

class FilmStandInSampleTest : public ::testing::Test {
protected:
    static constexpr QSize kCapture{160, 120};
    static constexpr QSize kStill{320, 240};

    void SetUp() override {
        device_ = MakeCom<ScriptedDevice>(false, kCapture, kStill);
        filter_ = AttachFilmStandIn(QStringLiteral("scripted:%1").arg(++serial_),
                                    ComPtr<IBaseFilter>(device_.get()));
        ASSERT_NE(static_cast<IBaseFilter*>(device_.get()), filter_.get());
        camera_ = filter_.As<IAMCameraControl>();
        ASSERT_TRUE(camera_);
        BuildGraph();
    }

    // A fresh graph: both pins into grabbers, as a new capture start makes.
    void BuildGraph() {
        if (control_)
            control_->Stop();
        control_.Reset();
        builder_ = Create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        graph_ = Create<IGraphBuilder>(CLSID_FilterGraph);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.get()), S_OK);
        ASSERT_EQ(graph_->AddFilter(filter_.get(), QStringLiteral("Device Source")), S_OK);
        frames_ = MakeCom<Collector>();
        stills_ = MakeCom<Collector>();
        Grab(PIN_CATEGORY_CAPTURE, frames_.get());
        Grab(PIN_CATEGORY_STILL, stills_.get());
        control_ = graph_.As<IMediaControl>();
    }

    void Grab(const GUID& category, Collector* collector) {
        GrabInto(graph_.get(), builder_.get(), filter_.get(), category, collector);
    }

    // The Negative preset's colour gains, as the window sends them.
    void SetNegativeGains() {
        ASSERT_EQ(camera_->Set(CameraControl_Pan, 145, 0), S_OK);
        ASSERT_EQ(camera_->Set(CameraControl_Zoom, 110, 0), S_OK);
        ASSERT_EQ(camera_->Set(CameraControl_Tilt, 100, 0), S_OK);
    }
    static FilmRendering NegativeRendering() {
        FilmRendering rendering{FilmMode::Negative, FilmSource::Film, {}, true};
        rendering.settings.red = 145;
        rendering.settings.green = 110;
        rendering.settings.blue = 100;
        return rendering;
    }

    HRESULT Trigger() {
        ComPtr<IPin> still;
        builder_->FindPin(filter_.get(), PINDIR_OUTPUT, &PIN_CATEGORY_STILL, nullptr, 0, 0,
                          still.put());
        return filter_.As<IAMVideoControl>()->SetMode(still.get(), VideoControlFlag_Trigger);
    }

    // The frame the grabber got last, as a picture of `size`.
    QImage LastFrame(QSize size) const {
        const QByteArray bytes = frames_->Last();
        if (bytes.size() != qsizetype{size.width()} * size.height() * 4)
            return {};
        return QImage(Bytes(bytes), size.width(), size.height(), size.width() * 4,
                      QImage::Format_RGB32)
            .copy();
    }

    void TearDown() override {
        if (control_)
            control_->Stop();
    }

    static inline int serial_ = 0;
    ComPtr<ScriptedDevice> device_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IAMCameraControl> camera_;
    ComPtr<ICaptureGraphBuilder2> builder_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<Collector> frames_;
    ComPtr<Collector> stills_;
};

TEST(FilmStandInAttach, DeviceWithRollOrWithoutCameraControlIsReturnedItself) {
    auto withRoll = MakeCom<ScriptedDevice>(true, QSize(16, 16), QSize(32, 32));
    auto filter =
        AttachFilmStandIn(QStringLiteral("scripted:roll"), ComPtr<IBaseFilter>(withRoll.get()));
    EXPECT_EQ(filter.get(), static_cast<IBaseFilter*>(withRoll.get()));
    ASSERT_EQ(filter.As<IAMCameraControl>()->Set(CameraControl_Roll, 0, 0), S_OK);
    EXPECT_EQ(withRoll->Camera().Sets(), (std::vector<std::pair<LONG, LONG>>{{2, 0}}));

    // No camera control at all: nothing to add Roll to.
    auto renderer = Create<IBaseFilter>(CLSID_NullRenderer);
    EXPECT_EQ(AttachFilmStandIn(QStringLiteral("scripted:plain"), renderer).get(), renderer.get());
}

TEST_F(FilmStandInSampleTest, NegativeStillComesBackAsItsPositive) {
    device_->still = EncodeJpeg(NegativeOf(Scene(kStill)), 95);
    SetNegativeGains();
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(Trigger(), S_OK);
    ASSERT_EQ(stills_->Count(), 1u);
    const QByteArray still = stills_->Last();
    const QImage positive = DecodeJpeg(Bytes(still), still.size());
    ASSERT_EQ(positive.size(), kStill);
    // Inside each quarter, away from the edges.
    const int w = kStill.width() / 2, h = kStill.height() / 2;
    const QRgb white = MeanOf(positive, QRect(w / 4, h / 4, w / 2, h / 2));
    const QRgb grey = MeanOf(positive, QRect(w + w / 4, h / 4, w / 2, h / 2));
    const QRgb black = MeanOf(positive, QRect(w / 4, h + h / 4, w / 2, h / 2));
    const QRgb red = MeanOf(positive, QRect(w + w / 4, h + h / 4, w / 2, h / 2));
    // The gains' 100 of 128 (the firmware's cast taken out) leave the white
    // at about 200.
    EXPECT_GT(qGray(white), 185);
    EXPECT_LT(qGray(black), 40);
    EXPECT_GT(qGray(grey), qGray(black) + 40);
    EXPECT_LT(qGray(grey), qGray(white) - 40);
    for (QRgb neutral : {white, grey, black})
        EXPECT_LE(Spread(neutral), 12) << std::hex << neutral;
    EXPECT_GT(qRed(red), qGreen(red) + 60);
    EXPECT_GT(qRed(red), qBlue(red) + 60);
}

TEST_F(FilmStandInSampleTest, StillsByRoll) {
    device_->still = EncodeJpeg(NegativeOf(Scene(kStill)), 90);
    // A header cut short: nothing to decode.
    const QByteArray damaged = device_->still.left(64);
    struct Case {
        const char* what;
        LONG roll;
        QByteArray sent;
        QByteArray expected;
    };
    const Case cases[] = {
        {"negative: processed with its own levels, quality 100, 4:4:4", 1, device_->still,
         ProcessFilmStill(Bytes(device_->still), device_->still.size(), NegativeRendering())},
        {"slide: byte for byte", 0, device_->still, device_->still},
        {"a still that does not decode is handed on as it came", 1, damaged, damaged},
    };
    SetNegativeGains();
    ASSERT_EQ(control_->Run(), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.expected.isEmpty());
        ASSERT_EQ(camera_->Set(CameraControl_Roll, c.roll, 0), S_OK);
        device_->still = c.sent;
        stills_->Clear();
        ASSERT_EQ(Trigger(), S_OK);
        ASSERT_EQ(stills_->Count(), 1u);
        EXPECT_TRUE(stills_->Last() == c.expected);
    }
    // Roll never reached the device.
    for (const auto& [property, value] : device_->Camera().Sets())
        EXPECT_NE(property, CameraControl_Roll);
}

TEST_F(FilmStandInSampleTest, LiveLevelsStartAfreshOnNewFilmTypeFormatAndRun) {
    // Two different films: the levels of the first linger in the smoothed
    // levels of the second, unless the processor started afresh.
    const QByteArray first = EncodeJpeg(NegativeOf(Scene(kCapture)), 90);
    QImage other = Scene(kCapture).mirrored(true, true);
    QPainter(&other).fillRect(0, 0, kCapture.width(), kCapture.height() / 3, QColor(60, 60, 60));
    const QByteArray second = EncodeJpeg(NegativeOf(other), 90);

    auto fresh = [](const QByteArray& jpeg, FilmMode) {
        FilmProcessor processor;
        processor.SetRendering(NegativeRendering());
        return DecodeFilmFrame(Bytes(jpeg), jpeg.size(), processor);
    };
    SetNegativeGains();
    auto feedFirstThenSecond = [&]() {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(device_->PushFrame(first), S_OK);
        EXPECT_EQ(device_->PushFrame(second), S_OK);
        return LastFrame(kCapture);
    };

    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(device_->PushFrame(first), S_OK);
    EXPECT_EQ(LastFrame(kCapture), fresh(first, FilmMode::Negative)) << "the first frame";
    const QImage smoothed = feedFirstThenSecond();
    ASSERT_FALSE(smoothed.isNull());
    ASSERT_NE(smoothed, fresh(second, FilmMode::Negative)) << "the levels follow slowly";

    // Slide: decoded, untouched.
    ASSERT_EQ(camera_->Set(CameraControl_Roll, 0, 0), S_OK);
    ASSERT_EQ(device_->PushFrame(second), S_OK);
    EXPECT_EQ(LastFrame(kCapture), DecodeJpeg(Bytes(second), second.size()));
    // Back to negative: a new film type starts afresh.
    ASSERT_EQ(camera_->Set(CameraControl_Roll, 1, 0), S_OK);
    ASSERT_EQ(device_->PushFrame(second), S_OK);
    EXPECT_EQ(LastFrame(kCapture), fresh(second, FilmMode::Negative)) << "after a film type";

    // A new run of the same format starts the exposure afresh; the film's
    // base, seen in the frames of this film type, is kept.
    feedFirstThenSecond();
    ASSERT_EQ(control_->Stop(), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(device_->PushFrame(second), S_OK);
    FilmBaseRecord film;
    auto sameFilm = [&](const QByteArray& jpeg) {
        FilmProcessor processor;
        processor.SetRendering(NegativeRendering());
        processor.SetBaseRecord(&film);
        return DecodeFilmFrame(Bytes(jpeg), jpeg.size(), processor);
    };
    sameFilm(second); // the film's base as the stand-in saw it since the film type
    EXPECT_EQ(LastFrame(kCapture), sameFilm(second)) << "after a new run";

    // A new format: the graph is built again with the device's new size.
    const QSize larger(200, 150);
    control_->Stop();
    device_->SetCaptureSize(larger);
    BuildGraph();
    ASSERT_EQ(control_->Run(), S_OK);
    const QByteArray big = EncodeJpeg(NegativeOf(Scene(larger)), 90);
    ASSERT_EQ(device_->PushFrame(big), S_OK);
    EXPECT_EQ(LastFrame(larger), sameFilm(big)) << "after a new format";
}

TEST_F(FilmStandInSampleTest, DamagedOrWronglySizedFramesAreDroppedAndTheStreamGoesOn) {
    const QByteArray good = EncodeJpeg(NegativeOf(Scene(kCapture)), 90);
    const QByteArray wrongSize = EncodeJpeg(NegativeOf(Scene(QSize(80, 60))), 90);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(device_->PushFrame(good.left(good.size() / 4)), S_OK);
    EXPECT_EQ(device_->PushFrame(QByteArray("not a picture")), S_OK);
    EXPECT_EQ(device_->PushFrame(wrongSize), S_OK);
    EXPECT_EQ(frames_->Count(), 0u);
    EXPECT_EQ(device_->PushFrame(good), S_OK);
    ASSERT_EQ(frames_->Count(), 1u);
    EXPECT_FALSE(LastFrame(kCapture).isNull());
}

} // namespace
