#include "platform/imaging/FilmSmoothingStep.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLET_WIDE_SMOOTHING 1
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// Block k's levels of the row further down added to the coarse means' band
// (plain loads and stores where the block is whole).
QUILLET_WIDE_SMOOTHING_TARGET inline void AddToBand(const SmoothStep& step, int k) {
    const int first = 32 * k;
    std::uint16_t* at = step.band + first;
    const std::uint8_t* levels = step.banded + first;
    if (first + 32 <= step.bytes) {
        const __m512i sum = _mm512_add_epi16(
            _mm512_loadu_si512(at),
            _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels))));
        _mm512_storeu_si512(at, sum);
        return;
    }
    const __mmask32 lanes = Lanes(step.bytes - first);
    const __m512i sum =
        _mm512_add_epi16(_mm512_maskz_loadu_epi16(lanes, at),
                         _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, levels)));
    _mm512_mask_storeu_epi16(at, lanes, sum);
}

// SmoothRow in AVX-512 words, with the same results, in one sweep along the
// row in blocks of 32 bytes (8 pixels). Each block's column sums are moved
// down, stored for the next row and kept in registers, where the sums over
// 2, 4, 8 pixels are made from them and the blocks that follow; a block's
// sum over 15 pixels is its sum over 8 and the next block's, less the 16th
// pixel. Its pulls run from the node on its left to the one on its right. The rounded means are
// compared with the levels in bytes, 64 at a time.
QUILLET_WIDE_SMOOTHING_TARGET void SmoothRowWideFor(const SmoothStep& step) {
    const int bytes = step.bytes;
    const int outputs = bytes - kSmallReach;
    const __m512i smallToFine = _mm512_set1_epi16(static_cast<short>(kSmallToFine));
    // Per lane (pixel i of the block), the right-hand node's share.
    alignas(64) std::int16_t shares[32];
    for (int lane = 0; lane < 32; ++lane)
        shares[lane] = static_cast<std::int16_t>(RightShare(lane / 4));
    const __m512i rightShare = _mm512_load_si512(shares);
    const __m512i allowed = _mm512_set1_epi8(static_cast<char>(step.allowed));
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7); // after packus
    const __mmask64 xBytes = 0x8888888888888888u;
    // Every block starts on the same pixel of the dither's period (8 pixels
    // from the one before): one register of thresholds for the row.
    const __m512i dither = _mm512_loadu_si512(step.dither);
    auto small = [&](int k) QUILLET_WIDE_SMOOTHING_TARGET {
        if (step.banded)
            AddToBand(step, k);
        return MovedBlock(step.small, k, bytes);
    };
    // A node's four pulls in every quadword of a register.
    auto node = [&](int k) QUILLET_WIDE_SMOOTHING_TARGET {
        long long pulls;
        std::memcpy(&pulls, step.pulls + 4 * k, sizeof pulls);
        return _mm512_set1_epi64(pulls);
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
    __m512i left = node(0);
    int j = 0;
    // Block j's smoothed levels, and its small square's rounded means, in
    // 16-bit lanes; the windows move on by one.
    auto next = [&](__m512i& mean) QUILLET_WIDE_SMOOTHING_TARGET {
        const __m512i smallSum =
            _mm512_sub_epi16(_mm512_add_epi16(eight0, eight1), Along<7>(c1, c2));
        const __m512i fineSmall = _mm512_mulhi_epu16(smallSum, smallToFine);
        mean = _mm512_srli_epi16(_mm512_add_epi16(fineSmall, dither), 6);
        const __m512i right = node(j + 1);
        const __m512i pull =
            _mm512_add_epi16(left, _mm512_mulhrs_epi16(_mm512_sub_epi16(right, left), rightShare));
        left = right;
        // (signed: a pull may take a level just below nought, which the
        // narrowing to bytes then saturates)
        const __m512i smoothed =
            _mm512_srai_epi16(_mm512_add_epi16(_mm512_add_epi16(fineSmall, pull), dither), 6);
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
        const __m512i smoothed = bytesOf(first, second);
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

void SmoothRowWide(const SmoothStep& step) {
    SmoothRowWideFor(step);
}

bool ProcessorHasWideSmoothing() {
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
    return has;
}
#else
void SmoothRowWide(const SmoothStep&) {}
bool ProcessorHasWideSmoothing() {
    return false;
}
#endif

} // namespace film_smoothing
