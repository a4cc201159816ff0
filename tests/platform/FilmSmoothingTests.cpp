// The still's smoothing before the inversion: ramps stay monotone, edges
// sharp, and the wide and the plain path agree.

#include "platform/devices/virtual/VirtualPicture.h"
#include "platform/devices/virtual/VirtualScene.h"
#include "platform/imaging/FilmProcessor.h"
#include "platform/imaging/FilmSmoothing.h"
#include "platform/imaging/FilmStill.h"
#include "platform/imaging/Jpeg.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

TEST(FilmProcessor, SmoothedStillKeepsRampsMonotoneAndEdgesSharp) {
    // A negative's smooth ramp as an 8-bit JPEG hands it on: a level lower
    // every 12 rows, with the block coding's error of a level up or down in
    // every other 8-row block; beside it, on the right, a sharp edge between
    // two flat densities.
    const int w = 160, h = 192;
    QImage film(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int error = (y / 8) % 2 ? 1 : -1;
            const int ramp = 150 - y / 12 + error;
            const int level = x < 100 ? ramp : (y < h / 2 ? 60 : 90);
            film.setPixel(x, y, qRgb(level, level * 3 / 4, level / 2));
        }
    FilmLevels levels;
    levels.base = {200.0f, 150.0f, 100.0f};
    levels.dense = {20.0f, 15.0f, 10.0f};
    const FilmTables tables = FilmTables::Build(FilmMode::Negative, levels);
    QImage plain = film;
    tables.Apply(plain);
    QImage smoothed = film;
    tables.ApplySmoothed(smoothed, 2.0f);
    // The ramp (away from the picture's edges), four rows at a time (the
    // dither's period): the positive only grows downwards once smoothed,
    // while the plain tables step back.
    auto reversals = [&](const QImage& image) {
        int count = 0;
        double previous = -1;
        for (int y = 8; y + 4 <= h - 8; y += 4) {
            double sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int x = 20; x < 80; ++x)
                    sum += qGreen(image.pixel(x, y + dy));
            const double mean = sum / 240;
            if (previous >= 0 && mean < previous - 0.25)
                ++count;
            previous = mean;
        }
        return count;
    };
    EXPECT_GT(reversals(plain), 0);
    EXPECT_EQ(reversals(smoothed), 0);
    // The edge, and the pixels next to it, are the plain tables' levels.
    for (int y : {h / 2 - 2, h / 2 - 1, h / 2, h / 2 + 1})
        for (int x : {120, 140})
            EXPECT_EQ(smoothed.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
}

TEST(FilmProcessor, SmoothedStillBridgesStepsFarApart) {
    // A dense channel's gentle ramp (the blue of a sky): a level lower only
    // every 48 rows, beside a strip of the film's clear rebate on the left.
    // The plain tables make treads of it, each a band; once smoothed, the
    // positive follows the straight line through the ramp, right up to the
    // rebate as well as in the open: a square of 15 pixels could not bridge
    // steps so far apart, one of 64 that took in the rebate would not.
    const int w = 240, h = 320, rebate = 24;
    QImage film(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const int level = 60 - y / 48;
        for (int x = 0; x < w; ++x)
            film.setPixel(x, y,
                          x < rebate ? qRgb(200, 150, 100) : qRgb(level, level * 3 / 4, level / 2));
    }
    FilmLevels levels;
    levels.base = {200.0f, 150.0f, 100.0f};
    levels.dense = {20.0f, 15.0f, 10.0f};
    const FilmTables tables = FilmTables::Build(FilmMode::Negative, levels);
    QImage plain = film, smoothed = film;
    tables.Apply(plain);
    tables.ApplySmoothed(smoothed, 2.0f);
    // The red channel (which steps with the level) over columns [from, to),
    // four rows at a time (the dither's period), away from the picture's top
    // and bottom: the largest distance from the least-squares line.
    auto offLine = [&](const QImage& image, int from, int to) {
        std::vector<double> ys, means;
        for (int y = 40; y + 4 <= h - 40; y += 4) {
            double sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int x = from; x < to; ++x)
                    sum += qRed(image.pixel(x, y + dy));
            ys.push_back(y + 1.5);
            means.push_back(sum / (4.0 * (to - from)));
        }
        const double n = static_cast<double>(ys.size());
        double sy = 0, sm = 0, syy = 0, sym = 0;
        for (std::size_t i = 0; i < ys.size(); ++i) {
            sy += ys[i];
            sm += means[i];
            syy += ys[i] * ys[i];
            sym += ys[i] * means[i];
        }
        const double slope = (n * sym - sy * sm) / (n * syy - sy * sy);
        const double offset = (sm - slope * sy) / n;
        double largest = 0;
        for (std::size_t i = 0; i < ys.size(); ++i)
            largest = std::max(largest, std::abs(means[i] - (offset + slope * ys[i])));
        return largest;
    };
    // In the open, and beside the rebate (past the pixels its small square
    // reaches into, which are kept as they are).
    for (const auto& [where, from, to] :
         {std::tuple{"in the open", 110, w - 40},
          std::tuple{"beside the rebate", rebate + 8, rebate + 32}}) {
        SCOPED_TRACE(where);
        const double treads = offLine(plain, from, to), off = offLine(smoothed, from, to);
        EXPECT_GT(treads, 1.0); // the steps show in the plain positive
        EXPECT_LT(off, 0.5 * treads) << "treads " << treads << ", smoothed " << off;
    }
}

TEST(FilmProcessor, StillSmoothingIsTheSameOnTheWideAndThePlainPath) {
    // Widths around the row's pieces (512 bytes), the wide loop's 32 bytes
    // and the coarse means' 64 pixels, so that every remainder is met;
    // heights with and without rows the coarse means fit around; a grained
    // ramp with an edge, so that some bytes move and some are kept.
    AllowWideFilmTables(true);
    if (!WideFilmTablesInUse())
        GTEST_SKIP() << "no AVX-512 on this processor: one path only";
    for (const auto& [w, h] : {std::pair{15, 37},
                               {16, 37},
                               {23, 37},
                               {142, 37},
                               {62, 90},
                               {63, 90},
                               {64, 90},
                               {71, 90},
                               {143, 90},
                               {150, 64},
                               {661, 90}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const std::ptrdiff_t stride = w * 4 + 8;
        std::vector<std::uint8_t> film(stride * h);
        std::uint32_t noise = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    noise = noise * 1664525u + 1013904223u;
                    const int grain = static_cast<int>(noise >> 30); // 0..3
                    const int level = (x < w * 2 / 3 ? 90 + (x + 2 * y) / 7 : 200) + grain + c;
                    film[y * stride + x * 4 + c] = static_cast<std::uint8_t>(level);
                }
        std::vector<std::uint8_t> wide = film, plain = film;
        AllowWideFilmTables(true);
        SmoothFlatFilm(wide.data(), w, h, stride, 2.0f);
        AllowWideFilmTables(false);
        SmoothFlatFilm(plain.data(), w, h, stride, 2.0f);
        AllowWideFilmTables(true);
        ASSERT_EQ(wide, plain);
        int moved = 0;
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * 4; ++i) {
                const int before = film[y * stride + i], after = plain[y * stride + i];
                moved += before != after;
                // A level moves only where it lies within the threshold of
                // its neighbourhood's rounded mean, and by a level more at
                // most (the larger neighbourhood's pull); X bytes never.
                ASSERT_LE(std::abs(after - before), i % 4 == 3 ? 0 : 3) << i << "," << y;
            }
        if (w > 20) { // narrower, every square meets the edge
            EXPECT_GT(moved, 0);
        }
    }
}

TEST(FilmProcessor, RowsHandedInPiecesGiveTheWholePicturesBytes) {
    // A grained ramp with an edge, as above, smoothed and taken through the
    // tables as rows arrive a few at a time (a JPEG being decoded): the same
    // bytes as the whole picture at once, and a row said to be final no
    // longer changes.
    const int w = 90, h = 101;
    const std::ptrdiff_t stride = w * 4 + 12;
    std::vector<std::uint8_t> film(stride * h);
    std::uint32_t noise = 777;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const int level =
                    (x < 60 ? 80 + (x + 3 * y) / 9 : 190) + static_cast<int>(noise >> 30);
                film[y * stride + x * 4 + c] = static_cast<std::uint8_t>(c == 3 ? 255 : level);
            }
    FilmLevels levels;
    levels.base = {200.0f, 170.0f, 140.0f};
    levels.dense = {30.0f, 25.0f, 20.0f};
    const FilmTables tables = FilmTables::Build(FilmMode::Negative, levels);
    for (const float threshold : {0.0f, 2.0f})
        for (const FilmTables* used : {&tables, static_cast<const FilmTables*>(nullptr)}) {
            std::vector<std::uint8_t> whole = film;
            if (used && threshold > 0)
                used->ApplySmoothed(whole.data(), w, h, stride, threshold);
            else if (used)
                used->Apply(whole.data(), w, h, stride);
            else
                SmoothFlatFilm(whole.data(), w, h, stride, threshold);
            for (const int piece : {1, 5, 16, 100}) {
                SCOPED_TRACE(testing::Message() << "threshold " << threshold << ", tables "
                                                << (used != nullptr) << ", rows " << piece);
                std::vector<std::uint8_t> rows(film.size(), 0);
                FilmRowPipeline pipeline(used, rows.data(), w, h, stride, threshold);
                int final = 0;
                for (int available = 0; available < h;) {
                    const int next = std::min(h, available + piece);
                    std::memcpy(rows.data() + available * stride, film.data() + available * stride,
                                static_cast<std::size_t>(next - available) * stride);
                    available = next;
                    pipeline.Advance(available);
                    ASSERT_GE(pipeline.FinalRows(), final);
                    final = pipeline.FinalRows();
                    ASSERT_LE(final, available);
                    for (int y = 0; y < final; ++y)
                        ASSERT_EQ(std::memcmp(rows.data() + y * stride, whole.data() + y * stride,
                                              static_cast<std::size_t>(w) * 4),
                                  0)
                            << "row " << y;
                }
                EXPECT_EQ(final, h);
            }
        }
}
