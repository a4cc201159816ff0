// Negatives through the window on scanners without Roll: the live picture
// and the stills of `no-roll` (film processed in software) and of
// `no-roll-inverting` (a firmware stuck inverting) against those of
// `default`, whose firmware inverts the film itself, over every frame of the
// virtual roll; the sliders' effect on the positive; smooth gradients;
// exposure order; Slide.

#include "EventWait.h"
#include "ScannerWindowTest.h"

#include "mainwindow/CQuilletDlg.h"
#include "platform/devices/virtual/VirtualPicture.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/devices/virtual/VirtualScannerProfiles.h"
#include "platform/devices/virtual/VirtualScene.h"
#include "platform/imaging/Jpeg.h"
#include "platform/media/VideoRenderer.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QSlider>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

class FilmDialog : public CQuilletDlg {
public:
    using CQuilletDlg::CQuilletDlg;
    const ImageList& Images() const { return m_imageList; }
};

// What one run of the window saw: per frame of the roll, the settled live
// picture and the still.
struct Seen {
    std::vector<QImage> previews;
    std::vector<QImage> stills;
    std::vector<QByteArray> stillBytes;
};

// Frames the live exposure needs to settle on a new frame (it follows by
// 8 % a frame).
constexpr int kSettleFrames = 45;

QImage Decode(const QByteArray& bytes) {
    return DecodeJpeg(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                      static_cast<std::size_t>(bytes.size()))
        .convertToFormat(QImage::Format_RGB32);
}

// Mean absolute difference over the frame area, 0..1 of full scale. The
// pictures are brought to the smaller size first (the live decoder may scale).
double FrameDifference(const QImage& a, const QImage& b) {
    const QSize size = a.width() <= b.width() ? a.size() : b.size();
    const QImage x = a.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    const QImage y = b.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB32);
    const QRect area = FilmFrameArea(size.width(), size.height());
    double sum = 0;
    long long count = 0;
    for (int r = area.top(); r <= area.bottom(); ++r) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = area.left(); c <= area.right(); ++c) {
            sum += std::abs(qRed(p[c]) - qRed(q[c])) + std::abs(qGreen(p[c]) - qGreen(q[c])) +
                   std::abs(qBlue(p[c]) - qBlue(q[c]));
            count += 3;
        }
    }
    return count ? sum / count / 255.0 : 1.0;
}

struct Mean {
    double r = 0, g = 0, b = 0;
    double Luma() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

Mean MeanOf(const QImage& image, const QRect& area) {
    Mean m;
    long long n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            m.r += qRed(p);
            m.g += qGreen(p);
            m.b += qBlue(p);
            ++n;
        }
    if (n) {
        m.r /= n;
        m.g /= n;
        m.b /= n;
    }
    return m;
}

// The frame's grey patches, inside their edges.
std::vector<Mean> GreyPatches(const QImage& image) {
    std::vector<Mean> means;
    for (const FilmGreyPatch& patch : FilmGreyPatches(image.width(), image.height())) {
        const QRect inner = patch.area.adjusted(patch.area.width() / 4, patch.area.height() / 4,
                                                -patch.area.width() / 4, -patch.area.height() / 4);
        means.push_back(MeanOf(image, inner));
    }
    return means;
}

// The mean of each row of the landscape's sky (frame 0): its upper part,
// left of the sun.
std::vector<Mean> SkyRows(const QImage& image) {
    const QRect frame = FilmFrameArea(image.width(), image.height());
    const int left = frame.left() + frame.width() / 10, right = frame.left() + frame.width() / 2;
    const int top = frame.top() + frame.height() / 50,
              bottom = frame.top() + frame.height() * 2 / 5;
    std::vector<Mean> rows;
    for (int y = top; y <= bottom; ++y)
        rows.push_back(MeanOf(image, QRect(QPoint(left, y), QPoint(right, y))));
    return rows;
}

// The largest jump of the sky's mean level from one row to the next.
double LargestSkyJump(const QImage& image) {
    const std::vector<Mean> rows = SkyRows(image);
    double largest = 0;
    for (std::size_t y = 1; y < rows.size(); ++y) {
        auto level = [](const Mean& m) { return (m.r + m.g + m.b) / 3.0; };
        largest = std::max(largest, std::abs(level(rows[y]) - level(rows[y - 1])));
    }
    return largest;
}

// How far the sky's rows stray from the gradient through them: per channel,
// the root mean square of each row's mean less the mean of the 81 rows
// around it; the largest of the three. Soft bands a few dozen rows apart
// show here, where the jump from one row to the next is too small to.
double SkyBanding(const QImage& image) {
    const std::vector<Mean> rows = SkyRows(image);
    constexpr int kAround = 40;
    double largest = 0;
    for (double Mean::*channel : {&Mean::r, &Mean::g, &Mean::b}) {
        double squares = 0;
        int count = 0;
        for (int i = kAround; i + kAround < static_cast<int>(rows.size()); ++i) {
            double around = 0;
            for (int k = i - kAround; k <= i + kAround; ++k)
                around += rows[k].*channel;
            const double off = rows[i].*channel - around / (2 * kAround + 1);
            squares += off * off;
            ++count;
        }
        if (count)
            largest = std::max(largest, std::sqrt(squares / count));
    }
    return largest;
}

void Report(const std::string& line) {
    std::printf("[ measured ] %s\n", line.c_str());
}

class FilmWindowTest : public ScannerWindowTest<FilmDialog> {
protected:
    void Open(const char* profile) {
        VirtualScannerConfig config = *VirtualScannerProfileConfig(QString::fromLatin1(profile));
        config.frameInterval = std::chrono::milliseconds(0); // frames when asked for
        config.liveDrift = false; // the same place in every picture, to compare them
        scanner = VirtualScanner::Plug(config);
        dialog = std::make_unique<FilmDialog>();
        dialog->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(Renderer());
    }
    void Close() {
        dialog.reset();
        VirtualScanner::UnplugAll();
        scanner.reset();
        QCoreApplication::processEvents();
    }

    VideoRendererWindow* Renderer() const {
        const auto renderers = Item(IDC_LIVE_PICTURE)->findChildren<VideoRendererWindow*>();
        return renderers.size() == 1 ? renderers.front() : nullptr;
    }
    void Click(int id) { static_cast<QAbstractButton*>(Item(id))->click(); }

    // `count` more live frames through the window; the last as shown.
    QImage Frames(int count) {
        VirtualScannerProbe probe(*scanner);
        VideoRendererWindow* renderer = Renderer();
        for (int i = 0; i < count; ++i) {
            const int before = renderer->FramesPresented();
            EXPECT_TRUE(probe.RequestFrame());
            EXPECT_TRUE(WaitUntil([&] { return renderer->FramesPresented() > before; }));
        }
        return renderer->CurrentFrame().convertToFormat(QImage::Format_RGB32);
    }
    QByteArray Scan() {
        const std::size_t before = dialog->Images().size();
        Click(IDC_SCAN);
        EXPECT_TRUE(WaitUntil([&] { return dialog->Images().size() > before; }));
        return dialog->Images().empty() ? QByteArray() : dialog->Images().back().bytes;
    }
    void Page(int sliderId, Qt::Key key) {
        auto* slider = static_cast<QSlider*>(Item(sliderId));
        slider->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(slider, &release);
    }

    // The whole roll through the window under one film type.
    Seen Roll(const char* profile, int filmType) {
        Seen seen;
        Open(profile);
        if (!dialog)
            return seen;
        Click(filmType);
        for (int frame = 0; frame < FilmRollLength(); ++frame) {
            seen.previews.push_back(Frames(kSettleFrames));
            seen.stillBytes.push_back(Scan());
            seen.stills.push_back(Decode(seen.stillBytes.back()));
        }
        Close();
        return seen;
    }

    // The firmware's pictures, made once per film type.
    const Seen& Firmware(int filmType) {
        static std::map<int, Seen> made;
        auto it = made.find(filmType);
        if (it == made.end())
            it = made.emplace(filmType, Roll("default", filmType)).first;
        return it->second;
    }

    std::shared_ptr<VirtualScanner> scanner;
};

struct RollCase {
    const char* profile;
    int filmType;
    const char* filmName;
    double limit; // largest mean absolute difference from the firmware's
};

class FilmRollTest : public FilmWindowTest, public testing::WithParamInterface<RollCase> {};

TEST_P(FilmRollTest, EveryFrameMatchesTheFirmwaresPicture) {
    const RollCase& c = GetParam();
    const Seen& firmware = Firmware(c.filmType);
    const Seen seen = Roll(c.profile, c.filmType);
    ASSERT_EQ(seen.stills.size(), firmware.stills.size());
    for (std::size_t frame = 0; frame < seen.stills.size(); ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        ASSERT_FALSE(seen.stills[frame].isNull());
        ASSERT_FALSE(seen.previews[frame].isNull());
        EXPECT_EQ(seen.stills[frame].size(), firmware.stills[frame].size());
        const double preview = FrameDifference(seen.previews[frame], firmware.previews[frame]);
        const double still = FrameDifference(seen.stills[frame], firmware.stills[frame]);
        Report(std::string(c.profile) + " " + c.filmName + " frame " + std::to_string(frame) +
               ": preview " + std::to_string(preview) + ", still " + std::to_string(still));
        EXPECT_LT(preview, c.limit);
        EXPECT_LT(still, c.limit);
        if (c.filmType == IDC_FILM_SLIDE)
            continue;
        // The scene's greys stay neutral (as neutral as the firmware's).
        const auto greys = GreyPatches(seen.stills[frame]);
        const auto firmwareGreys = GreyPatches(firmware.stills[frame]);
        auto spreads = [](const std::vector<Mean>& patches) {
            std::string text;
            for (const Mean& m : patches) {
                text.push_back(' ');
                text.append(std::to_string(
                    std::lround(std::max({m.r, m.g, m.b}) - std::min({m.r, m.g, m.b}))));
            }
            return text;
        };
        Report(std::string(c.profile) + " " + c.filmName + " frame " + std::to_string(frame) +
               ": grey patches' spread of R, G, B in the still (levels):" + spreads(greys) +
               "; firmware's:" + spreads(firmwareGreys));
        for (std::size_t i = 0; i < greys.size(); ++i) {
            const Mean& m = greys[i];
            const double spread = std::max({m.r, m.g, m.b}) - std::min({m.r, m.g, m.b});
            const Mean& f = firmwareGreys[i];
            const double firmwareSpread = std::max({f.r, f.g, f.b}) - std::min({f.r, f.g, f.b});
            // A few levels: up to six and a fraction (the smoothing's pull
            // towards the wider neighbourhood moves a patch's channel means
            // by parts of a level).
            EXPECT_LE(spread, std::max(6.5, firmwareSpread + 3.0)) << "grey patch " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, FilmRollTest,
    testing::Values(RollCase{"no-roll", IDC_FILM_NEGATIVE, "Negative", 0.04},
                    RollCase{"no-roll", IDC_FILM_BLACK_WHITE, "B&W", 0.04},
                    RollCase{"no-roll-inverting", IDC_FILM_NEGATIVE, "Negative", 0.04},
                    RollCase{"no-roll-inverting", IDC_FILM_BLACK_WHITE, "B&W", 0.04},
                    // Slide over a firmware that inverts: its positive no longer
                    // tells the film's mask or the frame's span of densities, so the
                    // film is taken back with a clear base and a usual span; the
                    // over-exposed frame, whose span is the longest, is furthest off.
                    RollCase{"no-roll-inverting", IDC_FILM_SLIDE, "Slide", 0.08}),
    [](const auto& info) {
        std::string name = std::string(info.param.profile) + info.param.filmName;
        std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
        return name;
    });

TEST_F(FilmWindowTest, SlideOnNoRollHandsTheDevicesStillOnByteForByte) {
    Open("no-roll");
    Click(IDC_FILM_SLIDE);
    VirtualScannerProbe probe(*scanner);
    for (int frame = 0; frame < 2; ++frame) {
        PictureSettings settings;
        settings.brightness = probe.PropertyValue(0, VideoProcAmp_Brightness);
        settings.contrast = probe.PropertyValue(0, VideoProcAmp_Contrast);
        settings.saturation = probe.PropertyValue(0, VideoProcAmp_Saturation);
        settings.gamma = probe.PropertyValue(0, VideoProcAmp_Gamma);
        settings.red = probe.PropertyValue(1, CameraControl_Pan);
        settings.blue = probe.PropertyValue(1, CameraControl_Tilt);
        settings.green = probe.PropertyValue(1, CameraControl_Zoom);
        settings.filmType = 0;
        // The Slide preset reached the device itself.
        EXPECT_EQ(settings.brightness, 15);
        EXPECT_EQ(settings.red, 128);
        const QImage expected = RenderFilmRoll(probe.FilmFrame(), QSize(2592, 1944), settings);
        const QByteArray still = Scan();
        EXPECT_TRUE(still == EncodeJpeg(expected, 92)) << "frame " << frame;
    }
}

TEST_F(FilmWindowTest, SlidersMoveThePositiveAsWithTheFirmware) {
    // Each slider paged up and down under Negative: what it does to the
    // positive's frame, measured the way its name says.
    struct Slider {
        int id;
        const char* name;
        std::function<double(const QImage&)> measure;
    };
    auto area = [](const QImage& image) { return FilmFrameArea(image.width(), image.height()); };
    auto channel = [&](int which) {
        return [&, which](const QImage& image) {
            const Mean m = MeanOf(image, area(image));
            const double c[3] = {m.r, m.g, m.b};
            return (c[which] - (c[0] + c[1] + c[2] - c[which]) / 2.0) / 255.0;
        };
    };
    const Slider sliders[] = {
        {IDC_SLIDER_SATURATION, "Saturation",
         [&](const QImage& image) {
             const QRect a = area(image);
             double sum = 0;
             long long n = 0;
             for (int y = a.top(); y <= a.bottom(); y += 4)
                 for (int x = a.left(); x <= a.right(); x += 4) {
                     const QRgb p = image.pixel(x, y);
                     sum += std::max({qRed(p), qGreen(p), qBlue(p)}) -
                            std::min({qRed(p), qGreen(p), qBlue(p)});
                     ++n;
                 }
             return sum / n / 255.0;
         }},
        {IDC_SLIDER_BRIGHTNESS, "Brightness",
         [&](const QImage& image) { return MeanOf(image, area(image)).Luma() / 255.0; }},
        {IDC_SLIDER_CONTRAST, "Contrast",
         [&](const QImage& image) {
             const QRect a = area(image);
             double sum = 0, squares = 0;
             long long n = 0;
             for (int y = a.top(); y <= a.bottom(); y += 4)
                 for (int x = a.left(); x <= a.right(); x += 4) {
                     const double v = qGray(image.pixel(x, y)) / 255.0;
                     sum += v;
                     squares += v * v;
                     ++n;
                 }
             return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
         }},
        {IDC_SLIDER_RED, "Red", channel(0)},
        {IDC_SLIDER_GREEN, "Green", channel(1)},
        {IDC_SLIDER_BLUE, "Blue", channel(2)},
    };
    // Changes of each measure by profile: page up, then page down from the preset.
    std::map<std::string, std::vector<double>> changes;
    for (const char* profile : {"default", "no-roll"}) {
        Open(profile);
        Click(IDC_FILM_NEGATIVE);
        const QImage start = Frames(kSettleFrames);
        for (const Slider& s : sliders) {
            const double before = s.measure(start);
            Page(s.id, Qt::Key_PageUp);
            const double up = s.measure(Frames(2)) - before;
            Page(s.id, Qt::Key_PageDown);
            Page(s.id, Qt::Key_PageDown);
            const double down = s.measure(Frames(2)) - before;
            Page(s.id, Qt::Key_PageUp);
            changes[profile].push_back(up);
            changes[profile].push_back(down);
        }
        Close();
    }
    for (std::size_t i = 0; i < std::size(sliders); ++i) {
        for (int direction = 0; direction < 2; ++direction) {
            const double firmware = changes["default"][i * 2 + direction];
            const double software = changes["no-roll"][i * 2 + direction];
            Report(std::string(sliders[i].name) + (direction ? " page down" : " page up") +
                   ": firmware " + std::to_string(firmware) + ", no-roll " +
                   std::to_string(software));
            SCOPED_TRACE(testing::Message() << sliders[i].name << (direction ? " down" : " up"));
            EXPECT_GT(std::abs(firmware), 0.002); // the slider does something
            EXPECT_GT(software * firmware, 0.0) << "the same way";
            EXPECT_NEAR(software, firmware, std::max(0.35 * std::abs(firmware), 0.006))
                << "about as much";
        }
    }
}

TEST_F(FilmWindowTest, GradientsStaySmoothAndExposuresKeepTheirOrder) {
    const Seen& firmware = Firmware(IDC_FILM_NEGATIVE);
    const Seen seen = Roll("no-roll", IDC_FILM_NEGATIVE);
    ASSERT_EQ(seen.stills.size(), static_cast<std::size_t>(FilmRollLength()));
    // The landscape's sky: no band steeper than twice the firmware's.
    // Banding (SkyBanding): the firmware's own JPEG leaves a little; the
    // still and the live picture no more than a quarter more of it.
    for (const auto& [what, ours, theirs] :
         {std::tuple{"still", seen.stills[0], firmware.stills[0]},
          std::tuple{"preview", seen.previews[0], firmware.previews[0]}}) {
        const double jump = LargestSkyJump(ours), firmwareJump = LargestSkyJump(theirs);
        Report(std::string("sky's largest row-to-row jump, ") + what + ": no-roll " +
               std::to_string(jump) + ", firmware " + std::to_string(firmwareJump));
        EXPECT_LE(jump, 2.0 * std::max(firmwareJump, 1.0)) << what;
        const double banding = SkyBanding(ours), firmwareBanding = SkyBanding(theirs);
        Report(std::string("sky's banding, ") + what + ": no-roll " + std::to_string(banding) +
               ", firmware " + std::to_string(firmwareBanding));
        EXPECT_LE(banding, 1.25 * std::max(firmwareBanding, 0.5)) << what;
    }
    // Frame 2 is two stops under, frame 3 one and a half over, frame 0 right:
    // their mid grey keeps that order, as the firmware's does.
    auto midGrey = [](const QImage& image) { return GreyPatches(image)[2].Luma(); };
    for (const Seen* s : {&firmware, &seen}) {
        const double under = midGrey(s->stills[2]), normal = midGrey(s->stills[0]),
                     over = midGrey(s->stills[3]);
        Report(std::string(s == &seen ? "no-roll" : "firmware") + " mid grey under " +
               std::to_string(under) + ", normal " + std::to_string(normal) + ", over " +
               std::to_string(over));
        EXPECT_LT(under, normal);
        EXPECT_LT(normal, over);
    }
}

} // namespace
