#include "platform/imaging/FilmTables.h"

#include "platform/imaging/FilmInternal.h"
#include "platform/imaging/FilmSmoothing.h"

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
// 1/256 and the saturation factor (0..4) in 1/8192, so that the blend fits
// 16-bit multiplies.
constexpr int kFraction = 4;
constexpr int kShareUnits[3] = {77, 151, 28};
constexpr int kSaturationShift = 13;

// One channel's share of the luminance, from its level in sixteenths: the
// high half of a 16-bit product, as the wide path takes it.
inline int GreyShare(int level, int share) {
    return ((level << 4) * (share << 4)) >> 16;
}

// The luminance of the channels' sixteenths, in sixteenths.
inline int Luminance(int red, int green, int blue) {
    return GreyShare(red, kShareUnits[0]) + GreyShare(green, kShareUnits[1]) +
           GreyShare(blue, kShareUnits[2]);
}

// One channel blended with the luminance by the saturation factor, rounded
// to a level.
inline int Saturated(int channel, int grey, int saturation) {
    const int delta = (4 * (channel - grey) * saturation + (1 << 14)) >> 15;
    return std::clamp((grey + delta + (1 << (kFraction - 1))) >> kFraction, 0, 255);
}

// One pixel from the channels' sixteenths, into its B, G, R bytes.
inline void BlendLevels(int red, int green, int blue, int saturation, std::uint8_t* p) {
    const int grey = Luminance(red, green, blue);
    p[0] = static_cast<std::uint8_t>(Saturated(blue, grey, saturation));
    p[1] = static_cast<std::uint8_t>(Saturated(green, grey, saturation));
    p[2] = static_cast<std::uint8_t>(Saturated(red, grey, saturation));
}

inline void BlendPixel(const std::uint16_t* const table[3], int saturation,
                       const std::uint8_t* from, std::uint8_t* to) {
    to[3] = from[3];
    BlendLevels(table[0][from[2]], table[1][from[1]], table[2][from[0]], saturation, to);
}

// The plain path of the tables, a piece of a row at a time: BlendPixel on
// whole pixel words, a loop the compiler vectorises (with gathers from the
// tables where the processor has AVX2). `tables` holds each channel's 256
// levels in sixteenths, red, green, blue.
constexpr int kBlendPiece = 256;
QUILLET_CLONES void BlendWords(const std::int32_t* __restrict tables, int saturation,
                               const std::uint32_t* __restrict in,
                               std::uint32_t* __restrict out, int count) {
    for (int x = 0; x < count; ++x) {
        const std::uint32_t p = in[x];
        const int red = tables[(p >> 16) & 0xFF];
        const int green = tables[256 + ((p >> 8) & 0xFF)];
        const int blue = tables[512 + (p & 0xFF)];
        const int grey = Luminance(red, green, blue);
        auto level = [&](int channel) {
            return static_cast<std::uint32_t>(Saturated(channel, grey, saturation));
        };
        out[x] = (p & 0xFF000000u) | level(red) << 16 | level(green) << 8 | level(blue);
    }
}

#ifdef QUILLET_WIDE_TABLES
// 64 bytes through one 256-entry byte table held in four registers.
QUILLET_WIDE_TABLES inline __m512i LookUpWide(const __m512i* table, __m512i index) {
    const __m512i low = _mm512_permutex2var_epi8(table[0], index, table[1]);
    const __m512i high = _mm512_permutex2var_epi8(table[2], index, table[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// GCC 12 takes the unmasked forms of these two for reads of an uninitialised
// register (the pass-through it leaves undefined); the all-lanes masked forms
// are the same instructions.
QUILLET_WIDE_TABLES inline __m512i PermuteBytes(__m512i index, __m512i bytes) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, bytes);
}

template <int kLanes>
QUILLET_WIDE_TABLES inline __m512i ShuffleLanes(__m512i a, __m512i b) {
    return _mm512_maskz_shuffle_i64x2(__mmask8{0xFF}, a, b, kLanes);
}

// 64 pixels at a time: the four registers of BGRX pixels are split into a
// register per channel, each channel's bytes look up the low and the high
// byte of their level in sixteenths (64-entry byte permutes, two and a blend
// per 256-entry table), the 16-bit levels are blended with the pixel's
// luminance in 16-bit arithmetic, rounded, narrowed and put back together;
// the X bytes are kept. The same arithmetic as BlendPixel. A row's last
// pixels are read and written under a mask. `from` and `to` may be the same.
QUILLET_WIDE_TABLES void ApplyWide(const std::array<std::array<std::uint8_t, 256>, 3>& low,
                                   const std::array<std::array<std::uint8_t, 256>, 3>& high,
                                   int saturation, const std::uint8_t* from, std::uint8_t* to,
                                   int width) {
    // Channel order in the tables: red, green, blue; in the pixels B, G, R.
    __m512i lowTables[3][4], highTables[3][4];
    for (int c = 0; c < 3; ++c)
        for (int q = 0; q < 4; ++q) {
            lowTables[c][q] = _mm512_loadu_si512(low[c].data() + q * 64);
            highTables[c][q] = _mm512_loadu_si512(high[c].data() + q * 64);
        }
    // Within a register of 16 pixels: bytes to [B x16 | G x16 | R x16 | X x16]
    // and back.
    alignas(64) std::uint8_t split[64], join[64];
    for (int k = 0; k < 64; ++k) {
        split[k] = static_cast<std::uint8_t>(4 * (k % 16) + k / 16);
        join[k] = static_cast<std::uint8_t>(16 * (k % 4) + k / 4);
    }
    const __m512i toPlanes = _mm512_load_si512(split);
    const __m512i toPixels = _mm512_load_si512(join);
    const __m512i factor = _mm512_set1_epi16(static_cast<short>(saturation));
    const __m512i rounding = _mm512_set1_epi16(1 << (kFraction - 1));
    const __m512i shares[3] = {_mm512_set1_epi16(kShareUnits[0] << 4),
                               _mm512_set1_epi16(kShareUnits[1] << 4),
                               _mm512_set1_epi16(kShareUnits[2] << 4)};
    // Each channel's 16-bit levels (32 of them) to output levels.
    auto blend = [&](const __m512i levels[3]) QUILLET_WIDE_TABLES {
        __m512i grey = _mm512_setzero_si512();
        for (int c = 0; c < 3; ++c)
            grey = _mm512_add_epi16(
                grey, _mm512_mulhi_epu16(_mm512_slli_epi16(levels[c], 4), shares[c]));
        struct Out {
            __m512i channel[3];
        } out;
        // The rounding added to the luminance once, for all three channels.
        const __m512i rounded = _mm512_add_epi16(grey, rounding);
        for (int c = 0; c < 3; ++c) {
            const __m512i delta = _mm512_mulhrs_epi16(
                _mm512_slli_epi16(_mm512_sub_epi16(levels[c], grey), 2), factor);
            out.channel[c] = _mm512_srai_epi16(_mm512_add_epi16(rounded, delta), kFraction);
        }
        return out;
    };
    for (int x = 0; x < width; x += 64) {
        const std::uint8_t* in = from + static_cast<std::ptrdiff_t>(x) * 4;
        std::uint8_t* at = to + static_cast<std::ptrdiff_t>(x) * 4;
        const int bytes = std::min(64, width - x) * 4;
        __mmask64 masks[4];
        __m512i q[4];
        // Plain loads and stores for whole registers: the masked ones, for a
        // row's last pixels, cost more on some processors.
        const bool whole = bytes == 256;
        for (int i = 0; i < 4; ++i) {
            const int n = std::clamp(bytes - 64 * i, 0, 64);
            masks[i] = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
            q[i] = PermuteBytes(toPlanes, whole ? _mm512_loadu_si512(in + 64 * i)
                                                : _mm512_maskz_loadu_epi8(masks[i], in + 64 * i));
        }
        // A 4 x 4 transpose of 16-byte lanes: a register per channel.
        const __m512i t0 = ShuffleLanes<0x44>(q[0], q[1]);
        const __m512i t1 = ShuffleLanes<0x44>(q[2], q[3]);
        const __m512i t2 = ShuffleLanes<0xEE>(q[0], q[1]);
        const __m512i t3 = ShuffleLanes<0xEE>(q[2], q[3]);
        const __m512i planes[4] = {ShuffleLanes<0x88>(t2, t3),  // red
                                   ShuffleLanes<0xDD>(t0, t1),  // green
                                   ShuffleLanes<0x88>(t0, t1),  // blue
                                   ShuffleLanes<0xDD>(t2, t3)}; // X
        __m512i first[3], second[3];
        for (int c = 0; c < 3; ++c) {
            const __m512i lo = LookUpWide(lowTables[c], planes[c]);
            const __m512i hi = LookUpWide(highTables[c], planes[c]);
            first[c] = _mm512_unpacklo_epi8(lo, hi);
            second[c] = _mm512_unpackhi_epi8(lo, hi);
        }
        const auto a = blend(first);
        const auto b = blend(second);
        __m512i out[3];
        for (int c = 0; c < 3; ++c)
            out[c] = _mm512_packus_epi16(a.channel[c], b.channel[c]);
        // Back to pixels: blue, green, red, X lanes of each block together.
        const __m512i u0 = ShuffleLanes<0x44>(out[2], out[1]);
        const __m512i u1 = ShuffleLanes<0x44>(out[0], planes[3]);
        const __m512i u2 = ShuffleLanes<0xEE>(out[2], out[1]);
        const __m512i u3 = ShuffleLanes<0xEE>(out[0], planes[3]);
        const __m512i p[4] = {ShuffleLanes<0x88>(u0, u1),
                              ShuffleLanes<0xDD>(u0, u1),
                              ShuffleLanes<0x88>(u2, u3),
                              ShuffleLanes<0xDD>(u2, u3)};
        for (int i = 0; i < 4; ++i) {
            if (whole)
                _mm512_storeu_si512(at + 64 * i, PermuteBytes(toPixels, p[i]));
            else
                _mm512_mask_storeu_epi8(at + 64 * i, masks[i], PermuteBytes(toPixels, p[i]));
        }
    }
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
void ApplyWide(const std::array<std::array<std::uint8_t, 256>, 3>&,
               const std::array<std::array<std::uint8_t, 256>, 3>&, int, const std::uint8_t*,
               std::uint8_t*, int) {}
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

bool film_internal::WideFilmPathsAllowed() {
    return wideTablesAllowed.load(std::memory_order_relaxed);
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
            tables.words_[static_cast<std::size_t>(c * 256 + v)] = level;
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
    BlendPixel(table, saturation_, pixel, pixel);
    return {pixel[2], pixel[1], pixel[0]};
}

void FilmTables::Apply(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) const {
    if (identity_ || !bgrx || width <= 0 || height <= 0)
        return;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bgrx + static_cast<std::ptrdiff_t>(y) * stride;
        ApplyRow(row, row, width);
    }
}

void FilmTables::ApplyRow(const std::uint8_t* from, std::uint8_t* to, int width) const {
    if (HasWideTables()) {
        ApplyWide(low_, high_, saturation_, from, to, width);
        return;
    }
    std::uint32_t in[kBlendPiece], out[kBlendPiece];
    for (int x = 0; x < width; x += kBlendPiece) {
        const int n = std::min(kBlendPiece, width - x);
        std::memcpy(in, from + static_cast<std::ptrdiff_t>(x) * 4, static_cast<std::size_t>(n) * 4);
        BlendWords(words_.data(), saturation_, in, out, n);
        std::memcpy(to + static_cast<std::ptrdiff_t>(x) * 4, out, static_cast<std::size_t>(n) * 4);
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
    FilmRowPipeline(this, bgrx, width, height, stride, threshold).Advance(height);
}

void FilmTables::ApplySmoothed(QImage& image, float threshold) const {
    if (identity_ || image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    ApplySmoothed(image.bits(), image.width(), image.height(), image.bytesPerLine(), threshold);
}
