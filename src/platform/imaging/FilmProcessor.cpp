#include "platform/imaging/FilmProcessor.h"

#include "platform/Logging.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLET_WIDE_CURVES __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// The word arithmetic below reads a BGRX pixel as 0xXXRRGGBB.
static_assert(std::endian::native == std::endian::little);

namespace {

// About this many pixels are enough for a histogram that does not move with
// the sampling; more only costs time on every frame.
constexpr long long kHistogramSamples = 16384;
// A sixteenth of each side is left out of the measurement: the holder's edge
// and the film's rebate sit there, not the picture.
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
// Ratio of the light of the scene's white to its black that the film's span
// of densities stands for. With the display encoding below, a mid grey of the
// scene comes out near the middle of the range.
constexpr double kSceneRange = 32.0;
// Luminance shares (Rec. 601) in units of 2^-15, so that each fits a signed
// 16-bit multiplier; they add up to 1.0.
constexpr int kLumaShift = 15;
constexpr std::uint32_t kLumaRed = 9798, kLumaGreen = 19235, kLumaBlue = 3735;
static_assert(kLumaRed + kLumaGreen + kLumaBlue == 1u << kLumaShift);
constexpr std::uint32_t kLumaRounding = 1u << (kLumaShift - 1);
// Live levels are logged at the start and then every this many frames.
constexpr long long kLogEveryFrames = 150;

// The first level, counted from the bottom or from the top, past which more
// than kOutlierShare of the samples lie.
int Percentile(const std::array<std::uint32_t, 256>& histogram, long long count, bool fromTop) {
    const auto allowed = static_cast<long long>(static_cast<double>(count) * kOutlierShare);
    long long seen = 0;
    for (int i = 0; i < 256; ++i) {
        const int level = fromTop ? 255 - i : i;
        seen += histogram[level];
        if (seen > allowed)
            return level;
    }
    return fromTop ? 0 : 255;
}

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

// Linear light 0..1 to the display's encoding (sRGB). Its straight start
// keeps the deepest shadows from a pure power curve's endless slope, which
// would blow the film's grain up into coarse noise there.
double DisplayEncoded(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
}

void LogLevels(const char* what, const FilmLevels& levels) {
    qCDebug(lcImaging, "film %s levels: base R %.1f G %.1f B %.1f, dense R %.1f G %.1f B %.1f",
            what, levels.base[0], levels.base[1], levels.base[2], levels.dense[0],
            levels.dense[1], levels.dense[2]);
}

#ifdef QUILLET_WIDE_CURVES
// 64 bytes through one 256-entry byte table held in four registers.
QUILLET_WIDE_CURVES inline __m512i LookUpWide(const __m512i* table, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(table[0], index, table[1]);
    const __m512i high = _mm512_permutex2var_epi8(table[2], index, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// 8 pixels' luminance sums, before rounding, in the low 32 bits of each
// pixel's 64: the 16-bit channels multiplied by their shares and added.
QUILLET_WIDE_CURVES inline __m512i LumaSums(__m256i eightPixels, __m512i shares) {
    const __m512i pairs = _mm512_madd_epi16(_mm512_cvtepu8_epi16(eightPixels), shares);
    return _mm512_add_epi32(pairs, _mm512_maskz_srli_epi64(0xFF, pairs, 32));
}

// One row through the three byte curves, 16 pixels at a time with 64-entry
// byte permutes (two of them and a blend per 256-entry table), where the
// processor has them: about three times the speed of a lookup per pixel and
// channel, which counts on every live frame. For grey the luminance follows
// in 16-bit multiply-adds, with the same shares and rounding as one by one.
// Returns the number of pixels done; the caller does the rest one by one.
QUILLET_WIDE_CURVES int ApplyCurvesWide(const std::array<std::array<std::uint8_t, 256>, 3>& curve,
                                        bool grey, std::uint8_t* row, int width) {
    __m512i quarters[3][4];
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 4; ++q)
            quarters[c][q] = _mm512_loadu_si512(curve[c].data() + q * 64);
    // Byte lanes of B, G, R and X in each BGRX pixel; X keeps its byte.
    const __mmask64 blueLanes = 0x1111111111111111ull;
    const __mmask64 greenLanes = blueLanes << 1;
    const __mmask64 redLanes = blueLanes << 2;
    const __mmask64 xLanes = blueLanes << 3;
    // Grey: the shares per 16-bit B, G, R, X of a pixel, and the byte shuffle
    // that copies each pixel's luminance byte into its B, G and R.
    const __m512i shares = _mm512_set1_epi64(static_cast<long long>(
        kLumaBlue | kLumaGreen << 16 | static_cast<std::uint64_t>(kLumaRed) << 32));
    const __m512i rounding = _mm512_set1_epi32(static_cast<int>(kLumaRounding));
    alignas(64) std::uint8_t spread[64];
    for (int i = 0; i < 64; ++i)
        spread[i] = i % 4 == 3 ? 0x80 : static_cast<std::uint8_t>(i % 16 / 4 * 4);
    const __m512i spreadLuma = _mm512_load_si512(spread);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        std::uint8_t* at = row + x * 4;
        const __m512i pixels = _mm512_loadu_si512(at);
        __m512i out = _mm512_mask_blend_epi8(redLanes, pixels, LookUpWide(quarters[0], pixels));
        out = _mm512_mask_blend_epi8(greenLanes, out, LookUpWide(quarters[1], pixels));
        out = _mm512_mask_blend_epi8(blueLanes, out, LookUpWide(quarters[2], pixels));
        if (grey) {
            const __m512i positive = _mm512_maskz_mov_epi8(~xLanes, out);
            // (Zero-masking forms: GCC 12 takes the plain ones' undefined
            // pass-through for an uninitialised read.)
            const __m512i low = LumaSums(_mm512_maskz_extracti64x4_epi64(0xF, positive, 0), shares);
            const __m512i high = LumaSums(_mm512_maskz_extracti64x4_epi64(0xF, positive, 1), shares);
            __m512i luma = _mm512_maskz_inserti64x4(
                0xFF, _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(),
                                               _mm512_maskz_cvtepi64_epi32(0xFF, low), 0),
                _mm512_maskz_cvtepi64_epi32(0xFF, high), 1);
            luma = _mm512_maskz_srli_epi32(0xFFFF, _mm512_add_epi32(luma, rounding), kLumaShift);
            out = _mm512_mask_blend_epi8(xLanes, _mm512_shuffle_epi8(luma, spreadLuma), pixels);
        }
        _mm512_storeu_si512(at, out);
    }
    return x;
}

bool HasWideCurves() {
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return has;
}
#else
bool HasWideCurves() { return false; }
int ApplyCurvesWide(const std::array<std::array<std::uint8_t, 256>, 3>&, bool, std::uint8_t*,
                    int) {
    return 0;
}
#endif

} // namespace

FilmLevels EstimateFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride) {
    FilmLevels levels;
    if (bgrx && width > 0 && height > 0) {
        const int left = width / kMarginDivisor, top = height / kMarginDivisor;
        const int right = width - left, bottom = height - top;
        const long long area = static_cast<long long>(right - left) * (bottom - top);
        const int step = std::max(
            1, static_cast<int>(std::sqrt(static_cast<double>(area) / kHistogramSamples)));
        std::array<std::array<std::uint32_t, 256>, 3> histogram{};
        long long count = 0;
        // Samples in the middle of each step-by-step cell.
        for (int y = top + step / 2; y < bottom; y += step) {
            const std::uint8_t* row = bgrx + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = left + step / 2; x < right; x += step) {
                const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 4;
                ++histogram[2][p[0]];
                ++histogram[1][p[1]];
                ++histogram[0][p[2]];
                ++count;
            }
        }
        if (count > 0) {
            for (int c = 0; c < 3; ++c) {
                levels.dense[c] = static_cast<float>(Percentile(histogram[c], count, false));
                levels.base[c] = static_cast<float>(Percentile(histogram[c], count, true));
            }
        }
    }
    for (int c = 0; c < 3; ++c)
        MakeUsable(levels.dense[c], levels.base[c]);
    return levels;
}

FilmLevels EstimateFilmLevels(const QImage& image) {
    if (image.isNull())
        return EstimateFilmLevels(nullptr, 0, 0, 0);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return EstimateFilmLevels(image.convertToFormat(QImage::Format_RGB32));
    return EstimateFilmLevels(image.constBits(), image.width(), image.height(),
                              image.bytesPerLine());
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

const FilmLevels& FilmLevelSmoother::Update(const FilmLevels& measured) {
    levels_ = started_ ? BlendFilmLevels(levels_, measured, weight_)
                       : BlendFilmLevels(measured, measured, 1.0f);
    started_ = true;
    return levels_;
}

FilmTables FilmTables::Build(FilmMode mode, const FilmLevels& levels) {
    FilmTables tables;
    tables.mode_ = mode;
    if (mode == FilmMode::Slide)
        return tables;
    for (int c = 0; c < 3; ++c) {
        float dense = levels.dense[c], base = levels.base[c];
        MakeUsable(dense, base);
        // Density is the logarithm of the level: in it the mask is an offset
        // and each layer's contrast a factor, so normalising each channel
        // between base and dense removes both.
        const double logBase = std::log(static_cast<double>(base));
        const double span = logBase - std::log(static_cast<double>(dense));
        for (int v = 0; v < 256; ++v) {
            const double t =
                std::clamp((logBase - std::log(std::max(v, 1) * 1.0)) / span, 0.0, 1.0);
            const double light = (std::pow(kSceneRange, t) - 1.0) / (kSceneRange - 1.0);
            const double out = 255.0 * DisplayEncoded(light);
            tables.curve_[c][v] = static_cast<std::uint8_t>(std::lround(std::clamp(out, 0.0, 255.0)));
        }
    }
    for (int v = 0; v < 256; ++v) {
        const std::uint32_t r = tables.curve_[0][v], g = tables.curve_[1][v],
                            b = tables.curve_[2][v];
        if (mode == FilmMode::Grey) {
            tables.words_[0][v] = r * kLumaRed;
            tables.words_[1][v] = g * kLumaGreen;
            tables.words_[2][v] = b * kLumaBlue;
        } else {
            tables.words_[0][v] = r << 16;
            tables.words_[1][v] = g << 8;
            tables.words_[2][v] = b;
        }
    }
    return tables;
}

void FilmTables::Apply(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) const {
    if (mode_ == FilmMode::Slide || !bgrx || width <= 0 || height <= 0)
        return;
    const auto& red = words_[0];
    const auto& green = words_[1];
    const auto& blue = words_[2];
    const bool wide = HasWideCurves();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bgrx + static_cast<std::ptrdiff_t>(y) * stride;
        const int done = wide ? ApplyCurvesWide(curve_, mode_ == FilmMode::Grey, row, width) : 0;
        if (mode_ == FilmMode::Grey) {
            for (int x = done; x < width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, row + x * 4, 4);
                const std::uint32_t luma =
                    (red[(p >> 16) & 0xFF] + green[(p >> 8) & 0xFF] + blue[p & 0xFF] +
                     kLumaRounding) >>
                    kLumaShift;
                p = (p & 0xFF000000u) | luma * 0x010101u;
                std::memcpy(row + x * 4, &p, 4);
            }
        } else {
            for (int x = done; x < width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, row + x * 4, 4);
                p = (p & 0xFF000000u) | red[(p >> 16) & 0xFF] | green[(p >> 8) & 0xFF] |
                    blue[p & 0xFF];
                std::memcpy(row + x * 4, &p, 4);
            }
        }
    }
}

void FilmTables::Apply(QImage& image) const {
    if (mode_ == FilmMode::Slide || image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    Apply(image.bits(), image.width(), image.height(), image.bytesPerLine());
}

FilmProcessor::FilmProcessor(FilmMode mode) : mode_(mode) {}

void FilmProcessor::SetMode(FilmMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    Restart();
}

void FilmProcessor::Restart() {
    smoother_.Restart();
    frames_ = 0;
}

void FilmProcessor::ProcessFrame(std::uint8_t* bgrx, int width, int height,
                                 std::ptrdiff_t stride) {
    if (mode_ == FilmMode::Slide || !bgrx || width <= 0 || height <= 0)
        return;
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        Restart();
    }
    const FilmLevels& levels = smoother_.Update(EstimateFilmLevels(bgrx, width, height, stride));
    if (frames_++ % kLogEveryFrames == 0)
        LogLevels(mode_ == FilmMode::Grey ? "grey live" : "negative live", levels);
    tables_ = FilmTables::Build(mode_, levels);
    tables_.Apply(bgrx, width, height, stride);
}

void FilmProcessor::ProcessFrame(QImage& image) {
    if (mode_ == FilmMode::Slide || image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    ProcessFrame(image.bits(), image.width(), image.height(), image.bytesPerLine());
}

void ProcessFilmPicture(QImage& image, FilmMode mode) {
    if (mode == FilmMode::Slide || image.isNull())
        return;
    const FilmLevels levels = EstimateFilmLevels(image);
    LogLevels(mode == FilmMode::Grey ? "grey still" : "negative still", levels);
    FilmTables::Build(mode, levels).Apply(image);
}
