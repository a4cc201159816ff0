#include "platform/imaging/FilmSmoothingStep.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLET_WIDE_SMOOTHING 1
#endif

#include <algorithm>
#include <cstdint>

namespace film_smoothing {

#ifdef QUILLET_WIDE_SMOOTHING
namespace {

#define QUILLET_WIDE_SMOOTHING_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,bmi2")))

// The first n lanes of 32 (none for n <= 0), without a branch.
QUILLET_WIDE_SMOOTHING_TARGET inline __mmask32 Lanes(int n) {
    return static_cast<__mmask32>(_bzhi_u32(~0u, static_cast<unsigned>(std::clamp(n, 0, 32))));
}

// `hi:lo` moved down by k pixels (k qwords of 16-bit lanes): the lanes of
// the block k pixels further along the row.
template <int kPixels> QUILLET_WIDE_SMOOTHING_TARGET inline __m512i Along(__m512i lo, __m512i hi) {
    return _mm512_maskz_alignr_epi64(0xFF, hi, lo, kPixels);
}

// Sums over 2, 4 and 8 pixels, from a block's sums over half as many and
// the next block's.
template <int kHalf>
QUILLET_WIDE_SMOOTHING_TARGET inline __m512i Doubled(__m512i sums, __m512i next) {
    return _mm512_add_epi16(sums, Along<kHalf>(sums, next));
}

// Block k's (32 bytes') column sums, moved down one row and stored. Plain
// loads and stores where the block is whole: masked ones, for the row's
// end, cost more on some processors. Blocks past the row's end are sums of
// nothing.
QUILLET_WIDE_SMOOTHING_TARGET inline __m512i MovedBlock(const ColumnSums& columns, int k,
                                                        int bytes) {
    const int first = 32 * k;
    const bool whole = first + 32 <= bytes;
    const __mmask32 lanes = Lanes(bytes - first);
    auto levels = [&](const std::uint8_t* row) QUILLET_WIDE_SMOOTHING_TARGET {
        const std::uint8_t* at = row + first;
        return _mm512_cvtepu8_epi16(whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                                          : _mm256_maskz_loadu_epi8(lanes, at));
    };
    std::uint16_t* at = columns.sums + first;
    const __m512i before = whole ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi16(lanes, at);
    const __m512i sum = _mm512_sub_epi16(_mm512_add_epi16(before, levels(columns.entering)),
                                         levels(columns.leaving));
    if (whole)
        _mm512_storeu_si512(at, sum);
    else
        _mm512_mask_storeu_epi16(at, lanes, sum);
    return sum;
}

// SmoothRow in AVX-512 words, with the same results, in one sweep along the
// row in blocks of 32 bytes (8 pixels). Each block's column sums are moved
// down, stored for the next row and kept in registers, where the sums over
// 2, 4, 8 pixels are made from them and the blocks that follow.
// - Small square: a block's sum over 15 pixels is its sum over 8 and the
//   next block's, less the 16th pixel.
// - Large square (in sixteenths), three blocks earlier for the same centre:
//   a block's sum over 64 pixels runs along the row (the eight-pixel sums of
//   the block 8 on come in, its own go), and its sum over 63 is that less
//   the 64th pixel.
// The rounded means are compared with the levels in bytes, 64 at a time.
template <bool kLarge> QUILLET_WIDE_SMOOTHING_TARGET void SmoothRowWideFor(const SmoothStep& step) {
    const int bytes = step.bytes;
    const int outputs = bytes - kSmallReach;
    const __m512i smallToFine = _mm512_set1_epi16(static_cast<short>(kSmallToFine));
    const __m512i largeToFine = _mm512_set1_epi16(static_cast<short>(kLargeToFine));
    // The column sums' rounding (ColumnRounding), for even and odd blocks.
    const __m512i rounding[2] = {
        _mm512_setr_epi64(0x0000000000000000, 0x0001000100010001, 0x0002000200020002,
                          0x0003000300030003, 0x0004000400040004, 0x0005000500050005,
                          0x0006000600060006, 0x0007000700070007),
        _mm512_setr_epi64(0x0008000800080008, 0x0009000900090009, 0x000A000A000A000A,
                          0x000B000B000B000B, 0x000C000C000C000C, 0x000D000D000D000D,
                          0x000E000E000E000E, 0x000F000F000F000F)};
    const __m512i noPull = _mm512_set1_epi16(2 * kFullPull);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i allowed = _mm512_set1_epi8(static_cast<char>(step.allowed));
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7); // after packus
    const __mmask64 xBytes = 0x8888888888888888u;
    // Every block starts on the same pixel of the dither's period (8 pixels
    // from the one before): one register of thresholds for the row.
    const __m512i dither = _mm512_loadu_si512(step.dither);
    auto small = [&](int k)
                     QUILLET_WIDE_SMOOTHING_TARGET { return MovedBlock(step.small, k, bytes); };
    auto large = [&](int k) QUILLET_WIDE_SMOOTHING_TARGET {
        return !kLarge || k < 0
                   ? zero
                   : _mm512_srli_epi16(
                         _mm512_add_epi16(MovedBlock(step.large, k, bytes), rounding[k & 1]),
                         kColumnShift);
    };
    // Small square, for block j: column sums of blocks j + 1 .. j + 4, pairs
    // of j + 2, j + 3, fours of j + 1, j + 2, eights of j, j + 1.
    const __m512i c0 = small(0);
    __m512i c1 = small(1), c2 = small(2), c3 = small(3), c4 = small(4);
    const __m512i two0 = Doubled<1>(c0, c1), two1 = Doubled<1>(c1, c2);
    __m512i two2 = Doubled<1>(c2, c3), two3 = Doubled<1>(c3, c4);
    const __m512i four0 = Doubled<2>(two0, two1);
    __m512i four1 = Doubled<2>(two1, two2), four2 = Doubled<2>(two2, two3);
    __m512i eight0 = Doubled<4>(four0, four1), eight1 = Doubled<4>(four1, four2);
    // Large square, for block j (whose square starts in block i = j - 3):
    // the eight-pixel sums of blocks i .. i + 7 (a ring) and their total;
    // column sums of i + 7 .. i + 10, pairs of i + 9, fours of i + 8.
    __m512i eights[8];
    __m512i total = zero;
    __m512i l7 = zero, l8 = zero, l9 = zero, l10 = zero, largeTwo9 = zero, largeFour8 = zero;
    const bool fresh = step.largeFresh;
    if constexpr (kLarge) {
        __m512i l[11], two[10], four[9];
        for (int k = 0; k < 11; ++k)
            l[k] = large(k - 3);
        if (fresh) {
            for (int k = 0; k < 10; ++k)
                two[k] = Doubled<1>(l[k], l[k + 1]);
            for (int k = 0; k < 9; ++k)
                four[k] = Doubled<2>(two[k], two[k + 1]);
            for (int k = 0; k < 8; ++k) {
                eights[k] = Doubled<4>(four[k], four[k + 1]);
                total = _mm512_add_epi16(total, eights[k]);
            }
            largeTwo9 = two[9], largeFour8 = four[8];
        }
        l7 = l[7], l8 = l[8], l9 = l[9], l10 = l[10];
    }
    int j = 0;
    // Block j's smoothed levels, and its small square's rounded means, in
    // 16-bit lanes; the windows move on by one.
    auto next = [&](__m512i& mean) QUILLET_WIDE_SMOOTHING_TARGET {
        const __m512i smallSum =
            _mm512_sub_epi16(_mm512_add_epi16(eight0, eight1), Along<7>(c1, c2));
        const __m512i fineSmall = _mm512_mulhi_epu16(smallSum, smallToFine);
        mean = _mm512_srli_epi16(_mm512_add_epi16(fineSmall, dither), 6);
        __m512i smoothed = mean;
        if constexpr (kLarge) {
            std::uint16_t* kept = step.largeFine + 32 * j;
            __m512i fineLarge;
            if (fresh) {
                fineLarge =
                    _mm512_mulhi_epu16(_mm512_sub_epi16(total, Along<7>(l7, l8)), largeToFine);
                _mm512_storeu_si512(kept, fineLarge);
            } else {
                fineLarge = _mm512_loadu_si512(kept);
            }
            const __mmask32 within = Lanes(step.largeTo - 32 * j) & ~Lanes(step.largeFrom - 32 * j);
            const __m512i apart = _mm512_maskz_sub_epi16(within, fineLarge, fineSmall);
            const __m512i off = _mm512_abs_epi16(apart);
            const __m512i pull =
                _mm512_min_epi16(off, _mm512_max_epi16(zero, _mm512_sub_epi16(noPull, off)));
            const __m512i fine =
                _mm512_mask_sub_epi16(_mm512_add_epi16(fineSmall, pull),
                                      _mm512_cmplt_epi16_mask(apart, zero), fineSmall, pull);
            smoothed = _mm512_srli_epi16(_mm512_add_epi16(fine, dither), 6);
        }
        ++j;
        c1 = c2;
        c2 = c3;
        c3 = c4;
        c4 = small(j + 4);
        two2 = two3;
        two3 = Doubled<1>(c3, c4);
        four1 = four2;
        four2 = Doubled<2>(two2, two3);
        eight0 = eight1;
        eight1 = Doubled<4>(four1, four2);
        if constexpr (!kLarge)
            return smoothed;
        // Block i + 11 = j + 8 comes into the large square's window.
        const __m512i l11 = large(j + 7);
        if (fresh) {
            const __m512i largeTwo10 = Doubled<1>(l10, l11);
            const __m512i largeFour9 = Doubled<2>(largeTwo9, largeTwo10);
            const __m512i eight8 = Doubled<4>(largeFour8, largeFour9);
            __m512i& leaving = eights[(j - 1) & 7];
            total = _mm512_add_epi16(_mm512_sub_epi16(total, leaving), eight8);
            leaving = eight8;
            largeTwo9 = largeTwo10;
            largeFour8 = largeFour9;
        }
        l7 = l8;
        l8 = l9;
        l9 = l10;
        l10 = l11;
        return smoothed;
    };
    auto bytesOf = [&](__m512i first, __m512i second) QUILLET_WIDE_SMOOTHING_TARGET {
        // (the all-lanes masked form: GCC 12 reads an undefined register
        // for the unmasked one)
        return _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(first, second));
    };
    const std::uint8_t* centre = step.row + kSmallHalf * 4;
    std::uint8_t* out = step.smoothed + kSmallHalf * 4;
    while (32 * j < outputs) {
        const int at = 32 * j;
        __m512i firstMean, secondMean;
        const __m512i first = next(firstMean);
        const __m512i second = next(secondMean);
        const __m512i mean = bytesOf(firstMean, secondMean);
        const __m512i smoothed = kLarge ? bytesOf(first, second) : mean;
        const bool whole = outputs - at >= 64;
        const __mmask64 lanes = whole ? ~__mmask64{0} : (__mmask64{1} << (outputs - at)) - 1;
        const __m512i level =
            whole ? _mm512_loadu_si512(centre + at) : _mm512_maskz_loadu_epi8(lanes, centre + at);
        const __m512i off =
            _mm512_or_si512(_mm512_subs_epu8(mean, level), _mm512_subs_epu8(level, mean));
        const __mmask64 keep = _mm512_cmpgt_epu8_mask(off, allowed) | xBytes;
        const __m512i result = _mm512_mask_blend_epi8(keep, smoothed, level);
        if (whole)
            _mm512_storeu_si512(out + at, result);
        else
            _mm512_mask_storeu_epi8(out + at, lanes, result);
    }
}

} // namespace

void SmoothRowWide(const SmoothStep& step, bool far) {
    if (far)
        SmoothRowWideFor<true>(step);
    else
        SmoothRowWideFor<false>(step);
}

bool ProcessorHasWideSmoothing() {
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
    return has;
}
#else
void SmoothRowWide(const SmoothStep&, bool) {}
bool ProcessorHasWideSmoothing() {
    return false;
}
#endif

} // namespace film_smoothing
