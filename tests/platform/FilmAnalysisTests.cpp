// The film analysis on a strip made outside the project's own film model:
// where the base comes from, raw film told from a firmware's positive.

#include "platform/devices/virtual/VirtualPicture.h"
#include "platform/devices/virtual/VirtualScene.h"
#include "platform/imaging/FilmProcessor.h"
#include "platform/imaging/FilmInternal.h"
#include "platform/imaging/FilmStill.h"
#include "platform/imaging/Jpeg.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

// A strip as a scanner sees it, from a film model of its own (not the virtual
// scanner's): an orange base reading 243/170/131, a density curve of slope
// 0.6 on a gamma-encoding sensor, grain, sprocket holes and an empty holder
// letting the full light through. The frame holds a row of neutral greys
// (levels kStripGreys) on a mid-grey ground.
constexpr int kStripGreys[] = {20, 64, 128, 192, 240};

QImage OutsideFilmStrip(QSize size) {
    const double base[3] = {243, 170, 131};
    auto film = [&](int channel, int level) {
        const double light = std::pow(level / 255.0, 2.2);
        // Density over the base rises with the logarithm of the exposure.
        const double density = 0.6 * std::log10(1.0 + light * 30.0);
        return base[channel] * std::pow(10.0, -density / 2.2);
    };
    QImage strip(size, QImage::Format_RGB32);
    const int w = size.width(), h = size.height();
    const QRect frame(w / 8, h / 6, w * 3 / 4, h * 2 / 3);
    std::uint32_t seed = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int scene = -1; // unexposed film
            if (frame.contains(x, y)) {
                scene = 118;
                const int row = frame.top() + frame.height() / 3;
                if (y >= row && y < row + frame.height() / 3) {
                    const int index = (x - frame.left()) * 5 / frame.width();
                    scene = kStripGreys[std::clamp(index, 0, 4)];
                }
            }
            seed = seed * 1664525u + 1013904223u;
            const double grain = static_cast<int>(seed >> 29) - 3.5;
            int rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = std::clamp(static_cast<int>(std::lround(
                                        (scene < 0 ? base[c] : film(c, scene)) + grain)),
                                    0, 255);
            strip.setPixel(x, y, qRgb(rgb[0], rgb[1], rgb[2]));
        }
    QPainter painter(&strip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255));
    painter.drawRect(0, 0, w, h / 40);          // the holder, empty
    painter.drawRect(0, h - h / 40, w, h / 40);
    for (int x = w / 50; x < w; x += w / 12) { // the perforations
        painter.drawRect(x, h / 20, w / 25, h / 20);
        painter.drawRect(x, h - h / 20 - h / 20, w / 25, h / 20);
    }
    return strip;
}

QRect StripGreyPatch(QSize size, int index) {
    const int w = size.width(), h = size.height();
    const QRect frame(w / 8, h / 6, w * 3 / 4, h * 2 / 3);
    const int pw = frame.width() / 5;
    return QRect(frame.left() + index * pw + pw / 4, frame.top() + frame.height() / 3 + frame.height() / 12,
                 pw / 2, frame.height() / 6);
}

} // namespace

TEST(FilmProcessor, BaseComesFromTheRebateNeverFromHolesOrHolder) {
    const QSize size(640, 480);
    QImage strip = OutsideFilmStrip(size);
    const FilmAnalysis analysis = AnalyseFilm(strip);
    ASSERT_TRUE(analysis.base);
    // The unexposed film, up to its grain, not the 255 of the holes.
    EXPECT_NEAR((*analysis.base)[0], 243.0, 3.0);
    EXPECT_NEAR((*analysis.base)[1], 170.0, 3.0);
    EXPECT_NEAR((*analysis.base)[2], 131.0, 3.0);
    ASSERT_TRUE(analysis.source);
    EXPECT_EQ(*analysis.source, FilmSource::Film);
    // The frame found is the frame drawn, give or take a few samples.
    EXPECT_NEAR(analysis.frame.top, size.height() / 6, 6);
    EXPECT_NEAR(analysis.frame.bottom, size.height() / 6 + size.height() * 2 / 3, 6);

    ProcessFilmPicture(strip, FilmMode::Negative);
    // The scene's greys come out neutral, in order, the darkest near black.
    int previous = -1;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kStripGreys[i]);
        const QRect patch = StripGreyPatch(size, i);
        long long sum[3] = {0, 0, 0}, n = 0;
        for (int y = patch.top(); y <= patch.bottom(); ++y)
            for (int x = patch.left(); x <= patch.right(); ++x) {
                const QRgb p = strip.pixel(x, y);
                sum[0] += qRed(p);
                sum[1] += qGreen(p);
                sum[2] += qBlue(p);
                ++n;
            }
        const int r = static_cast<int>(sum[0] / n), g = static_cast<int>(sum[1] / n),
                  b = static_cast<int>(sum[2] / n);
        // Neutral within a few levels, the lightest grey too: it is the
        // film's densest tone, where the grain is a larger share of the level
        // in blue than in red, and would tint it if it set the levels.
        EXPECT_LE(std::max({r, g, b}) - std::min({r, g, b}), 6) << r << " " << g << " " << b;
        EXPECT_GT(g, previous);
        previous = g;
        if (i == 0) {
            EXPECT_LT(g, 40);
        }
    }
}

TEST(FilmProcessor, PicturesTellRawFilmFromAFirmwaresPositive) {
    // The virtual scanner's strip as the sensor sees it and as its firmware
    // inverts it, whole and cut down to the frame alone.
    const QSize size(640, 480);
    PictureSettings firmware;
    firmware.filmType = 1;
    PictureSettings raw;
    raw.filmType = 0;
    const QRect frame = FilmFrameArea(size.width(), size.height());
    struct Case {
        const char* what;
        QImage picture;
        std::optional<FilmSource> expected;
    };
    const Case cases[] = {
        {"raw film", RenderFilmRoll(0, size, raw), FilmSource::Film},
        {"raw film, under-exposed", RenderFilmRoll(2, size, raw), FilmSource::Film},
        {"the firmware's positive", RenderFilmRoll(0, size, firmware), FilmSource::Positive},
        {"the firmware's positive, over-exposed", RenderFilmRoll(3, size, firmware),
         FilmSource::Positive},
        {"raw film, the frame alone: its orange mask", RenderFilmRoll(1, size, raw).copy(frame),
         FilmSource::Film},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AnalyseFilm(c.picture).source, c.expected);
    }
    // A positive cut down to its frame is never taken for raw film.
    EXPECT_NE(AnalyseFilm(RenderFilmRoll(1, size, firmware).copy(frame)).source,
              std::optional<FilmSource>(FilmSource::Film));
}

TEST(FilmProcessor, FirmwaresPositiveIsTakenBackWithTheSpanItWasGiven) {
    // The virtual firmware's positives of a good and an under-exposed frame:
    // the frame lies inside the black of the unexposed film, and the span of
    // densities undone is the one the firmware inverted with (it gives a thin
    // frame the least span, so its brightest tones stay short of white).
    const QSize size(1280, 960);
    PictureSettings firmware;
    firmware.filmType = 1;
    const QRect window = FilmFrameArea(size.width(), size.height());
    const std::array<float, 3> base = {static_cast<float>(FilmBaseLevel(0)),
                                       static_cast<float>(FilmBaseLevel(1)),
                                       static_cast<float>(FilmBaseLevel(2))};
    for (int frame : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const QImage positive = RenderFilmRoll(frame, size, firmware);
        const FilmAnalysis analysis = AnalyseFilm(positive);
        ASSERT_EQ(analysis.source, std::optional<FilmSource>(FilmSource::Positive));
        EXPECT_FALSE(analysis.base);
        // Within a few sampling steps of the frame's edges, inside them.
        EXPECT_NEAR(analysis.frame.left, window.left(), 12);
        EXPECT_NEAR(analysis.frame.right, window.right() + 1, 12);
        EXPECT_NEAR(analysis.frame.top, window.top(), 12);
        EXPECT_NEAR(analysis.frame.bottom, window.bottom() + 1, 12);
        EXPECT_GE(analysis.frame.left, window.left());
        EXPECT_LE(analysis.frame.right, window.right() + 1);

        const QImage film = DrawFilmRollFrame(frame, size.width(), size.height());
        const FilmLevels used = MeasureFilmLevels(
            base, film.constBits(), film.width(), film.height(), film.bytesPerLine(),
            {window.left(), window.top(), window.right() + 1, window.bottom() + 1});
        const FilmLevels undone =
            FirmwareFilmLevels(positive.constBits(), positive.width(), positive.height(),
                               positive.bytesPerLine(), analysis.frame, true);
        double usedSpan = 0, undoneSpan = 0;
        for (int c = 0; c < 3; ++c) {
            usedSpan += std::log(used.base[c] / used.dense[c]) / 3.0;
            undoneSpan += std::log(undone.base[c] / undone.dense[c]) / 3.0;
        }
        EXPECT_NEAR(undoneSpan, usedSpan, 0.05);
    }
}


TEST(FilmAnalysis, PercentilesLeaveEachBlocksSpeckOutWhereverTheRowsEnd) {
    // A flat film of known levels with a speck on every third pixel of every
    // third row: whatever 3 x 3 block is sampled holds exactly one, and its
    // mean without the lightest and the darkest pixel is the film's level,
    // bright specks or dark. The same when the rows arrive in pieces.
    struct Speck {
        const char* name;
        int level;
    };
    for (const Speck& speck : {Speck{"bright", 255}, Speck{"dark", 0}}) {
        SCOPED_TRACE(speck.name);
        const int w = 203, h = 151;
        QImage film(w, h, QImage::Format_RGB32);
        film.fill(qRgb(200, 121, 43));
        for (int y = 1; y < h; y += 3)
            for (int x = 2; x < w; x += 3)
                film.setPixel(x, y, qRgb(speck.level, speck.level, speck.level));
        const film_internal::Picture picture{film.constBits(), w, h, film.bytesPerLine()};
        for (const FilmRect& area : {FilmRect{0, 0, w, h}, FilmRect{5, 7, 180, 140}}) {
            for (const bool fromTop : {true, false}) {
                const std::array<float, 3> whole =
                    film_internal::AreaPercentile(picture, area, fromTop);
                EXPECT_EQ(whole, (std::array<float, 3>{200.0f, 121.0f, 43.0f}));
                film_internal::AreaSampler pieces(area);
                for (int rows = 0; rows <= h; rows += 17)
                    pieces.Add(picture, rows);
                pieces.Add(picture, h);
                EXPECT_EQ(pieces.Percentile(fromTop), whole);
            }
        }
    }
}
