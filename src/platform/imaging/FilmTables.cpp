#include "platform/imaging/FilmTables.h"

#include "platform/imaging/FilmInternal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLET_WIDE_TABLES __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace film_internal;

// The word arithmetic below reads a BGRX pixel as 0xXXRRGGBB.
static_assert(std::endian::native == std::endian::little);

namespace {

// The tables hold each channel's level in sixteenths; the luminance shares in
// 1/256 and the saturation factor (0..2) in 1/8192, so that the blend fits
// 16-bit multiplies.
constexpr int kFraction = 4;
constexpr int kShareUnits[3] = {77, 151, 28};
constexpr int kSaturationShift = 13;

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

namespace {

// The square a pixel is compared with is 15 x 15: its sums of 8-bit levels
// fit 16 bits, and it spans a 4:2:0 JPEG's colour blocks (16 pixels) nearly.
constexpr int kSmoothHalf = 7;
constexpr int kSmoothSide = 2 * kSmoothHalf + 1;
constexpr int kSmoothCount = kSmoothSide * kSmoothSide;

// The plain loops below are vectorised by the compiler, for each of these
// instruction sets, the processor's own chosen when the program loads.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLET_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define QUILLET_CLONES
#endif

// Each byte's sum over the rows of the square, moved down one row; the
// entering row's levels are kept aside in `original`, since the row is
// smoothed in place before its levels leave the sums.
QUILLET_CLONES void MoveColumnSums(std::uint16_t* __restrict sums,
                                   const std::uint8_t* __restrict entering,
                                   std::uint8_t* __restrict original,
                                   const std::uint8_t* __restrict leaving, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        const std::uint8_t level = entering[i];
        original[i] = level;
        sums[i] = static_cast<std::uint16_t>(sums[i] + level - leaving[i]);
    }
}

// 2^23 / 225 (37282.7), rounded up: (n * kInverseCount) >> 23 is n / 225
// rounded down for every n below 2^16, and its high 16 bits come from one
// 16-bit multiply.
constexpr std::uint32_t kInverseCount = 37283;

// A row is smoothed in pieces of this many bytes, so that its partial sums
// stay in the first-level cache; a multiple of the dither's 16 bytes.
constexpr int kPiece = 512;

// The dither's thresholds and each byte's limit, per byte of a piece.
struct SmoothPattern {
    std::uint16_t dither[4][kPiece];
    std::uint16_t limit[kPiece];
};

// One row, in place: each byte's sum over the square (the column sums of 15
// pixels, added as 4 + 4 + 4 + 2 + 1), and the byte's level taken at the
// square's mean where it lies within the byte's limit (in sum units,
// exclusive) of it. The mean is rounded at an ordered dither's threshold (in
// sum units), so that its fraction survives as the share of pixels rounded
// up: a gradient finer than a level does not step. All in 16-bit lanes: a sum
// is at most 225 * 255, plus a dither below 225. The pixels within
// kSmoothHalf of the row's ends are kept.
QUILLET_CLONES void SmoothRow(const std::uint16_t* __restrict columns, std::uint8_t* __restrict row,
                              const std::uint16_t* __restrict dither,
                              const std::uint16_t* __restrict limit, int bytes) {
    constexpr int kReach = 4 * (kSmoothSide - 1); // bytes from a square's first to last
    std::uint16_t two[kPiece + kReach - 4];
    std::uint16_t four[kPiece + kReach - 20];
    const int outputs = bytes - kReach;
    for (int start = 0; start < outputs; start += kPiece) {
        const int n = std::min(kPiece, outputs - start);
        const std::uint16_t* __restrict c = columns + start;
        for (int i = 0; i < n + kReach - 4; ++i)
            two[i] = static_cast<std::uint16_t>(c[i] + c[i + 4]);
        for (int i = 0; i < n + kReach - 20; ++i)
            four[i] = static_cast<std::uint16_t>(two[i] + two[i + 8]);
        std::uint8_t* __restrict centre = row + kSmoothHalf * 4 + start;
        for (int i = 0; i < n; ++i) {
            const auto sum = static_cast<std::uint16_t>(four[i] + four[i + 16] + four[i + 32] +
                                                        two[i + 48] + c[i + 56]);
            const std::uint8_t level = centre[i];
            const auto target = static_cast<std::uint16_t>(level * kSmoothCount);
            const auto off =
                static_cast<std::uint16_t>(sum > target ? sum - target : target - sum);
            const auto dithered = static_cast<std::uint16_t>(sum + dither[i]);
            const auto high = static_cast<std::uint16_t>(
                (static_cast<std::uint32_t>(dithered) * kInverseCount) >> 16);
            const auto mean = static_cast<std::uint8_t>(high >> 7);
            centre[i] = off >= limit[i] ? level : mean;
        }
    }
}

// The pieces' partial sums, as SmoothRow makes them.
inline void PartialSums(const std::uint16_t* __restrict c, std::uint16_t* __restrict two,
                        std::uint16_t* __restrict four, int n) {
    for (int i = 0; i < n + 4 * (kSmoothSide - 1) - 4; ++i)
        two[i] = static_cast<std::uint16_t>(c[i] + c[i + 4]);
    for (int i = 0; i < n + 4 * (kSmoothSide - 1) - 20; ++i)
        four[i] = static_cast<std::uint16_t>(two[i] + two[i + 8]);
}

// One byte of SmoothRow's output.
inline std::uint8_t SmoothedLevel(std::uint16_t sum, std::uint8_t level, std::uint16_t dither,
                                  std::uint16_t limit) {
    const auto target = static_cast<std::uint16_t>(level * kSmoothCount);
    const auto off = static_cast<std::uint16_t>(sum > target ? sum - target : target - sum);
    const auto dithered = static_cast<std::uint16_t>(sum + dither);
    const auto high =
        static_cast<std::uint16_t>((static_cast<std::uint32_t>(dithered) * kInverseCount) >> 16);
    return off >= limit ? level : static_cast<std::uint8_t>(high >> 7);
}

#ifdef QUILLET_WIDE_TABLES
// SmoothRow, 32 bytes at a time in AVX-512 words, with the same results.
__attribute__((target("avx512f,avx512bw"))) void SmoothRowWide(
    const std::uint16_t* __restrict columns, std::uint8_t* __restrict row,
    const std::uint16_t* __restrict dither, const std::uint16_t* __restrict limit, int bytes) {
    constexpr int kReach = 4 * (kSmoothSide - 1);
    alignas(64) std::uint16_t two[kPiece + kReach - 4];
    alignas(64) std::uint16_t four[kPiece + kReach - 20];
    const __m512i count = _mm512_set1_epi16(kSmoothCount);
    const __m512i inverse = _mm512_set1_epi16(static_cast<short>(kInverseCount));
    const int outputs = bytes - kReach;
    for (int start = 0; start < outputs; start += kPiece) {
        const int n = std::min(kPiece, outputs - start);
        const std::uint16_t* __restrict c = columns + start;
        PartialSums(c, two, four, n);
        std::uint8_t* __restrict centre = row + kSmoothHalf * 4 + start;
        int i = 0;
        for (; i + 32 <= n; i += 32) {
            __m512i sum = _mm512_add_epi16(_mm512_loadu_si512(four + i),
                                           _mm512_loadu_si512(four + i + 16));
            sum = _mm512_add_epi16(sum, _mm512_loadu_si512(four + i + 32));
            sum = _mm512_add_epi16(sum, _mm512_loadu_si512(two + i + 48));
            sum = _mm512_add_epi16(sum, _mm512_loadu_si512(c + i + 56));
            const __m512i level = _mm512_cvtepu8_epi16(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + i)));
            const __m512i target = _mm512_mullo_epi16(level, count);
            const __m512i off = _mm512_or_si512(_mm512_subs_epu16(sum, target),
                                                _mm512_subs_epu16(target, sum));
            const __m512i mean = _mm512_srli_epi16(
                _mm512_mulhi_epu16(_mm512_add_epi16(sum, _mm512_loadu_si512(dither + i)),
                                   inverse),
                7);
            const __mmask32 keep = _mm512_cmpge_epu16_mask(off, _mm512_loadu_si512(limit + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(centre + i),
                                _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, _mm512_mask_blend_epi16(keep, mean, level)));
        }
        for (; i < n; ++i)
            centre[i] = SmoothedLevel(static_cast<std::uint16_t>(four[i] + four[i + 16] +
                                                                 four[i + 32] + two[i + 48] +
                                                                 c[i + 56]),
                                      centre[i], dither[i], limit[i]);
    }
}

bool ProcessorHasWideSmoothing() {
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}
#else
void SmoothRowWide(const std::uint16_t*, std::uint8_t*, const std::uint16_t*,
                   const std::uint16_t*, int) {}
bool ProcessorHasWideSmoothing() { return false; }
#endif

// SmoothFlatFilm, handing each row to `finished` as soon as its levels are
// final, while it is still in the cache (every row, also those kept as they
// were, once).
template <typename Finished>
void SmoothFlatRows(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                    float threshold, Finished&& finished) {
    if (!bgrx || width <= 0 || height <= 0)
        return;
    if (width < kSmoothSide || height < kSmoothSide || !(threshold > 0.0f)) {
        for (int y = 0; y < height; ++y)
            finished(bgrx + stride * y);
        return;
    }
    const int bytes = width * 4;
    const auto allowed =
        static_cast<std::uint16_t>(std::lround(std::min(threshold, 255.0f) * kSmoothCount));
    auto row = [&](int y) { return bgrx + stride * y; };
    // A 4 x 4 ordered dither whose every row and column holds thresholds
    // averaging a half (a magic square): no row, nor column, of a flat area
    // comes out lighter than the next. Thresholds of (2k + 1) / 32 of a level,
    // in sum units.
    static constexpr int kDither[4][4] = {
        {15, 2, 1, 12}, {4, 9, 10, 7}, {8, 5, 6, 11}, {3, 14, 13, 0}};
    // Per byte of a piece, which starts kSmoothHalf pixels into the row.
    auto pattern = std::make_unique<SmoothPattern>();
    for (int i = 0; i < kPiece; ++i) {
        const int byte = kSmoothHalf * 4 + i;
        for (int r = 0; r < 4; ++r)
            pattern->dither[r][i] = static_cast<std::uint16_t>(
                ((2 * kDither[r][(byte / 4) % 4] + 1) * kSmoothCount + 16) / 32);
        // Colour bytes may move by up to `allowed`; X bytes (limit 0) never.
        pattern->limit[i] = byte % 4 == 3 ? 0 : static_cast<std::uint16_t>(allowed + 1);
    }
    std::vector<std::uint16_t> columns(static_cast<std::size_t>(bytes), 0);
    const std::vector<std::uint8_t> none(static_cast<std::size_t>(bytes), 0);
    // The last 16 rows' levels as they were before smoothing: a row leaves
    // the column sums kSmoothHalf + 1 rows after it was smoothed in place.
    constexpr int kKept = 16;
    static_assert(kKept > kSmoothSide);
    std::vector<std::uint8_t> kept(static_cast<std::size_t>(bytes) * kKept);
    auto original = [&](int y) {
        return kept.data() + static_cast<std::size_t>(y % kKept) * bytes;
    };
    // AVX-512 where the processor has it and the wide tables are allowed;
    // the plain loops, vectorised by the compiler, otherwise.
    const bool wide = ProcessorHasWideSmoothing() &&
                      wideTablesAllowed.load(std::memory_order_relaxed);
    for (int y = 0; y < kSmoothSide - 1; ++y)
        MoveColumnSums(columns.data(), row(y), original(y), none.data(), bytes);
    for (int y = 0; y < kSmoothHalf; ++y)
        finished(row(y));
    for (int y = kSmoothHalf; y < height - kSmoothHalf; ++y) {
        MoveColumnSums(columns.data(), row(y + kSmoothHalf), original(y + kSmoothHalf),
                       y > kSmoothHalf ? original(y - kSmoothHalf - 1) : none.data(), bytes);
        if (wide)
            SmoothRowWide(columns.data(), row(y), pattern->dither[y % 4], pattern->limit, bytes);
        else
            SmoothRow(columns.data(), row(y), pattern->dither[y % 4], pattern->limit, bytes);
        finished(row(y));
    }
    for (int y = height - kSmoothHalf; y < height; ++y)
        finished(row(y));
}

} // namespace

void SmoothFlatFilm(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                    float threshold) {
    SmoothFlatRows(bgrx, width, height, stride, threshold, [](std::uint8_t*) {});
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
                               float threshold) const {
    if (identity_ || !bgrx || width <= 0 || height <= 0)
        return;
    // Each row through the tables as soon as it is smoothed: one pass over
    // the picture instead of two.
    SmoothFlatRows(bgrx, width, height, stride, threshold,
                   [&](std::uint8_t* row) { Apply(row, width, 1, stride); });
}

void FilmTables::ApplySmoothed(QImage& image, float threshold) const {
    if (identity_ || image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    ApplySmoothed(image.bits(), image.width(), image.height(), image.bytesPerLine(), threshold);
}
