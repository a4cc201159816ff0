#include "platform/devices/virtual/VirtualPicture.h"
#include "platform/devices/virtual/VirtualScene.h"
#include "platform/imaging/FilmProcessor.h"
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

// A test chart: patches of known positive colours, 4 x 4 of them.
constexpr int kPatch = 40;
constexpr int kColumns = 4;
constexpr int kRows = 4;

enum PatchName {
    White,
    Grey75,
    Grey50,
    Grey25,
    Black,
    Red,
    Green,
    Blue,
    Cyan,
    Magenta,
    Yellow,
    Skin,
    Sky,
    Foliage,
    Grey18, // the photographer's grey card (18 % reflectance)
    Brown,
    kPatchCount
};

const QRgb kPositive[kPatchCount] = {
    qRgb(255, 255, 255), qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(64, 64, 64),
    qRgb(0, 0, 0),       qRgb(200, 30, 30),   qRgb(30, 180, 40),   qRgb(30, 40, 200),
    qRgb(40, 190, 200),  qRgb(190, 40, 180),  qRgb(220, 210, 40),  qRgb(225, 170, 140),
    qRgb(110, 160, 220), qRgb(60, 110, 40),   qRgb(118, 118, 118), qRgb(120, 75, 40),
};

QRect PatchRect(int index) {
    return QRect((index % kColumns) * kPatch, (index / kColumns) * kPatch, kPatch, kPatch);
}

// A film model: one channel's positive level (0..255) to the level the
// scanner's sensor reads through the negative.
using FilmModel = std::function<int(int channel, int positive)>;

// Transmission falls linearly with the positive tone, from the orange base.
int LinearFilm(int channel, int positive) {
    const double base[3] = {235, 150, 90};
    return static_cast<int>(std::lround(base[channel] * (1.0 - 0.85 * positive / 255.0)));
}

// Density grows with the logarithm of the exposure (above a fog level), each
// dye layer with its own contrast, under an orange mask; the sensor encodes
// the transmitted light with gamma 2.2. The scanner exposes so that even the
// blue under the mask keeps enough levels to tell the tones apart.
int DensityFilm(int channel, int positive) {
    const double mask[3] = {0.85, 0.55, 0.35};
    const double contrast[3] = {0.6, 0.65, 0.7};
    const double fog = 0.02;
    const double exposure = std::pow(positive / 255.0, 2.2);
    const double transmission =
        mask[channel] * std::pow((exposure + fog) / fog, -contrast[channel]);
    return static_cast<int>(std::lround(255.0 * std::pow(transmission, 1.0 / 2.2)));
}

QRgb PrintNegative(QRgb positive, const FilmModel& film) {
    return qRgb(film(0, qRed(positive)), film(1, qGreen(positive)), film(2, qBlue(positive)));
}

QImage NegativeChart(const FilmModel& film) {
    QImage chart(kColumns * kPatch, kRows * kPatch, QImage::Format_RGB32);
    QPainter painter(&chart);
    for (int i = 0; i < kPatchCount; ++i)
        painter.fillRect(PatchRect(i), QColor(PrintNegative(kPositive[i], film)));
    return chart;
}

struct Rgb {
    int r, g, b;
    int Spread() const { return std::max({r, g, b}) - std::min({r, g, b}); }
};

// Mean of the patch's inner half (away from JPEG edge ringing).
Rgb PatchMean(const QImage& image, int index) {
    const QRect inner = PatchRect(index).adjusted(kPatch / 4, kPatch / 4, -kPatch / 4, -kPatch / 4);
    long long r = 0, g = 0, b = 0, n = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    return {int(r / n), int(g / n), int(b / n)};
}

const std::uint8_t* Bytes(const QByteArray& a) {
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

struct FilmCase {
    const char* name;
    FilmModel film;
    bool holderEdge; // the chart framed by the scanner holder's black edge
};

const std::vector<FilmCase>& FilmCases() {
    static const std::vector<FilmCase> cases = {
        {"linear film", LinearFilm, false},
        {"density film", DensityFilm, false},
        {"density film in the holder", DensityFilm, true},
    };
    return cases;
}

QImage ScannedChart(const FilmCase& c) {
    QImage chart = NegativeChart(c.film);
    if (c.holderEdge) {
        // The holder blocks the light: black bands of 4 px on every side.
        QPainter painter(&chart);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        const int w = chart.width(), h = chart.height();
        painter.drawRect(0, 0, w, 4);
        painter.drawRect(0, h - 4, w, 4);
        painter.drawRect(0, 0, 4, h);
        painter.drawRect(w - 4, 0, 4, h);
    }
    return chart;
}

// What a processed chart must show, whatever the film: neutral greys in
// order, black and white within `endMargin` of the ends, the primaries in
// their own channel.
void ExpectPositiveChart(const QImage& positive, int greyTolerance, int endMargin) {
    for (PatchName grey : {Grey75, Grey50, Grey25, Grey18}) {
        SCOPED_TRACE(testing::Message() << "grey patch " << grey);
        EXPECT_LE(PatchMean(positive, grey).Spread(), greyTolerance);
    }
    const Rgb white = PatchMean(positive, White), black = PatchMean(positive, Black);
    EXPECT_GE(std::min({white.r, white.g, white.b}), 255 - endMargin);
    EXPECT_LE(std::max({black.r, black.g, black.b}), endMargin);
    EXPECT_GT(PatchMean(positive, Grey75).g, PatchMean(positive, Grey50).g);
    EXPECT_GT(PatchMean(positive, Grey50).g, PatchMean(positive, Grey25).g);
    EXPECT_GT(PatchMean(positive, Grey25).g, black.g);

    const Rgb red = PatchMean(positive, Red), green = PatchMean(positive, Green),
              blue = PatchMean(positive, Blue);
    EXPECT_GT(red.r, std::max(red.g, red.b) + 60);
    EXPECT_GT(green.g, std::max(green.r, green.b) + 60);
    EXPECT_GT(blue.b, std::max(blue.r, blue.g) + 60);
    const Rgb yellow = PatchMean(positive, Yellow);
    EXPECT_GT(std::min(yellow.r, yellow.g), yellow.b + 60);
}

TEST(FilmProcessor, NegativeChartComesBackAsAPositive) {
    for (const FilmCase& c : FilmCases()) {
        SCOPED_TRACE(c.name);
        QImage picture = ScannedChart(c);
        // The film itself is orange: red brightest, blue darkest.
        const Rgb filmGrey = PatchMean(picture, Grey50);
        ASSERT_GT(filmGrey.r, filmGrey.g);
        ASSERT_GT(filmGrey.g, filmGrey.b);

        ProcessFilmPicture(picture, FilmMode::Negative);
        ASSERT_EQ(picture.size(), QSize(kColumns * kPatch, kRows * kPatch));
        ExpectPositiveChart(picture, 6, 10);
    }
}

TEST(FilmProcessor, GreyCardLandsMidRangeOnAPhysicalFilm) {
    // An 18 % grey card on a film that behaves like film should look like a
    // middle grey, neither murky nor washed out.
    QImage picture = NegativeChart(DensityFilm);
    ProcessFilmPicture(picture, FilmMode::Negative);
    const Rgb card = PatchMean(picture, Grey18);
    EXPECT_GE(card.g, 90);
    EXPECT_LE(card.g, 150);
}

TEST(FilmProcessor, GreyModeGivesEqualChannelsOrderedByLuminance) {
    for (const FilmCase& c : FilmCases()) {
        SCOPED_TRACE(c.name);
        QImage picture = ScannedChart(c);
        QImage negative = picture;
        ProcessFilmPicture(picture, FilmMode::Grey);
        ProcessFilmPicture(negative, FilmMode::Negative);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << x << "," << y;
            }
        // Greys stay what they were; the colours turn into the grey of their
        // luminance: the green patch lightest, the blue one darkest.
        for (PatchName grey : {White, Grey50, Black})
            EXPECT_NEAR(PatchMean(picture, grey).g, PatchMean(negative, grey).g, 3);
        EXPECT_GT(PatchMean(picture, Green).g, PatchMean(picture, Red).g);
        EXPECT_GT(PatchMean(picture, Red).g, PatchMean(picture, Blue).g);
    }
}

TEST(FilmProcessor, SpecksDoNotSetTheLevels) {
    // A few pin holes (full light) and dust specks (no light) on the film:
    // the single brightest and darkest pixels must not move the levels.
    QImage clean = NegativeChart(DensityFilm);
    QImage specked = clean;
    for (int i = 0; i < 40; ++i) {
        specked.setPixel(17 + i * 3, 50 + i, qRgb(255, 255, 255));
        specked.setPixel(90 + i, 15 + i * 3, qRgb(0, 0, 0));
    }
    const FilmLevels a = EstimateFilmLevels(clean), b = EstimateFilmLevels(specked);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(a.base[c], b.base[c], 1.0f) << c;
        EXPECT_NEAR(a.dense[c], b.dense[c], 1.0f) << c;
    }
}

TEST(FilmProcessor, SlideLeavesThePictureUntouched) {
    const QImage original = NegativeChart(DensityFilm);
    QImage picture = original; // shares the pixels
    ProcessFilmPicture(picture, FilmMode::Slide);
    EXPECT_EQ(picture.constBits(), original.constBits()); // not even detached

    FilmProcessor live(FilmMode::Slide);
    std::vector<std::uint8_t> buffer(original.constBits(),
                                     original.constBits() + original.sizeInBytes());
    live.ProcessFrame(buffer.data(), original.width(), original.height(), original.bytesPerLine());
    EXPECT_EQ(0, std::memcmp(buffer.data(), original.constBits(), buffer.size()));

    const QByteArray jpeg = EncodeJpeg(original, 85);
    EXPECT_EQ(ProcessFilmStill(Bytes(jpeg), jpeg.size(), FilmMode::Slide), jpeg);
}

TEST(FilmProcessor, RawBufferWithPaddingMatchesTheImagePath) {
    const QImage chart = NegativeChart(DensityFilm);
    const int w = chart.width(), h = chart.height();
    const std::ptrdiff_t stride = w * 4 + 12;
    for (const auto& [mode, smoothed] : {std::pair{FilmMode::Negative, false},
                                         std::pair{FilmMode::Grey, false},
                                         std::pair{FilmMode::Negative, true}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(mode) << (smoothed ? " smoothed" : ""));
        std::vector<std::uint8_t> buffer(stride * h, 0xA5);
        for (int y = 0; y < h; ++y) {
            std::memcpy(buffer.data() + y * stride, chart.constScanLine(y), w * 4);
            for (int x = 0; x < w; ++x)
                buffer[y * stride + x * 4 + 3] = 0x7F; // the X byte is not ours
        }
        QImage expected = chart;
        const FilmTables tables =
            FilmTables::Build(mode, EstimateFilmLevels(buffer.data(), w, h, stride));
        if (smoothed) {
            tables.ApplySmoothed(expected, 2.0f);
            tables.ApplySmoothed(buffer.data(), w, h, stride, 2.0f);
        } else {
            tables.Apply(expected);
            tables.Apply(buffer.data(), w, h, stride);
        }
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = buffer.data() + y * stride;
            for (int x = 0; x < w; ++x) {
                const QRgb e = expected.pixel(x, y);
                ASSERT_EQ(row[x * 4 + 0], qBlue(e)) << x << "," << y;
                ASSERT_EQ(row[x * 4 + 1], qGreen(e)) << x << "," << y;
                ASSERT_EQ(row[x * 4 + 2], qRed(e)) << x << "," << y;
                ASSERT_EQ(row[x * 4 + 3], 0x7F) << x << "," << y;
            }
            for (std::ptrdiff_t i = w * 4; i < stride; ++i)
                ASSERT_EQ(row[i], 0xA5) << "padding of row " << y;
        }
    }
}

TEST(FilmProcessor, EveryPixelGoesThroughItsChannelsCurve) {
    // Rows of several widths, so that pixels handled in blocks and the ones
    // left at a row's end are both checked; random bytes, the X byte too.
    FilmLevels levels;
    levels.base = {240.0f, 170.0f, 110.0f};
    levels.dense = {60.0f, 30.0f, 9.0f};
    std::uint32_t seed = 7;
    for (int width : {1, 15, 16, 17, 37, 64, 101}) {
        SCOPED_TRACE(width);
        const int height = 3;
        const std::ptrdiff_t stride = width * 4 + 4;
        std::vector<std::uint8_t> input(stride * height);
        for (std::uint8_t& byte : input) {
            seed = seed * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(seed >> 24);
        }
        const FilmCurves curves = NegativeCurves(levels, false);
        for (FilmMode mode : {FilmMode::Negative, FilmMode::Grey}) {
            const FilmTables tables = FilmTables::Build(mode, levels);
            std::vector<std::uint8_t> output = input;
            tables.Apply(output.data(), width, height, stride);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* in = input.data() + y * stride + x * 4;
                    const std::uint8_t* out = output.data() + y * stride + x * 4;
                    const double r = curves[0][in[2]], g = curves[1][in[1]], b = curves[2][in[0]];
                    ASSERT_EQ(out[3], in[3]) << x;
                    if (mode == FilmMode::Negative) {
                        ASSERT_NEAR(out[2], r, 0.6) << x;
                        ASSERT_NEAR(out[1], g, 0.6) << x;
                        ASSERT_NEAR(out[0], b, 0.6) << x;
                    } else {
                        const double luma = (77 * r + 151 * g + 28 * b) / 256.0;
                        ASSERT_NEAR(out[0], luma, 1.0) << x;
                        ASSERT_EQ(out[0], out[1]) << x;
                        ASSERT_EQ(out[1], out[2]) << x;
                    }
                }
            // The padding after each row is not the picture's.
            for (int y = 0; y < height; ++y)
                for (std::ptrdiff_t i = width * 4; i < stride; ++i)
                    ASSERT_EQ(output[y * stride + i], input[y * stride + i]);
        }
    }
    // Pixels in blocks and pixels one by one come out the same: a row of one
    // colour stays one colour.
    for (FilmMode mode : {FilmMode::Negative, FilmMode::Grey}) {
        const FilmTables tables = FilmTables::Build(mode, levels);
        for (int i = 0; i < 200; ++i) {
            seed = seed * 1664525u + 1013904223u;
            QImage row(20, 1, QImage::Format_RGB32);
            row.fill(qRgb(seed >> 24, (seed >> 16) & 0xFF, (seed >> 8) & 0xFF));
            tables.Apply(row);
            for (int x = 1; x < row.width(); ++x)
                ASSERT_EQ(row.pixel(x, 0), row.pixel(0, 0)) << x;
        }
    }
}

TEST(FilmProcessor, TablesGiveTheSameBytesOnTheWideAndTheOtherPath) {
    // Random pixels (X bytes too) through the tables of several saturations,
    // in rows whose widths meet the wide path's 64 pixels and the other
    // path's pieces, with and without a remainder.
    AllowWideFilmTables(true);
    if (!WideFilmTablesInUse())
        GTEST_SKIP() << "no AVX-512 VBMI on this processor: one path only";
    FilmLevels levels;
    levels.base = {235.0f, 180.0f, 140.0f};
    levels.dense = {40.0f, 28.0f, 15.0f};
    std::uint32_t seed = 99;
    for (const int saturation : {0, 50, 63, 100}) {
        FilmRendering rendering;
        rendering.mode = FilmMode::Negative;
        rendering.firmwareCast = true;
        rendering.settings = {-5, 80, saturation, 250, 150, 120, 90};
        const FilmTables tables = FilmTables::Build(rendering, levels);
        for (const int width : {1, 63, 64, 65, 130, 300}) {
            SCOPED_TRACE(testing::Message() << "saturation " << saturation << ", width " << width);
            const std::ptrdiff_t stride = width * 4 + 8;
            std::vector<std::uint8_t> input(stride * 2);
            for (std::uint8_t& byte : input) {
                seed = seed * 1664525u + 1013904223u;
                byte = static_cast<std::uint8_t>(seed >> 24);
            }
            std::vector<std::uint8_t> wide = input, other = input;
            tables.Apply(wide.data(), width, 2, stride);
            AllowWideFilmTables(false);
            tables.Apply(other.data(), width, 2, stride);
            AllowWideFilmTables(true);
            ASSERT_EQ(wide, other);
        }
    }
}

TEST(FilmProcessor, TablesInvertBetweenTheLevels) {
    FilmLevels levels;
    levels.base = {230.0f, 150.0f, 90.0f};
    levels.dense = {40.0f, 25.0f, 12.0f};
    const FilmCurves curves = NegativeCurves(levels, false);
    auto curve = [&](int c, int v) { return static_cast<int>(std::lround(curves[c][v])); };
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const int base = static_cast<int>(levels.base[c]);
        const int dense = static_cast<int>(levels.dense[c]);
        // Film base and anything thinner is black; the densest tones and
        // anything denser are white; in between the tones turn round.
        EXPECT_EQ(curve(c, base), 0);
        EXPECT_EQ(curve(c, 255), 0);
        EXPECT_EQ(curve(c, dense), 255);
        EXPECT_EQ(curve(c, 0), 255);
        for (int v = dense; v < base; ++v)
            ASSERT_GE(curves[c][v], curves[c][v + 1]) << v;
        // One level off the film base is still nearly black: over the whole
        // span a level is worth one or two, and the shadows, where the
        // grain is, must not magnify it much more.
        EXPECT_LE(curve(c, base - 1), 4);
        const int middle = curve(c, (base + dense) / 2);
        EXPECT_GT(middle, 10);
        EXPECT_LT(middle, 245);
    }
}

TEST(FilmProcessor, FlatTinyAndBrokenInputsStayFinite) {
    struct Case {
        const char* name;
        QImage image;
    };
    auto flat = [](int w, int h, QRgb colour) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    };
    const std::vector<Case> cases = {
        {"null", QImage()},
        {"1x1 black", flat(1, 1, qRgb(0, 0, 0))},
        {"1x1 white", flat(1, 1, qRgb(255, 255, 255))},
        {"1x1 orange", flat(1, 1, qRgb(230, 140, 80))},
        {"2x1", flat(2, 1, qRgb(10, 200, 255))},
        {"flat black", flat(64, 48, qRgb(0, 0, 0))},
        {"flat white", flat(64, 48, qRgb(255, 255, 255))},
        {"flat grey", flat(64, 48, qRgb(128, 128, 128))},
        {"1 x 300", flat(1, 300, qRgb(200, 120, 60))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FilmLevels levels = EstimateFilmLevels(c.image);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_TRUE(std::isfinite(levels.base[ch]) && std::isfinite(levels.dense[ch]));
            EXPECT_LT(levels.dense[ch], levels.base[ch]);
            EXPECT_GE(levels.dense[ch], 0.0f);
            EXPECT_LE(levels.base[ch], 255.0f);
        }
        for (FilmMode mode : {FilmMode::Negative, FilmMode::Grey}) {
            QImage still = c.image;
            ProcessFilmPicture(still, mode);
            EXPECT_EQ(still.size(), c.image.size());
            FilmProcessor live(mode);
            QImage frame = c.image;
            live.ProcessFrame(frame);
            live.ProcessFrame(frame);
            EXPECT_EQ(frame.size(), c.image.size());
        }
    }
    // Nothing to read or write.
    EstimateFilmLevels(nullptr, 10, 10, 40);
    FilmProcessor(FilmMode::Negative).ProcessFrame(nullptr, 10, 10, 40);

    // Levels that are no numbers at all give a usable table, not garbage.
    FilmLevels broken;
    broken.base = {NAN, INFINITY, 3.0f};
    broken.dense = {NAN, -INFINITY, 3.0f};
    const FilmCurves curves = NegativeCurves(broken, false);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(std::isfinite(curves[c][0]) && std::isfinite(curves[c][255])) << c;
        EXPECT_GE(curves[c][0], curves[c][255]) << c;
    }
    const FilmLevels blended = BlendFilmLevels(FilmLevels{}, FilmLevels{}, NAN);
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(std::isfinite(blended.base[c]) && std::isfinite(blended.dense[c]));
}

TEST(FilmBaseRecord, RebateOutweighsGuessesAndIsRefinedOverFrames) {
    FilmBaseRecord record;
    EXPECT_FALSE(record.Base());
    // Guessed from frames without a rebate: the thinnest seen is the nearest.
    record.Refine({200, 150, 100}, false);
    record.Refine({190, 160, 90}, false);
    EXPECT_EQ(record.Base(), (std::array<float, 3>{200, 160, 100}));
    // Seen in the rebate: taken at once, then no guess moves it.
    record.Refine({220, 140, 95}, true);
    record.Refine({250, 250, 250}, false);
    EXPECT_EQ(record.Base(), (std::array<float, 3>{220, 140, 95}));
    // Further rebates refine it: the mean of what was seen.
    record.Refine({224, 144, 99}, true);
    EXPECT_EQ(record.Base(), (std::array<float, 3>{222, 142, 97}));
    record.Forget();
    EXPECT_FALSE(record.Base());
}

TEST(FilmProcessor, LiveExposureIsSmoothedAndStartsAfreshOnANewFilm) {
    const QImage filmA = NegativeChart(DensityFilm);
    const QImage filmB = NegativeChart(LinearFilm);
    const FilmLevels measuredA = EstimateFilmLevels(filmA);
    const FilmLevels measuredB = EstimateFilmLevels(filmB);
    ASSERT_GT(std::abs(measuredA.dense[2] - measuredB.dense[2]), 5.0f);

    FilmProcessor live(FilmMode::Negative);
    for (int i = 0; i < 5; ++i) {
        QImage frame = filmA;
        live.ProcessFrame(frame);
    }
    EXPECT_EQ(live.Levels(), measuredA);
    for (int i = 0; i < 8; ++i) { // past the next look at the film's base
        QImage frame = filmB;
        live.ProcessFrame(frame);
    }
    // Eight frames of another exposure move the exposure only part of the way.
    const float moved = live.Levels().dense[2] - measuredA.dense[2];
    const float wanted = measuredB.dense[2] - measuredA.dense[2];
    EXPECT_GT(moved / wanted, 0.2f);
    EXPECT_LT(moved / wanted, 0.8f);

    // A new film type starts afresh.
    live.SetMode(FilmMode::Grey);
    QImage frame = filmB;
    live.ProcessFrame(frame);
    EXPECT_EQ(live.Levels(), measuredB);

    // So does a new film size (frames of another size).
    live.SetMode(FilmMode::Negative);
    frame = filmA;
    live.ProcessFrame(frame);
    const QImage smallB = filmB.scaled(filmB.size() / 2);
    frame = smallB;
    live.ProcessFrame(frame);
    EXPECT_EQ(live.Levels(), EstimateFilmLevels(smallB));

    // And so does an explicit restart.
    live.Restart();
    frame = filmA;
    live.ProcessFrame(frame);
    EXPECT_EQ(live.Levels(), measuredA);
}

TEST(FilmStill, NegativeStillBecomesAFullChromaPositiveJpeg) {
    const QImage chart = NegativeChart(DensityFilm);
    const QByteArray negative = EncodeJpeg(chart, 92);
    for (FilmMode mode : {FilmMode::Negative, FilmMode::Grey}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const QByteArray still = ProcessFilmStill(Bytes(negative), negative.size(), mode);
        ASSERT_FALSE(still.isEmpty());
        // Read back by the library directly: quality 100 keeps 4:4:4 chroma.
        tjhandle handle = tjInitDecompress();
        int w = 0, h = 0, subsampling = -1, colorspace = -1;
        ASSERT_EQ(0, tjDecompressHeader3(handle, Bytes(still), still.size(), &w, &h, &subsampling,
                                         &colorspace));
        tjDestroy(handle);
        EXPECT_EQ(QSize(w, h), chart.size());
        EXPECT_EQ(subsampling, TJSAMP_444);

        const QImage positive = DecodeJpeg(Bytes(still), still.size());
        ASSERT_EQ(positive.size(), chart.size());
        // JPEG noise in the dense blue of the white patch moves its level a
        // little, and one level there is several after the inversion.
        if (mode == FilmMode::Negative) {
            ExpectPositiveChart(positive, 8, 20);
        } else {
            for (PatchName patch : {White, Red, Green, Blue, Skin})
                EXPECT_LE(PatchMean(positive, patch).Spread(), 2) << patch;
        }
    }
    const QByteArray garbage("not a picture at all");
    EXPECT_TRUE(ProcessFilmStill(Bytes(garbage), garbage.size(), FilmMode::Negative).isEmpty());
    EXPECT_TRUE(ProcessFilmStill(nullptr, 0, FilmMode::Negative).isEmpty());
}

TEST(FilmStill, LiveFrameIsDecodedAndProcessed) {
    const QImage chart = NegativeChart(DensityFilm);
    const QByteArray jpeg = EncodeJpeg(chart, 92);
    FilmProcessor live(FilmMode::Negative);
    const QImage frame = DecodeFilmFrame(Bytes(jpeg), jpeg.size(), live);
    ASSERT_EQ(frame.format(), QImage::Format_RGB32);
    ASSERT_EQ(frame.size(), chart.size());
    ExpectPositiveChart(frame, 8, 20);

    const QByteArray garbage("\xFF\xD8 and then nothing");
    EXPECT_TRUE(DecodeFilmFrame(Bytes(garbage), garbage.size(), live).isNull());
}

TEST(FilmStill, Encode444KeepsColourEdgesThatSubsamplingBlurs) {
    // One-pixel red and blue columns: 4:2:0 smears them, 4:4:4 keeps them.
    QImage stripes(64, 64, QImage::Format_RGB32);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y)
            stripes.setPixel(x, y, x % 2 ? qRgb(220, 20, 20) : qRgb(20, 20, 220));
    const QByteArray full = EncodeJpeg(stripes, 100, JpegChroma::Full444);
    ASSERT_FALSE(full.isEmpty());
    const QImage back = DecodeJpeg(Bytes(full), full.size());
    ASSERT_EQ(back.size(), stripes.size());
    for (int x = 0; x < 8; ++x) {
        const QRgb p = back.pixel(x, 30);
        if (x % 2)
            EXPECT_GT(qRed(p), qBlue(p) + 150) << x;
        else
            EXPECT_GT(qBlue(p), qRed(p) + 150) << x;
    }
    EXPECT_TRUE(EncodeJpeg(QImage(), 100, JpegChroma::Full444).isEmpty());
    // Other formats are converted first.
    EXPECT_FALSE(
        EncodeJpeg(stripes.convertToFormat(QImage::Format_RGB888), 100, JpegChroma::Full444)
            .isEmpty());
}

} // namespace


TEST(FilmStill, LiveFramesDecodedRowByRowAreTheWholeFramesProcessing) {
    // The same film frame, again and again: the levels stay where the first
    // frame put them, so decoding and processing each row as it comes (with
    // the levels of the frame before) gives the bytes of decoding the whole
    // frame and then processing it, on the frames analysed afresh and on
    // those in between; on the wide paths and the plain ones, at a width of
    // whole registers and at one with remainders.
    struct Case {
        const char* name;
        FilmMode mode;
        FilmSource source;
    };
    for (const bool wide : {true, false})
    for (const QSize size : {QSize(320, 240), QSize(333, 241)})
    for (const Case& c : {Case{"negative", FilmMode::Negative, FilmSource::Film},
                          Case{"black & white", FilmMode::Grey, FilmSource::Film},
                          Case{"slide over a positive", FilmMode::Slide, FilmSource::Positive}}) {
        SCOPED_TRACE(testing::Message() << c.name << (wide ? ", wide" : ", plain") << ", "
                                        << size.width() << " x " << size.height());
        AllowWideFilmTables(wide);
        const QByteArray jpeg =
            EncodeJpeg(DrawFilmRollFrame(0, size.width(), size.height()), 90);
        const QImage decoded = DecodeJpeg(Bytes(jpeg), jpeg.size());
        FilmRendering rendering;
        rendering.mode = c.mode;
        rendering.source = c.source;
        rendering.firmwareCast = true;
        rendering.settings = {2, 70, c.mode == FilmMode::Grey ? 0 : 63, 400, 145, 110, 100};
        FilmProcessor byRows, whole;
        byRows.SetRendering(rendering);
        whole.SetRendering(rendering);
        for (int frame = 0; frame < 20; ++frame) {
            SCOPED_TRACE(frame);
            const QImage ours = DecodeFilmFrame(Bytes(jpeg), jpeg.size(), byRows);
            QImage theirs = decoded.copy();
            whole.ProcessFrame(theirs);
            ASSERT_EQ(ours, theirs);
        }
        EXPECT_EQ(byRows.Levels(), whole.Levels());
    }
    AllowWideFilmTables(true);
}
