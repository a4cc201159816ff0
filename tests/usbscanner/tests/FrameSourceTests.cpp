// The pictures the emulated device sends, decoded: the controls it was told
// act on them the way the scanner's would.

#include "DeviceDescription.h"
#include "FrameSource.h"
#include "UvcFunction.h"

#include "platform/devices/virtual/VirtualScene.h"
#include "platform/imaging/Jpeg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

struct Means {
    double r = 0, g = 0, b = 0;
    double Luma() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

Means MeanOf(const QImage& picture, const QRect& area);

// The middle of the picture (the film, away from the strip's holes).
Means MeanOf(const QImage& picture) {
    return MeanOf(picture, QRect(picture.width() / 4, picture.height() / 4, picture.width() / 2,
                                 picture.height() / 2));
}

Means MeanOf(const QImage& picture, const QRect& area) {
    Means m;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QRgb p = picture.pixel(x, y);
            m.r += qRed(p);
            m.g += qGreen(p);
            m.b += qBlue(p);
            ++n;
        }
    }
    m.r /= n;
    m.g /= n;
    m.b /= n;
    return m;
}

// Pearson correlation of two pictures' luma over the film's middle.
double LumaCorrelation(const QImage& a, const QImage& b) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int y = a.height() / 4; y < a.height() * 3 / 4; ++y) {
        for (int x = a.width() / 4; x < a.width() * 3 / 4; ++x) {
            const double la = qGray(a.pixel(x, y));
            const double lb = qGray(b.pixel(x, y));
            sa += la;
            sb += lb;
            saa += la * la;
            sbb += lb * lb;
            sab += la * lb;
            ++n;
        }
    }
    const double cov = sab / n - (sa / n) * (sb / n);
    const double va = saa / n - (sa / n) * (sa / n);
    const double vb = sbb / n - (sb / n) * (sb / n);
    return cov / std::sqrt(va * vb);
}

QImage Picture(UvcFunction& f, FrameSource& source, int width, int height) {
    std::uint64_t generation = 0;
    const PictureSettings s = f.Settings(&generation);
    const auto jpeg = source.Frame(PixelFormat::Mjpeg, width, height, s, generation);
    return DecodeJpeg(jpeg->data(), jpeg->size());
}

SetupPacket SetCur(std::uint8_t unit, std::uint8_t selector, std::uint16_t length) {
    return {0x21, 0x01, static_cast<std::uint16_t>(selector << 8),
            static_cast<std::uint16_t>(unit << 8), length};
}

TEST(UsbScannerPictures, BrightnessAndRollVisiblyAct) {
    UvcFunction f(ScannerDescription());
    FrameSource source(85);
    const QImage standard = Picture(f, source, 320, 240);
    ASSERT_EQ(standard.size(), QSize(320, 240));

    ASSERT_FALSE(f.Handle(SetCur(2, 2, 2), {40, 0}).stall); // brightness +40
    const QImage brighter = Picture(f, source, 320, 240);
    EXPECT_GT(MeanOf(brighter).Luma(), MeanOf(standard).Luma() + 20);
    ASSERT_FALSE(f.Handle(SetCur(2, 2, 2), {0, 0}).stall);

    // Roll 0: the negative as it is, orange mask and all: the unexposed
    // base just above the frame lets through far more red than blue (0.86
    // against 0.48 of the light, about 1.3 times the level once gamma
    // encoded).
    ASSERT_FALSE(f.Handle(SetCur(1, 0x0F, 2), {0, 0}).stall);
    const QImage negative = Picture(f, source, 320, 240);
    const QRect frame = FilmFrameArea(320, 240);
    const Means base =
        MeanOf(negative, QRect(frame.left() + 8, frame.top() - 6, frame.width() - 16, 3));
    EXPECT_GT(base.r, 1.2 * base.b) << base.r << " " << base.g << " " << base.b;
    EXPECT_GT(base.g, 1.05 * base.b) << base.r << " " << base.g << " " << base.b;
    // Roll 1: the firmware's positive. Whatever the scene, light and dark
    // swap places: the two pictures' brightness runs opposite ways.
    ASSERT_FALSE(f.Handle(SetCur(1, 0x0F, 2), {1, 0}).stall);
    const QImage positive = Picture(f, source, 320, 240);
    EXPECT_LT(LumaCorrelation(negative, positive), -0.5);
}

TEST(UsbScannerPictures, ColourGainsMoveTheirChannels) {
    UvcFunction f(ScannerDescription());
    FrameSource source(85);
    const Means before = MeanOf(Picture(f, source, 320, 240));
    // Pan carries red, tilt blue: more red, less blue.
    ASSERT_FALSE(f.Handle(SetCur(1, 0x0D, 8), {200, 0, 0, 0, 60, 0, 0, 0}).stall);
    const Means after = MeanOf(Picture(f, source, 320, 240));
    EXPECT_GT(after.r, before.r + 10);
    EXPECT_LT(after.b, before.b - 10);
}

// Drawn ahead for one set of settings, a frame is the one those settings
// give; settings that come later are drawn instead.
TEST(UsbScannerPictures, FramesDrawnAheadAreThoseOfTheirSettings) {
    UvcFunction f(ScannerDescription());
    ASSERT_FALSE(f.Handle(SetCur(2, 2, 2), {30, 0}).stall);
    std::uint64_t first = 0;
    const PictureSettings brighter = f.Settings(&first);

    FrameSource ahead(85);
    ahead.Prepare({{PixelFormat::Mjpeg, 320, 240}, {PixelFormat::Yuyv, 64, 48}}, brighter, first);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(ahead.Has(PixelFormat::Mjpeg, 320, 240, first) &&
             ahead.Has(PixelFormat::Yuyv, 64, 48, first)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ahead.Has(PixelFormat::Mjpeg, 320, 240, first));

    FrameSource now(85);
    EXPECT_EQ(*ahead.Frame(PixelFormat::Mjpeg, 320, 240, brighter, first),
              *now.Frame(PixelFormat::Mjpeg, 320, 240, brighter, first));
    EXPECT_EQ(*ahead.Frame(PixelFormat::Yuyv, 64, 48, brighter, first),
              *now.Frame(PixelFormat::Yuyv, 64, 48, brighter, first));

    // Two requests in a row: the second one's settings are the ones drawn.
    ASSERT_FALSE(f.Handle(SetCur(2, 2, 2), {0, 0}).stall);
    std::uint64_t second = 0;
    const PictureSettings standard = f.Settings(&second);
    ahead.Prepare({{PixelFormat::Mjpeg, 160, 120}}, brighter, first);
    ahead.Prepare({{PixelFormat::Mjpeg, 160, 120}}, standard, second);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ahead.Has(PixelFormat::Mjpeg, 160, 120, second) &&
           std::chrono::steady_clock::now() < later)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ahead.Has(PixelFormat::Mjpeg, 160, 120, second));
    EXPECT_FALSE(ahead.Has(PixelFormat::Mjpeg, 160, 120, first));
    EXPECT_EQ(*ahead.Frame(PixelFormat::Mjpeg, 160, 120, standard, second),
              *now.Frame(PixelFormat::Mjpeg, 160, 120, standard, second));
}

TEST(UsbScannerPictures, YuyvOfPlainColours) {
    // BT.601 studio range: white 235/128/128, black 16/128/128,
    // red Y 82, Cb 90, Cr 240.
    struct Colour {
        QRgb rgb;
        std::uint8_t y, u, v;
    };
    for (const Colour& c : {Colour{qRgb(255, 255, 255), 235, 128, 128},
                            Colour{qRgb(0, 0, 0), 16, 128, 128},
                            Colour{qRgb(255, 0, 0), 82, 90, 240}}) {
        QImage plain(4, 2, QImage::Format_RGB32);
        plain.fill(c.rgb);
        const auto yuyv = ToYuyv(plain);
        ASSERT_EQ(yuyv.size(), 4u * 2 * 2);
        for (std::size_t i = 0; i < yuyv.size(); i += 4) {
            EXPECT_EQ(yuyv[i], c.y);
            EXPECT_EQ(yuyv[i + 1], c.u);
            EXPECT_EQ(yuyv[i + 2], c.y);
            EXPECT_EQ(yuyv[i + 3], c.v);
        }
    }
}

} // namespace
