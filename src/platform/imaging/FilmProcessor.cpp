#include "platform/imaging/FilmProcessor.h"

#include "platform/Logging.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLET_WIDE_TABLES __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

// The word arithmetic below reads a BGRX pixel as 0xXXRRGGBB.
static_assert(std::endian::native == std::endian::little);

namespace {

// About this many pixels are enough for a histogram that does not move with
// the sampling; more only costs time on every frame.
constexpr long long kHistogramSamples = 16384;
// Where no unexposed film shows beside the frame, a sixteenth of each side is
// left out: the holder's edge and the film's rebate sit there.
constexpr int kMarginDivisor = 16;
// Share of the samples allowed beyond each level: dust and scratches (dense
// specks) and pin holes or hot pixels (thin specks) stay below it.
constexpr double kOutlierShare = 0.005;
// Narrowest span between base and dense, in levels: a flat picture still gets
// a finite slope.
constexpr float kMinSpan = 8.0f;
// Lowest level taken for the densest tones: the inversion works on the
// logarithm of the level.
constexpr float kMinDense = 1.0f;
// The shortest span, in the natural logarithm of the level, that a frame's
// densest tones are given below the base (a sensor that encodes with a
// gamma compresses the film's span, so this is well below a linear sensor's
// usual 2 to 3): a frame with hardly any density (blank, or badly
// under-exposed film) keeps its thinness and stays dark, as a print of it
// would, instead of having its grain stretched over the whole range.
constexpr double kMinLogSpan = 0.9;
// Ratio of the light of the scene's white to its black that the film's span
// of densities stands for. With the display encoding below, a mid grey of the
// scene comes out near the middle of the range.
constexpr double kSceneRange = 32.0;
// A still's smooth tones: the square around each pixel that its level is
// compared with (a 4:2:0 JPEG's colour blocks are 16 pixels), and how far
// off, in input levels, a pixel may be to be taken at the square's mean (the
// JPEG's own error, not a detail of the film).
constexpr int kSmoothRadius = 8;
constexpr float kSmoothThreshold = 2.0f;
// The exposure follows live frames by this share per frame.
constexpr float kExposureWeight = 0.08f;
// Live frames are analysed for their film base and frame at the start and
// then every this many frames; the base is kept for the film anyway.
constexpr long long kAnalyseEvery = 8;
// Live levels are logged at the start and then every this many frames.
constexpr long long kLogEveryFrames = 150;
// Rows (or columns) of samples that unexposed film beside the frame must
// span at least, and the share of a row's samples that must be alike.
constexpr int kBandSamples = 3;
// Levels below this in every channel are black, whatever the picture.
constexpr int kBlack = 24;
constexpr double kUniformShare = 0.9;
// A firmware's positive taken back to the film: its inversion removed the
// base it is calibrated to, which the positive no longer shows, so a colour
// negative's usual orange mask (as a gamma-encoding sensor reads it through
// the lamp) stands in for it, with a negative's usual span of densities.
constexpr double kAssumedFirmwareBase[3] = {243.0, 170.0, 131.0};
constexpr double kAssumedLogSpan = 1.0;
// Where the positive's brightest tones (as a share of the inversion's curve)
// reach: from about this far short of white the firmware had given the frame
// the least span (an under-exposed frame), at white the usual one.
constexpr double kShortOfWhite = 0.85, kAtWhite = 0.95;
// The firmware's luminance shares, in 1/256.
constexpr double kShare[3] = {77.0 / 256.0, 151.0 / 256.0, 28.0 / 256.0};
// The tables hold each channel's level in sixteenths; the luminance shares in
// 1/256 and the saturation factor (0..2) in 1/8192, so that the blend fits
// 16-bit multiplies.
constexpr int kFraction = 4;
constexpr int kShareUnits[3] = {77, 151, 28};
constexpr int kSaturationShift = 13;

// Keeps dense < base inside 0..255 with at least kMinSpan between them; a
// level that is no number at all becomes the end of the range.
void MakeUsable(float& dense, float& base) {
    if (!std::isfinite(dense))
        dense = 0.0f;
    if (!std::isfinite(base))
        base = 255.0f;
    dense = std::max(dense, kMinDense);
    base = std::min(base, 255.0f);
    if (base - dense < kMinSpan) {
        const float middle = std::clamp((dense + base) / 2.0f, kMinDense + kMinSpan / 2.0f,
                                        255.0f - kMinSpan / 2.0f);
        dense = middle - kMinSpan / 2.0f;
        base = middle + kMinSpan / 2.0f;
    }
}

double DisplayEncoded(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
}

double DisplayDecoded(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Where an encoded positive level (0..1) lies on the negative's curve, 0 at
// the base .. 1 at the densest tones: the inverse of NegativeCurves.
double CurveShare(double encoded, double cast) {
    const double light = DisplayDecoded(std::clamp(encoded / cast, 0.0, 1.0));
    return std::log(1.0 + (kSceneRange - 1.0) * light) / std::log(kSceneRange);
}

void LogLevels(const char* what, const FilmLevels& levels) {
    qCDebug(lcImaging, "film %s levels: base R %.1f G %.1f B %.1f, dense R %.1f G %.1f B %.1f",
            what, levels.base[0], levels.base[1], levels.base[2], levels.dense[0],
            levels.dense[1], levels.dense[2]);
}

const char* SourceName(const std::optional<FilmSource>& source) {
    if (!source)
        return "undecided";
    return *source == FilmSource::Film ? "raw film" : "a firmware's positive";
}

// Reads pixels as red, green, blue.
struct Picture {
    const std::uint8_t* bgrx;
    int width, height;
    std::ptrdiff_t stride;
    void At(int x, int y, int rgb[3]) const {
        const std::uint8_t* p = bgrx + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
    }
};

float Tolerance(float level) {
    return 4.0f + 0.04f * level;
}

// One line of samples (a row or a column) summed up: its mean and whether
// its samples are alike (unexposed film is; a picture's line seldom is).
struct Line {
    float mean[3] = {0, 0, 0};
    bool uniform = false;
};

Line Summarise(const std::vector<std::array<int, 3>>& samples) {
    Line line;
    if (samples.empty())
        return line;
    for (const auto& s : samples)
        for (int c = 0; c < 3; ++c)
            line.mean[c] += static_cast<float>(s[c]);
    for (float& m : line.mean)
        m /= static_cast<float>(samples.size());
    std::size_t alike = 0;
    for (const auto& s : samples) {
        bool near = true;
        for (int c = 0; c < 3; ++c)
            near = near && std::abs(static_cast<float>(s[c]) - line.mean[c]) <=
                               Tolerance(line.mean[c]);
        alike += near ? 1 : 0;
    }
    line.uniform = static_cast<double>(alike) >= kUniformShare * static_cast<double>(samples.size());
    return line;
}

// A band of alike lines: its inner line (nearest the middle), its mean, and
// whether it reaches the picture's edge.
struct Band {
    int inner = 0;
    std::array<float, 3> level{};
    bool atEdge = false;
};

// From the middle outwards along one axis, every band of alike lines.
std::vector<Band> FindBands(const Picture& picture, bool rows, int direction, int step) {
    const int length = rows ? picture.height : picture.width;
    const int across = rows ? picture.width : picture.height;
    const int from = across / 5, to = across - across / 5;
    std::vector<Band> bands;
    std::vector<std::array<int, 3>> samples;
    int run = 0, runStart = 0;
    std::array<double, 3> sum{};
    auto close = [&](bool atEdge) {
        if (run >= kBandSamples) {
            Band band;
            band.inner = runStart;
            for (int c = 0; c < 3; ++c)
                band.level[c] = static_cast<float>(sum[c] / run);
            band.atEdge = atEdge;
            bands.push_back(band);
        }
        run = 0;
    };
    int i = length / 2;
    for (; i >= 0 && i < length; i += direction * step) {
        samples.clear();
        for (int j = from; j < to; j += step) {
            std::array<int, 3> rgb{};
            if (rows)
                picture.At(j, i, rgb.data());
            else
                picture.At(i, j, rgb.data());
            samples.push_back(rgb);
        }
        const Line line = Summarise(samples);
        if (!line.uniform) {
            close(false);
            continue;
        }
        if (run > 0) {
            // A band is one level: a line of another starts a new band.
            bool same = true;
            for (int c = 0; c < 3; ++c)
                same = same && std::abs(line.mean[c] - static_cast<float>(sum[c] / run)) <=
                                   Tolerance(line.mean[c]);
            if (!same)
                close(false);
        }
        if (run == 0) {
            runStart = i;
            sum = {};
        }
        ++run;
        for (int c = 0; c < 3; ++c)
            sum[c] += line.mean[c];
    }
    close(true);
    return bands;
}

float Luma(const std::array<float, 3>& rgb) {
    return static_cast<float>(kShare[0] * rgb[0] + kShare[1] * rgb[1] + kShare[2] * rgb[2]);
}

// Per-channel high or low percentile of the samples of `area`, spread evenly
// over it. A sample is the mean of a 3 x 3 block without its lightest and
// darkest pixel: a speck of dust or a pin hole is left out, and the film's
// grain, which would otherwise set the extreme levels (by more in a thin
// channel than in a thick one, so that greys would tint), is averaged down.
std::array<float, 3> AreaPercentile(const Picture& picture, const FilmRect& area, bool fromTop) {
    const bool blocks = area.right - area.left >= 3 && area.bottom - area.top >= 3;
    const int block = blocks ? 3 : 1;
    const int kept = blocks ? block * block - 2 : 1; // pixels averaged per sample
    const int bins = 256 * kept;
    std::vector<std::array<std::uint32_t, 3>> histogram(static_cast<std::size_t>(bins));
    const long long pixels = static_cast<long long>(area.right - area.left) *
                             (area.bottom - area.top);
    const int step =
        std::max(1, static_cast<int>(std::sqrt(static_cast<double>(pixels) / kHistogramSamples)));
    long long count = 0;
    for (int y = area.top; y + block <= area.bottom; y += step) {
        for (int x = area.left; x + block <= area.right; x += step) {
            int sum[3] = {0, 0, 0}, low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
            for (int dy = 0; dy < block; ++dy) {
                const std::uint8_t* p = picture.bgrx +
                                        static_cast<std::ptrdiff_t>(y + dy) * picture.stride +
                                        static_cast<std::ptrdiff_t>(x) * 4;
                for (int dx = 0; dx < block; ++dx, p += 4) {
                    const int rgb[3] = {p[2], p[1], p[0]};
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += rgb[c];
                        low[c] = std::min(low[c], rgb[c]);
                        high[c] = std::max(high[c], rgb[c]);
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                const int trimmed = blocks ? sum[c] - low[c] - high[c] : sum[c];
                ++histogram[static_cast<std::size_t>(trimmed)][c];
            }
            ++count;
        }
    }
    std::array<float, 3> levels{};
    const auto allowed = static_cast<long long>(static_cast<double>(count) * kOutlierShare);
    for (int c = 0; c < 3; ++c) {
        levels[c] = fromTop ? 255.0f : 0.0f;
        long long seen = 0;
        for (int i = 0; i < bins && count > 0; ++i) {
            const int bin = fromTop ? bins - 1 - i : i;
            seen += histogram[static_cast<std::size_t>(bin)][c];
            if (seen > allowed) {
                levels[c] = static_cast<float>(bin) / static_cast<float>(kept);
                break;
            }
        }
    }
    return levels;
}

FilmRect Margins(int width, int height) {
    return {width / kMarginDivisor, height / kMarginDivisor, width - width / kMarginDivisor,
            height - height / kMarginDivisor};
}

// One pixel as the wide path computes it from the channels' sixteenths:
// blended with their luminance by the saturation factor, rounded to a level.
inline void BlendLevels(int red, int green, int blue, int saturation, std::uint8_t* p) {
    const int grey =
        (kShareUnits[0] * red + kShareUnits[1] * green + kShareUnits[2] * blue) >> 8;
    const int in[3] = {blue, green, red};
    for (int c = 0; c < 3; ++c) {
        const int delta = (4 * (in[c] - grey) * saturation + (1 << 14)) >> 15;
        p[c] = static_cast<std::uint8_t>(
            std::clamp((grey + delta + (1 << (kFraction - 1))) >> kFraction, 0, 255));
    }
}

inline void BlendPixel(const std::uint16_t* const table[3], int saturation, std::uint8_t* p) {
    BlendLevels(table[0][p[2]], table[1][p[1]], table[2][p[0]], saturation, p);
}

#ifdef QUILLET_WIDE_TABLES
// 64 bytes through one 256-entry byte table held in four registers.
QUILLET_WIDE_TABLES inline __m512i LookUpWide(const __m512i* table, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(table[0], index, table[1]);
    const __m512i high = _mm512_permutex2var_epi8(table[2], index, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// 16 pixels at a time: each channel's byte looks up the low and the high byte
// of its level in sixteenths (64-entry byte permutes, two and a blend per
// 256-entry table), the 16-bit levels are blended with the pixel's luminance
// in 16-bit arithmetic, rounded and narrowed back; the X byte is kept. The
// same arithmetic as BlendPixel, about four times the speed of gathering.
QUILLET_WIDE_TABLES int ApplyWide(const std::array<std::array<std::uint8_t, 256>, 3>& low,
                                  const std::array<std::array<std::uint8_t, 256>, 3>& high,
                                  int saturation, std::uint8_t* row, int width) {
    __m512i lowTables[3][4], highTables[3][4];
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 4; ++q) {
            lowTables[c][q] = _mm512_loadu_si512(low[c].data() + q * 64);
            highTables[c][q] = _mm512_loadu_si512(high[c].data() + q * 64);
        }
    const __mmask64 blueLanes = 0x1111111111111111ull;
    const __mmask64 greenLanes = blueLanes << 1;
    const __mmask64 redLanes = blueLanes << 2;
    const __mmask64 xLanes = blueLanes << 3;
    // Shares per 16-bit B, G, R, X of a pixel.
    const __m512i shares = _mm512_set1_epi64(static_cast<long long>(
        static_cast<std::uint64_t>(kShareUnits[2]) |
        static_cast<std::uint64_t>(kShareUnits[1]) << 16 |
        static_cast<std::uint64_t>(kShareUnits[0]) << 32));
    // Copies each pixel's low word into its four words.
    alignas(64) std::uint8_t spread[64];
    for (int i = 0; i < 64; ++i)
        spread[i] = static_cast<std::uint8_t>(i / 8 * 8 + i % 2);
    const __m512i spreadGrey = _mm512_load_si512(spread);
    const __m512i factor = _mm512_set1_epi16(static_cast<short>(saturation));
    const __m512i rounding = _mm512_set1_epi16(1 << (kFraction - 1));
    auto blend = [&](__m512i levels) QUILLET_WIDE_TABLES {
        const __m512i pairs = _mm512_madd_epi16(levels, shares);
        __m512i grey = _mm512_add_epi32(pairs, _mm512_maskz_srli_epi64(0xFF, pairs, 32));
        grey = _mm512_maskz_srli_epi32(0xFFFF, grey, 8);
        grey = _mm512_shuffle_epi8(grey, spreadGrey);
        const __m512i delta = _mm512_mulhrs_epi16(
            _mm512_slli_epi16(_mm512_sub_epi16(levels, grey), 2), factor);
        return _mm512_srai_epi16(_mm512_add_epi16(_mm512_add_epi16(grey, delta), rounding),
                                 kFraction);
    };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* at = row + x * 4;
        const __m512i pixels = _mm512_loadu_si512(at);
        __m512i lo = _mm512_maskz_mov_epi8(redLanes, LookUpWide(lowTables[0], pixels));
        lo = _mm512_mask_blend_epi8(greenLanes, lo, LookUpWide(lowTables[1], pixels));
        lo = _mm512_mask_blend_epi8(blueLanes, lo, LookUpWide(lowTables[2], pixels));
        __m512i hi = _mm512_maskz_mov_epi8(redLanes, LookUpWide(highTables[0], pixels));
        hi = _mm512_mask_blend_epi8(greenLanes, hi, LookUpWide(highTables[1], pixels));
        hi = _mm512_mask_blend_epi8(blueLanes, hi, LookUpWide(highTables[2], pixels));
        const __m512i first = blend(_mm512_unpacklo_epi8(lo, hi));
        const __m512i second = blend(_mm512_unpackhi_epi8(lo, hi));
        const __m512i out = _mm512_packus_epi16(first, second);
        _mm512_storeu_si512(at, _mm512_mask_blend_epi8(xLanes, out, pixels));
    }
    return x;
}

bool ProcessorHasWideTables() {
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
}
#else
bool ProcessorHasWideTables() { return false; }
int ApplyWide(const std::array<std::array<std::uint8_t, 256>, 3>&,
              const std::array<std::array<std::uint8_t, 256>, 3>&, int, std::uint8_t*, int) {
    return 0;
}
#endif

std::atomic<bool> wideTablesAllowed{true};

bool HasWideTables() {
    return ProcessorHasWideTables() && wideTablesAllowed.load(std::memory_order_relaxed);
}

} // namespace

void AllowWideFilmTables(bool allowed) {
    wideTablesAllowed.store(allowed, std::memory_order_relaxed);
}

bool WideFilmTablesInUse() {
    return HasWideTables();
}

FilmAnalysis AnalyseFilm(const std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) {
    FilmAnalysis analysis;
    if (!bgrx || width <= 0 || height <= 0) {
        analysis.frame = Margins(std::max(width, 0), std::max(height, 0));
        return analysis;
    }
    const Picture picture{bgrx, width, height, stride};
    const int step = std::max(1, std::min(width, height) / 240);
    // The frame's middle: what the film's image holds, with no border in it.
    const FilmRect middle{width / 4, height / 4, width - width / 4, height - height / 4};
    const std::array<float, 3> thinnest = AreaPercentile(picture, middle, true);
    const std::array<float, 3> densest = AreaPercentile(picture, middle, false);

    // Unexposed film beside the frame: above, below, left and right. Film is
    // never thinner than its base, so the base is the thinnest band of film,
    // at least as thin as the frame's middle; a band at the picture's edge
    // may be the empty holder, lamp that passed no film, and is left out.
    struct Side {
        bool rows;
        int direction;
        std::vector<Band> bands;
    };
    Side sides[4] = {{true, -1, {}}, {true, 1, {}}, {false, -1, {}}, {false, 1, {}}};
    const Band* thinnestBand = nullptr;
    for (Side& side : sides) {
        side.bands = FindBands(picture, side.rows, side.direction, step);
        for (const Band& band : side.bands) {
            bool thin = !band.atEdge;
            for (int c = 0; c < 3 && thin; ++c)
                thin = band.level[c] >= thinnest[c] - Tolerance(thinnest[c]);
            if (thin && (!thinnestBand || Luma(band.level) > Luma(thinnestBand->level)))
                thinnestBand = &band;
        }
    }
    // The frame ends on each side where the first band of `level` begins;
    // the mean of those bands.
    FilmRect frame = Margins(width, height);
    auto bound = [&](const std::function<bool(const Band&)>& of) {
        std::array<double, 3> sum{};
        int count = 0;
        for (const Side& side : sides) {
            for (const Band& band : side.bands) {
                if (!of(band))
                    continue;
                const int inner = band.inner - side.direction * step;
                if (side.rows && side.direction < 0)
                    frame.top = inner + step;
                else if (side.rows)
                    frame.bottom = inner;
                else if (side.direction < 0)
                    frame.left = inner + step;
                else
                    frame.right = inner;
                for (int c = 0; c < 3; ++c)
                    sum[c] += band.level[c];
                ++count;
                break;
            }
        }
        std::array<float, 3> mean{};
        for (int c = 0; c < 3; ++c)
            mean[c] = static_cast<float>(sum[c] / std::max(count, 1));
        return mean;
    };
    if (thinnestBand) {
        const std::array<float, 3> base = thinnestBand->level;
        analysis.base = bound([&](const Band& band) {
            for (int c = 0; c < 3; ++c)
                if (std::abs(band.level[c] - base[c]) > Tolerance(base[c]))
                    return false;
            return true;
        });
    }
    if (frame.Empty())
        frame = Margins(width, height);
    analysis.frame = frame;

    // Raw film or a firmware's positive: the strip's outer border (lamp
    // through no film, and the rebate) is brighter than any of the frame in
    // raw film and black in a positive. A colour negative's orange mask tells
    // where the border does not.
    long long bright = 0, dark = 0, border = 0;
    const int borderRows = std::max(1, height * 3 / 100);
    for (int y = 0; y < height; y += step) {
        if (y >= borderRows && y < height - borderRows)
            continue;
        for (int x = 0; x < width; x += step) {
            int rgb[3];
            picture.At(x, y, rgb);
            bool above = true, below = true;
            for (int c = 0; c < 3; ++c) {
                above = above && rgb[c] >= thinnest[c] - Tolerance(thinnest[c]);
                below = below && rgb[c] <= densest[c] + Tolerance(densest[c]);
            }
            below = below || std::max({rgb[0], rgb[1], rgb[2]}) < kBlack;
            bright += above ? 1 : 0;
            dark += below ? 1 : 0;
            ++border;
        }
    }
    // Without a border: colour negative's thinnest tones carry the orange
    // mask, and none of its tones reach black; a positive's do.
    const bool orange = thinnest[2] < 0.9f * thinnest[0] && thinnest[1] < 0.97f * thinnest[0] &&
                        std::min({densest[0], densest[1], densest[2]}) >= 12.0f;
    if (border > 0 && bright * 2 > border && dark * 5 < border)
        analysis.source = FilmSource::Film;
    else if (border > 0 && dark * 2 > border && bright * 5 < border && !orange)
        analysis.source = FilmSource::Positive;
    else if (orange)
        analysis.source = FilmSource::Film;
    // In a firmware's positive the unexposed film and the holes are black
    // (no band is the film's base): the frame ends where the first black
    // band begins.
    if (analysis.source == FilmSource::Positive) {
        analysis.base.reset();
        frame = Margins(width, height);
        bound([](const Band& band) {
            return std::max({band.level[0], band.level[1], band.level[2]}) < kBlack;
        });
        if (!frame.Empty())
            analysis.frame = frame;
    }
    return analysis;
}

FilmAnalysis AnalyseFilm(const QImage& image) {
    if (image.isNull())
        return AnalyseFilm(nullptr, 0, 0, 0);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return AnalyseFilm(image.convertToFormat(QImage::Format_RGB32));
    return AnalyseFilm(image.constBits(), image.width(), image.height(), image.bytesPerLine());
}

std::optional<std::array<float, 3>> FilmBaseRecord::Base() const {
    std::lock_guard lock(mutex_);
    return base_;
}

void FilmBaseRecord::Refine(const std::array<float, 3>& measured, bool fromRebate) {
    std::lock_guard lock(mutex_);
    if (!base_ || (fromRebate && !fromRebate_)) {
        base_ = measured;
        fromRebate_ = fromRebate;
        seen_ = 1;
        return;
    }
    if (fromRebate != fromRebate_)
        return; // a guess from a frame does not move a base seen in the rebate
    if (fromRebate) {
        // The mean over the frames seen, the newest counting at least a
        // twentieth, so that a slowly changing lamp is followed.
        seen_ = std::min(seen_ + 1, 20);
        for (int c = 0; c < 3; ++c)
            (*base_)[c] += (measured[c] - (*base_)[c]) / static_cast<float>(seen_);
    } else {
        // Guessed from frames: the thinnest seen is the nearest to the base.
        for (int c = 0; c < 3; ++c)
            (*base_)[c] = std::max((*base_)[c], measured[c]);
    }
}

void FilmBaseRecord::Forget() {
    std::lock_guard lock(mutex_);
    base_.reset();
    fromRebate_ = false;
    seen_ = 0;
}

FilmLevels MeasureFilmLevels(const std::array<float, 3>& base, const std::uint8_t* bgrx,
                             int width, int height, std::ptrdiff_t stride, const FilmRect& area) {
    FilmLevels levels;
    levels.base = base;
    FilmRect clipped{std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, width),
                     std::min(area.bottom, height)};
    if (bgrx && !clipped.Empty())
        levels.dense = AreaPercentile(Picture{bgrx, width, height, stride}, clipped, false);
    for (int c = 0; c < 3; ++c)
        MakeUsable(levels.dense[c], levels.base[c]);
    double span = 0;
    for (int c = 0; c < 3; ++c)
        span += std::log(levels.base[c] / levels.dense[c]) / 3.0;
    if (span < kMinLogSpan) {
        // Stretched alike in every channel, so that the balance stays.
        const double factor = kMinLogSpan / span;
        for (int c = 0; c < 3; ++c) {
            levels.dense[c] = static_cast<float>(
                levels.base[c] * std::exp(-std::log(levels.base[c] / levels.dense[c]) * factor));
            MakeUsable(levels.dense[c], levels.base[c]);
        }
    }
    return levels;
}

FilmLevels EstimateFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride) {
    if (!bgrx || width <= 0 || height <= 0) {
        FilmLevels levels;
        for (int c = 0; c < 3; ++c)
            MakeUsable(levels.dense[c], levels.base[c]);
        return levels;
    }
    const FilmAnalysis analysis = AnalyseFilm(bgrx, width, height, stride);
    const std::array<float, 3> base =
        analysis.base ? *analysis.base
                      : AreaPercentile(Picture{bgrx, width, height, stride}, analysis.frame, true);
    return MeasureFilmLevels(base, bgrx, width, height, stride, analysis.frame);
}

FilmLevels EstimateFilmLevels(const QImage& image) {
    if (image.isNull())
        return EstimateFilmLevels(nullptr, 0, 0, 0);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return EstimateFilmLevels(image.convertToFormat(QImage::Format_RGB32));
    return EstimateFilmLevels(image.constBits(), image.width(), image.height(),
                              image.bytesPerLine());
}

FilmLevels FirmwareFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride, const FilmRect& area, bool firmwareCast) {
    const FilmRect clipped{std::max(area.left, 0), std::max(area.top, 0),
                           std::min(area.right, width), std::min(area.bottom, height)};
    double reach = 1.0;
    if (bgrx && !clipped.Empty()) {
        const std::array<float, 3> brightest =
            AreaPercentile(Picture{bgrx, width, height, stride}, clipped, true);
        reach = 0.0;
        for (int c = 0; c < 3; ++c)
            reach += CurveShare(brightest[c] / 255.0,
                                firmwareCast ? kFirmwareNegativeCast[c] : 1.0) / 3.0;
    }
    // A frame whose brightest tones stop short of white had so little
    // density that the firmware gave it the least span, as MeasureFilmLevels
    // does, to keep it dark; any other frame tells nothing of its span.
    const double atWhite = std::clamp((reach - kShortOfWhite) / (kAtWhite - kShortOfWhite), 0.0, 1.0);
    const double span = kMinLogSpan + (kAssumedLogSpan - kMinLogSpan) * atWhite;
    FilmLevels levels;
    for (int c = 0; c < 3; ++c) {
        levels.base[c] = static_cast<float>(kAssumedFirmwareBase[c]);
        levels.dense[c] = static_cast<float>(kAssumedFirmwareBase[c] * std::exp(-span));
        MakeUsable(levels.dense[c], levels.base[c]);
    }
    return levels;
}

FilmLevels BlendFilmLevels(const FilmLevels& previous, const FilmLevels& measured, float weight) {
    const float w = std::isfinite(weight) ? std::clamp(weight, 0.0f, 1.0f) : 1.0f;
    FilmLevels result;
    for (int c = 0; c < 3; ++c) {
        result.base[c] = previous.base[c] + (measured.base[c] - previous.base[c]) * w;
        result.dense[c] = previous.dense[c] + (measured.dense[c] - previous.dense[c]) * w;
        MakeUsable(result.dense[c], result.base[c]);
    }
    return result;
}

FilmCurves NegativeCurves(const FilmLevels& levels, bool firmwareCast) {
    FilmCurves curves{};
    for (int c = 0; c < 3; ++c) {
        float dense = levels.dense[c], base = levels.base[c];
        MakeUsable(dense, base);
        // Density is the logarithm of the level: in it the mask is an offset
        // and each layer's contrast a factor, so normalising each channel
        // between base and dense removes both.
        const double logBase = std::log(static_cast<double>(base));
        const double span = logBase - std::log(static_cast<double>(dense));
        const double cast = firmwareCast ? kFirmwareNegativeCast[c] : 1.0;
        for (int v = 0; v < 256; ++v) {
            const double t =
                std::clamp((logBase - std::log(std::max<double>(v, kMinDense))) / span, 0.0, 1.0);
            const double light = (std::pow(kSceneRange, t) - 1.0) / (kSceneRange - 1.0);
            curves[c][v] = static_cast<float>(255.0 * DisplayEncoded(light) * cast);
        }
    }
    return curves;
}

FilmTables FilmTables::Build(const FilmRendering& rendering, const FilmLevels& levels) {
    FilmTables tables;
    const bool slide = rendering.mode == FilmMode::Slide;
    if (slide && rendering.source == FilmSource::Film)
        return tables; // the picture as it is
    const bool grey = rendering.mode == FilmMode::Grey;
    FilmCurves curves{};
    if (rendering.source == FilmSource::Film) {
        curves = NegativeCurves(levels, rendering.firmwareCast);
    } else if (!slide) {
        // The firmware made the positive already.
        if (rendering.settings.Neutral() && !grey)
            return tables;
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                curves[c][v] = static_cast<float>(v);
    } else {
        // Film that the firmware took for a negative: its inversion undone
        // (its cast too) with the levels it is thought to have used.
        for (int c = 0; c < 3; ++c) {
            float dense = levels.dense[c], base = levels.base[c];
            MakeUsable(dense, base);
            const double span = std::log(static_cast<double>(base) / dense);
            const double cast = rendering.firmwareCast ? kFirmwareNegativeCast[c] : 1.0;
            for (int v = 0; v < 256; ++v) {
                curves[c][v] = static_cast<float>(
                    base * std::exp(-CurveShare(v / 255.0, cast) * span));
            }
        }
    }
    // The picture settings on the positive, as the firmware applies them.
    const FilmPictureSettings& s = rendering.settings;
    const int gains[3] = {s.red, s.green, s.blue};
    const double gamma = 300.0 / std::max(1, s.gamma);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            double x = curves[c][v] * gains[c] / 128.0 + s.brightness * 2.0;
            x = (x - 128.0) * (s.contrast + 50) / 100.0 + 128.0;
            x = std::clamp(x, 0.0, 255.0);
            curves[c][v] = static_cast<float>(255.0 * std::pow(x / 255.0, gamma));
        }
    // Saturation blends each channel with the luminance; grey keeps only it.
    const double saturation = grey ? 0.0 : std::max(0, s.saturation) / 50.0;
    tables.saturation_ = static_cast<int>(std::lround(std::min(saturation, 3.99) *
                                                      (1 << kSaturationShift)));
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const auto level = static_cast<std::uint16_t>(
                std::lround(std::clamp(curves[c][v], 0.0f, 255.0f) * (1 << kFraction)));
            tables.levels_[c][v] = level;
            tables.low_[c][v] = static_cast<std::uint8_t>(level & 0xFF);
            tables.high_[c][v] = static_cast<std::uint8_t>(level >> 8);
        }
    tables.identity_ = false;
    return tables;
}

std::array<int, 3> FilmTables::Output(int red, int green, int blue) const {
    if (identity_)
        return {red, green, blue};
    std::uint8_t pixel[4] = {static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                             static_cast<std::uint8_t>(red), 0};
    const std::uint16_t* const table[3] = {levels_[0].data(), levels_[1].data(),
                                           levels_[2].data()};
    BlendPixel(table, saturation_, pixel);
    return {pixel[2], pixel[1], pixel[0]};
}

void FilmTables::Apply(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) const {
    if (identity_ || !bgrx || width <= 0 || height <= 0)
        return;
    const bool wide = HasWideTables();
    const std::uint16_t* const table[3] = {levels_[0].data(), levels_[1].data(),
                                           levels_[2].data()};
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bgrx + static_cast<std::ptrdiff_t>(y) * stride;
        const int done = wide ? ApplyWide(low_, high_, saturation_, row, width) : 0;
        for (int x = done; x < width; ++x)
            BlendPixel(table, saturation_, row + x * 4);
    }
}

void FilmTables::Apply(QImage& image) const {
    if (identity_ || image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    Apply(image.bits(), image.width(), image.height(), image.bytesPerLine());
}

void FilmTables::ApplySmoothed(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                               int radius, float threshold) const {
    if (identity_ || !bgrx || width <= 0 || height <= 0)
        return;
    if (radius <= 0 || !(threshold > 0.0f)) {
        Apply(bgrx, width, height, stride);
        return;
    }
    // The tables between their levels, in sixteenths of an input level.
    constexpr int kSteps = 1 << kFraction;
    std::array<std::vector<std::uint16_t>, 3> fine;
    for (int c = 0; c < 3; ++c) {
        fine[c].resize(255 * kSteps + 1);
        for (int i = 0; i <= 255 * kSteps; ++i) {
            const int v = i / kSteps, f = i % kSteps;
            const int next = levels_[c][std::min(v + 1, 255)];
            fine[c][i] = static_cast<std::uint16_t>(
                (levels_[c][v] * (kSteps - f) + next * f + kSteps / 2) / kSteps);
        }
    }
    // The picture as it came (the rows are rewritten while the sums read it),
    // each column's sums over the rows of the square, per channel in B, G, R
    // order, and their running sums along the row.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> source(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(source.data() + rowBytes * y, bgrx + stride * y, rowBytes);
    auto sourceRow = [&](int y) { return source.data() + rowBytes * static_cast<std::size_t>(y); };
    std::vector<std::int32_t> columns(static_cast<std::size_t>(width) * 3, 0);
    std::vector<std::int32_t> running((static_cast<std::size_t>(width) + 1) * 3, 0);
    auto addRow = [&](int y, int sign) {
        const std::uint8_t* p = sourceRow(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                columns[x * 3 + c] += sign * p[x * 4 + c];
    };
    for (int y = 0; y < std::min(radius, height); ++y)
        addRow(y, 1);
    std::vector<std::int64_t> scale(2 * static_cast<std::size_t>(radius) + 2);
    std::vector<std::int32_t> allowed(scale.size()), counts(scale.size());
    const std::uint16_t* const coarse[3] = {levels_[0].data(), levels_[1].data(),
                                            levels_[2].data()};
    const std::uint16_t* const smooth[3] = {fine[0].data(), fine[1].data(), fine[2].data()};
    for (int y = 0; y < height; ++y) {
        if (y + radius < height)
            addRow(y + radius, 1);
        if (y - radius - 1 >= 0)
            addRow(y - radius - 1, -1);
        const int rows = std::min(height - 1, y + radius) - std::max(0, y - radius) + 1;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                running[(x + 1) * 3 + c] = running[x * 3 + c] + columns[x * 3 + c];
        // Per width of the square (cut at the edges): the scale from a sum to
        // a mean in sixteenths, in 1/2^20, and the largest allowed offset.
        for (int w = 1; w <= 2 * radius + 1; ++w) {
            const std::int64_t count = static_cast<std::int64_t>(rows) * w;
            scale[w] = ((std::int64_t{kSteps} << 20) + count / 2) / count;
            allowed[w] = static_cast<std::int32_t>(threshold * static_cast<float>(count));
            counts[w] = static_cast<std::int32_t>(count);
        }
        const std::uint8_t* in = sourceRow(y);
        std::uint8_t* out = bgrx + stride * y;
        for (int x = 0; x < width; ++x) {
            const int left = std::max(0, x - radius), right = std::min(width - 1, x + radius);
            const int w = right - left + 1;
            int at[3]; // per channel B, G, R: the level in sixteenths
            bool flat = true;
            for (int c = 0; c < 3; ++c) {
                const std::int32_t sum = running[(right + 1) * 3 + c] - running[left * 3 + c];
                flat = flat && std::abs(sum - counts[w] * in[x * 4 + c]) <= allowed[w];
                at[c] = static_cast<int>((sum * scale[w] + (1 << 19)) >> 20);
            }
            std::uint8_t* pixel = out + x * 4;
            if (!flat) {
                BlendPixel(coarse, saturation_, pixel);
                continue;
            }
            // Tables red, green, blue; sums in the pixel's order B, G, R.
            BlendLevels(smooth[0][at[2]], smooth[1][at[1]], smooth[2][at[0]], saturation_, pixel);
        }
    }
}

void FilmTables::ApplySmoothed(QImage& image, int radius, float threshold) const {
    if (identity_ || image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    ApplySmoothed(image.bits(), image.width(), image.height(), image.bytesPerLine(), radius,
                  threshold);
}

FilmProcessor::FilmProcessor(FilmMode mode) {
    rendering_.mode = mode;
}

void FilmProcessor::SetMode(FilmMode mode) {
    FilmRendering rendering = rendering_;
    rendering.mode = mode;
    SetRendering(rendering);
}

void FilmProcessor::SetRendering(const FilmRendering& rendering) {
    const bool restart =
        rendering.mode != rendering_.mode || rendering.source != rendering_.source;
    rendering_ = rendering;
    if (restart)
        Restart();
}

void FilmProcessor::Restart() {
    started_ = false;
    frames_ = 0;
    tablesValid_ = false;
    ownBase_.Forget();
}

void FilmProcessor::ProcessFrame(std::uint8_t* bgrx, int width, int height,
                                 std::ptrdiff_t stride) {
    if ((rendering_.mode == FilmMode::Slide && rendering_.source == FilmSource::Film) || !bgrx ||
        width <= 0 || height <= 0)
        return;
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        Restart();
    }
    const bool analyse = frames_ % kAnalyseEvery == 0;
    if (analyse)
        analysis_ = AnalyseFilm(bgrx, width, height, stride);
    if (rendering_.source == FilmSource::Film) {
        FilmBaseRecord& record = sharedBase_ ? *sharedBase_ : ownBase_;
        if (analyse && analysis_.base)
            record.Refine(*analysis_.base, true);
        else if (analyse)
            record.Refine(AreaPercentile(Picture{bgrx, width, height, stride}, analysis_.frame,
                                         true),
                          false);
        const std::array<float, 3> base = record.Base().value_or(levels_.base);
        const FilmLevels measured =
            MeasureFilmLevels(base, bgrx, width, height, stride, analysis_.frame);
        if (!started_) {
            levels_ = measured;
        } else {
            // The base is the film's; only the exposure follows the frames.
            FilmLevels moved = levels_;
            moved.base = measured.base;
            levels_ = BlendFilmLevels(moved, measured, kExposureWeight);
        }
        started_ = true;
    } else if (rendering_.mode == FilmMode::Slide) {
        const FilmLevels measured = FirmwareFilmLevels(bgrx, width, height, stride,
                                                       analysis_.frame, rendering_.firmwareCast);
        levels_ = started_ ? BlendFilmLevels(levels_, measured, kExposureWeight) : measured;
        started_ = true;
    }
    if (frames_++ % kLogEveryFrames == 0) {
        LogLevels(rendering_.mode == FilmMode::Grey ? "grey live" : "live", levels_);
        qCDebug(lcImaging, "film live frame %dx%d: %s, frame area %d,%d-%d,%d, base %s", width,
                height, SourceName(analysis_.source), analysis_.frame.left, analysis_.frame.top,
                analysis_.frame.right, analysis_.frame.bottom,
                analysis_.base ? "seen beside the frame" : "not seen, taken from the frame");
    }
    // Levels that moved by less than a twentieth of a level change nothing one
    // could see: the tables are kept.
    bool moved = false;
    for (int c = 0; c < 3; ++c)
        moved = moved || std::abs(tablesLevels_.base[c] - levels_.base[c]) > 0.05f ||
                std::abs(tablesLevels_.dense[c] - levels_.dense[c]) > 0.05f;
    if (!tablesValid_ || !(tablesRendering_ == rendering_) || moved) {
        tables_ = FilmTables::Build(rendering_, levels_);
        tablesRendering_ = rendering_;
        tablesLevels_ = levels_;
        tablesValid_ = true;
    }
    tables_.Apply(bgrx, width, height, stride);
}

void FilmProcessor::ProcessFrame(QImage& image) {
    if ((rendering_.mode == FilmMode::Slide && rendering_.source == FilmSource::Film) ||
        image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    ProcessFrame(image.bits(), image.width(), image.height(), image.bytesPerLine());
}

void ProcessFilmPicture(QImage& image, const FilmRendering& rendering, FilmBaseRecord* base) {
    if ((rendering.mode == FilmMode::Slide && rendering.source == FilmSource::Film) ||
        image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    FilmLevels levels;
    if (rendering.source == FilmSource::Film) {
        const std::uint8_t* bits = image.constBits();
        const FilmAnalysis analysis =
            AnalyseFilm(bits, image.width(), image.height(), image.bytesPerLine());
        FilmBaseRecord own;
        FilmBaseRecord& record = base ? *base : own;
        if (analysis.base)
            record.Refine(*analysis.base, true);
        else
            record.Refine(AreaPercentile(Picture{bits, image.width(), image.height(),
                                                 image.bytesPerLine()},
                                         analysis.frame, true),
                          false);
        levels = MeasureFilmLevels(record.Base().value_or(levels.base), bits, image.width(),
                                   image.height(), image.bytesPerLine(), analysis.frame);
        LogLevels(rendering.mode == FilmMode::Grey ? "grey still" : "still", levels);
    } else if (rendering.mode == FilmMode::Slide) {
        const FilmAnalysis analysis = AnalyseFilm(image);
        levels = FirmwareFilmLevels(image.constBits(), image.width(), image.height(),
                                    image.bytesPerLine(), analysis.frame, rendering.firmwareCast);
        LogLevels("slide still from a positive", levels);
    }
    const FilmTables tables = FilmTables::Build(rendering, levels);
    if (rendering.source == FilmSource::Film)
        tables.ApplySmoothed(image, kSmoothRadius, kSmoothThreshold);
    else
        tables.Apply(image); // a positive's steps were not made steeper
}
