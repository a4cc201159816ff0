#include "platform/imaging/FilmSmoothing.h"

#include "platform/imaging/FilmInternal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLET_WIDE_SMOOTHING 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace film_internal;

namespace {

// The small square, 15 x 15: its sums of 8-bit levels fit 16 bits, and it
// spans a 4:2:0 JPEG's colour blocks (16 pixels) nearly. It decides whether
// a level is smoothed at all.
constexpr int kSmallHalf = 7;
constexpr int kSmallSide = 2 * kSmallHalf + 1;
constexpr int kSmallCount = kSmallSide * kSmallSide;

// The large square, 63 x 63: a negative's dense channel (the blue of a sky)
// steps only every few dozen rows in the scanner's JPEG, and the block
// coding's errors repeat along a row of blocks; a square over several steps
// and block rows keeps the fraction between them. Its column sums (63 rows)
// fit 16 bits; they are taken in sixteenths before the sums along the row,
// which then fit 16 bits as well. Each pixel's column sum is rounded at its
// own threshold, k / 16 for the pixel 16 n + k of the row: across a flat
// area the sixteenths then add up to the sums themselves (16 pixels at a
// time exactly, to a sixteenth over the square), where rounding all alike
// would shift the square's mean by up to an eighth of a level.
constexpr int kLargeHalf = 31;
constexpr int kLargeSide = 2 * kLargeHalf + 1;
constexpr int kColumnShift = 4;
constexpr int kColumnPeriod = 1 << kColumnShift; // pixels
constexpr int kLargestColumn = (kLargeSide * 255 + kColumnPeriod - 1) >> kColumnShift;
inline int ColumnRounding(int byte) { // byte >= 0
    return (byte >> 2) & (kColumnPeriod - 1);
}
static_assert(kLargeSide * 255 < 65536 && kLargeSide * kLargestColumn < 65536);

// Means in 64ths of a level ("fine" levels), from a sum's high 16 bits after
// one 16-bit multiply: 2^16 * 64 / 225, and / (63 * 63 / 16), rounded.
constexpr int kFine = 64;
constexpr std::uint32_t kSmallToFine = (65536u * kFine + kSmallCount / 2) / kSmallCount;
constexpr std::uint32_t kLargeToFine =
    (65536u * kFine * (1 << kColumnShift) + kLargeSide * kLargeSide / 2) /
    (kLargeSide * kLargeSide);
static_assert(kSmallToFine < 65536 && kLargeToFine < 65536);
// The large square's mean moves the small one's by their whole difference up
// to half a level, less beyond it, and not at all from a level: a square
// that reaches past an edge (into a brighter sky, a neighbouring patch)
// moves a level by half a level at most, never by a jump.
constexpr int kFullPull = kFine / 2;

// Bytes from a square's first to its last pixel, and from the small
// square's first to the large one's, for the same centre.
constexpr int kSmallReach = 4 * (kSmallSide - 1);
constexpr int kLargeReach = 4 * (kLargeSide - 1);
constexpr int kLargeLead = 4 * (kLargeHalf - kSmallHalf);

// Each byte's sum over the rows of a square, moved down one row: bytes
// [from, to) of the row.
inline void MoveSums(std::uint16_t* __restrict sums, const std::uint8_t* __restrict entering,
                     const std::uint8_t* __restrict leaving, int from, int to) {
    for (int i = from; i < to; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + entering[i] - leaving[i]);
}

QUILLET_CLONES void MoveColumnSums(std::uint16_t* __restrict sums,
                                   const std::uint8_t* __restrict entering,
                                   const std::uint8_t* __restrict leaving, int bytes) {
    MoveSums(sums, entering, leaving, 0, bytes);
}

// A row is smoothed in pieces of this many bytes, so that its partial sums
// stay in the first-level cache; a multiple of the dither's 16 bytes.
constexpr int kPiece = 512;

// The dither's thresholds per byte of a piece, for each of its four rows.
struct SmoothPattern {
    std::uint16_t dither[4][kPiece];
};

// A square's column sums, moved down one row as the step is made: `entering`
// comes into the square, `leaving` goes.
struct ColumnSums {
    std::uint16_t* sums;
    const std::uint8_t* entering;
    const std::uint8_t* leaving;
};

// One row's step of the smoothing. Each byte's sums over the two squares
// centred on it give their means, in fine levels; the large square's pulls
// the small one's (kFullPull), and the result is rounded at an ordered
// dither's threshold, so that its fraction survives as the share of pixels
// rounded up: a gradient finer than a level does not step. A byte takes
// that level where its own lies within `allowed` levels of the small
// square's mean (a flat or gently graded area), rounded the same way. X
// bytes are kept; the pixels within kSmallHalf of the row's ends are not
// written, and output bytes outside [largeFrom, largeTo) (where the large
// square would leave the picture) take the small square's mean alone.
// The large square's mean changes little from one row to the next: it is
// worked out along every other row (`largeFresh`), kept in `largeFine` (in
// fine levels, per output byte) and taken again for the row after; its
// column sums are moved down on every row.
struct SmoothStep {
    ColumnSums small, large;
    const std::uint8_t* row;
    std::uint8_t* smoothed;
    const std::uint16_t* dither;
    int allowed;
    int bytes;
    int largeFrom, largeTo;
    std::uint16_t* largeFine;
    bool largeFresh;
};

// The large square's mean in fine levels, from its sum in sixteenths.
inline std::uint16_t FineLarge(std::uint16_t sum) {
    return static_cast<std::uint16_t>((sum * kLargeToFine) >> 16);
}

// One byte of the smoothed row from the small square's sum and the large
// square's mean.
inline std::uint8_t SmoothedLevel(std::uint16_t small, int fineLarge, bool largeWithin,
                                  std::uint8_t level, std::uint16_t dither, int allowed,
                                  bool colour) {
    const int fineSmall = static_cast<int>((small * kSmallToFine) >> 16);
    const int apart = largeWithin ? fineLarge - fineSmall : 0;
    const int off = std::abs(apart);
    const int pull = std::min(off, std::max(0, 2 * kFullPull - off));
    const int fine = fineSmall + (apart < 0 ? -pull : pull);
    const int mean = (fineSmall + dither) >> 6;
    return colour && std::abs(mean - level) <= allowed
               ? static_cast<std::uint8_t>((fine + dither) >> 6)
               : level;
}

// The small square's partial sums in a piece: pairs and fours of column
// sums a pixel apart.
struct SmallSums {
    std::uint16_t two[kPiece + kSmallReach - 4];
    std::uint16_t four[kPiece + kSmallReach - 20];

    void Make(const std::uint16_t* __restrict c, int n) {
        for (int i = 0; i < n + kSmallReach - 4; ++i)
            two[i] = static_cast<std::uint16_t>(c[i] + c[i + 4]);
        for (int i = 0; i < n + kSmallReach - 20; ++i)
            four[i] = static_cast<std::uint16_t>(two[i] + two[i + 8]);
    }
    std::uint16_t Square(const std::uint16_t* __restrict c, int i) const {
        return static_cast<std::uint16_t>(four[i] + four[i + 16] + four[i + 32] + two[i + 48] +
                                          c[i + 56]);
    }
};

// The large square's in a piece, from kLargeLead bytes before it: column
// sums in sixteenths (none outside the row), and sums over 2, 4, 8 and 16
// pixels, each as far along as the 63-pixel sums need it.
struct LargeSums {
    std::uint16_t one[kPiece + kLargeReach];
    std::uint16_t two[kPiece + kLargeReach - 4];
    std::uint16_t four[kPiece + kLargeReach - 12];
    std::uint16_t eight[kPiece + kLargeReach - 28];
    std::uint16_t sixteen[kPiece + kLargeReach - 60];

    void Make(const std::uint16_t* __restrict columns, int first, int n, int bytes) {
        // Nothing before the row's start or past its end; loops without a
        // test per byte, which the compiler vectorises.
        const int count = n + kLargeReach;
        const int from = std::clamp(-first, 0, count), to = std::clamp(bytes - first, from, count);
        std::fill(one, one + from, std::uint16_t{0});
        for (int i = from; i < to; ++i)
            one[i] = static_cast<std::uint16_t>((columns[first + i] + ColumnRounding(first + i)) >>
                                                kColumnShift);
        std::fill(one + to, one + count, std::uint16_t{0});
        for (int i = 0; i < n + kLargeReach - 4; ++i)
            two[i] = static_cast<std::uint16_t>(one[i] + one[i + 4]);
        for (int i = 0; i < n + kLargeReach - 12; ++i)
            four[i] = static_cast<std::uint16_t>(two[i] + two[i + 8]);
        for (int i = 0; i < n + kLargeReach - 28; ++i)
            eight[i] = static_cast<std::uint16_t>(four[i] + four[i + 16]);
        for (int i = 0; i < n + kLargeReach - 60; ++i)
            sixteen[i] = static_cast<std::uint16_t>(eight[i] + eight[i + 32]);
    }
    // Over 63 pixels: 16 + 16 + 16 + 8 + 4 + 2 + 1.
    std::uint16_t Square(int i) const {
        return static_cast<std::uint16_t>(sixteen[i] + sixteen[i + 64] + sixteen[i + 128] +
                                          eight[i + 192] + four[i + 224] + two[i + 240] +
                                          one[i + 248]);
    }
};

template <bool kLarge> [[gnu::always_inline]] inline void SmoothRowPlain(const SmoothStep& step) {
    SmallSums small;
    LargeSums large;
    const int outputs = step.bytes - kSmallReach;
    for (int start = 0, movedSmall = 0, movedLarge = 0; start < outputs; start += kPiece) {
        const int n = std::min(kPiece, outputs - start);
        MoveSums(step.small.sums, step.small.entering, step.small.leaving, movedSmall,
                 start + n + kSmallReach);
        movedSmall = start + n + kSmallReach;
        const std::uint16_t* __restrict c = step.small.sums + start;
        small.Make(c, n);
        if constexpr (kLarge) {
            const int largeEnd = std::min(step.bytes, start + n + kLargeReach - kLargeLead);
            MoveSums(step.large.sums, step.large.entering, step.large.leaving, movedLarge,
                     largeEnd);
            movedLarge = largeEnd;
            if (step.largeFresh) {
                large.Make(step.large.sums, start - kLargeLead, n, step.bytes);
                std::uint16_t* __restrict kept = step.largeFine + start;
                for (int i = 0; i < n; ++i)
                    kept[i] = FineLarge(large.Square(i));
            }
        }
        const std::uint8_t* __restrict centre = step.row + kSmallHalf * 4 + start;
        std::uint8_t* __restrict out = step.smoothed + kSmallHalf * 4 + start;
        const std::uint16_t* __restrict dither = step.dither;
        const std::uint16_t* __restrict fineLarge = kLarge ? step.largeFine + start : nullptr;
        const int withinFrom = step.largeFrom - start, withinTo = step.largeTo - start;
        const int allowed = step.allowed;
        for (int i = 0; i < n; ++i) {
            const bool within = kLarge && i >= withinFrom && i < withinTo;
            // A piece starts on a pixel: every fourth byte is an X byte.
            out[i] = SmoothedLevel(small.Square(c, i), kLarge ? fineLarge[i] : 0, within, centre[i],
                                   dither[i], allowed, i % 4 != 3);
        }
    }
}

QUILLET_CLONES void SmoothRowNear(const SmoothStep& step) {
    SmoothRowPlain<false>(step);
}
QUILLET_CLONES void SmoothRowFar(const SmoothStep& step) {
    SmoothRowPlain<true>(step);
}

#ifdef QUILLET_WIDE_SMOOTHING
#define QUILLET_WIDE_SMOOTHING_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,bmi2")))

// Lanes [first, first + 32) of a row of `count` lanes: all of them, or those
// before the row's end.
QUILLET_WIDE_SMOOTHING_TARGET inline __mmask32 LanesWithin(int first, int count) {
    const int n = count - first;
    return n >= 32 ? ~__mmask32{0} : n <= 0 ? __mmask32{0} : (__mmask32{1} << n) - 1;
}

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
    const __mmask32 lanes = LanesWithin(first, bytes);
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
template <bool kLarge> QUILLET_WIDE_SMOOTHING_TARGET void SmoothRowWide(const SmoothStep& step) {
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

bool ProcessorHasWideSmoothing() {
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
    return has;
}
#else
template <bool kLarge> void SmoothRowWide(const SmoothStep&) {}
bool ProcessorHasWideSmoothing() {
    return false;
}
#endif

// A 4 x 4 ordered dither whose every row and column holds thresholds
// averaging a half (a magic square): no row, nor column, of a flat area
// comes out lighter than the next. Thresholds of (2k + 1) / 32 of a level.
constexpr int kDither[4][4] = {{15, 2, 1, 12}, {4, 9, 10, 7}, {8, 5, 6, 11}, {3, 14, 13, 0}};

// A smoothed row waits in a ring of rows until its levels as they came have
// left the column sums (half a square's side and a row later); only then is
// it written back. Rings of a power of two rows, for each reach.
constexpr int kWaitingNear = 16, kWaitingFar = 64;
static_assert(kWaitingNear > kSmallHalf + 1 && kWaitingFar > kLargeHalf + 1);

} // namespace

// The smoothing's state between the rows handed to it.
struct FilmRowPipeline::Smoothing {
    SmoothPattern pattern;
    std::vector<std::uint16_t> small, large; // column sums
    std::vector<std::uint16_t> largeFine;    // SmoothStep::largeFine
    std::vector<std::uint8_t> none;
    std::vector<std::uint8_t> waiting;
    int allowed = 0; // how far off its rounded mean a level may be
    bool wide = false;
    bool far = false;           // the large square too
    int half = kSmallHalf;      // rows below a row that its smoothing needs
    int primed = 0;             // rows in the column sums before the first is smoothed
    int smoothing = kSmallHalf; // the next row to smooth

    std::uint8_t* Waiting(int y, int bytes) {
        const int rows = far ? kWaitingFar : kWaitingNear;
        return waiting.data() + static_cast<std::size_t>(y & (rows - 1)) * bytes;
    }
};

FilmRowPipeline::FilmRowPipeline(const FilmTables* tables, std::uint8_t* bgrx, int width,
                                 int height, std::ptrdiff_t stride, float threshold,
                                 FilmSmoothingReach reach)
    : tables_(tables && !tables->Identity() ? tables : nullptr), bgrx_(bgrx),
      width_(std::max(width, 0)), height_(bgrx && width > 0 ? std::max(height, 0) : 0),
      stride_(stride) {
    if (width_ < kSmallSide || height_ < kSmallSide || !(threshold > 0.0f))
        return;
    smoothing_ = std::make_unique<Smoothing>();
    Smoothing& s = *smoothing_;
    const int bytes = width_ * 4;
    s.allowed = static_cast<int>(std::min(threshold, 255.0f));
    // Per byte of a piece, which starts kSmallHalf pixels into the row; the
    // dither's thresholds in fine levels.
    for (int i = 0; i < kPiece; ++i) {
        const int byte = kSmallHalf * 4 + i;
        for (int r = 0; r < 4; ++r)
            s.pattern.dither[r][i] =
                static_cast<std::uint16_t>((2 * kDither[r][(byte / 4) % 4] + 1) * kFine / 32);
    }
    s.far = reach == FilmSmoothingReach::Far;
    s.half = s.far ? kLargeHalf : kSmallHalf;
    s.small.assign(static_cast<std::size_t>(bytes), 0);
    if (s.far) {
        s.large.assign(static_cast<std::size_t>(bytes), 0);
        // The wide sweep stores whole registers, up to 64 lanes past the row.
        s.largeFine.assign(static_cast<std::size_t>(bytes) + 64, 0);
    }
    s.none.assign(static_cast<std::size_t>(bytes), 0);
    s.waiting.resize(static_cast<std::size_t>(bytes) * (s.far ? kWaitingFar : kWaitingNear));
    // AVX-512 where the processor has it and the wide tables are allowed;
    // the plain loops, vectorised by the compiler, otherwise.
    s.wide = ProcessorHasWideSmoothing() && WideFilmPathsAllowed();
}

FilmRowPipeline::~FilmRowPipeline() = default;

void FilmRowPipeline::FinishUpTo(int end) {
    for (; next_ < end; ++next_) {
        std::uint8_t* row = Row(next_);
        const bool smoothed = smoothing_ && next_ >= kSmallHalf && next_ < height_ - kSmallHalf;
        const std::uint8_t* from = smoothed ? smoothing_->Waiting(next_, width_ * 4) : row;
        if (tables_)
            tables_->ApplyRow(from, row, width_);
        else if (from != row)
            std::memcpy(row, from, static_cast<std::size_t>(width_) * 4);
    }
}

void FilmRowPipeline::Advance(int available) {
    available = std::min(available, height_);
    if (!smoothing_) {
        FinishUpTo(available);
        return;
    }
    Smoothing& s = *smoothing_;
    const int bytes = width_ * 4;
    constexpr int kEdge = kSmallHalf * 4; // bytes at each end kept as they are
    // Before row kSmallHalf is smoothed, the small square's column sums hold
    // the rows above the one it brings in, the large square's those above
    // row kSmallHalf + kLargeHalf (as many as the picture has).
    constexpr int kPrimedSmall = kSmallSide - 1;
    const int primed = std::min(kSmallHalf + s.half, height_);
    for (; s.primed < primed && s.primed < available; ++s.primed) {
        if (s.primed < kPrimedSmall)
            MoveColumnSums(s.small.data(), Row(s.primed), s.none.data(), bytes);
        if (s.far)
            MoveColumnSums(s.large.data(), Row(s.primed), s.none.data(), bytes);
    }
    if (s.primed < primed)
        return;
    // Row y once row y + s.half has come (or the last); the last kSmallHalf
    // rows are kept as they are. A row is final once it has left the
    // squares' column sums.
    auto comes = [&](int y) { return y < height_ ? Row(y) : s.none.data(); };
    auto goes = [&](int y) { return y >= 0 ? Row(y) : s.none.data(); };
    for (; s.smoothing < height_ - kSmallHalf &&
           std::min(s.smoothing + s.half, height_ - 1) < available;
         ++s.smoothing) {
        const int y = s.smoothing;
        std::uint8_t* smoothed = s.Waiting(y, bytes);
        std::memcpy(smoothed, Row(y), kEdge);
        std::memcpy(smoothed + bytes - kEdge, Row(y) + bytes - kEdge, kEdge);
        // The large square where it lies within the picture.
        const bool largeRow = s.far && y >= kLargeHalf && y + kLargeHalf < height_;
        const int largeFrom = 4 * (kLargeHalf - kSmallHalf);
        const int largeTo =
            largeRow ? std::max(largeFrom, 4 * (width_ - kLargeHalf - kSmallHalf)) : largeFrom;
        const SmoothStep step{{s.small.data(), Row(y + kSmallHalf), goes(y - kSmallHalf - 1)},
                              {s.large.data(), s.far ? comes(y + kLargeHalf) : nullptr,
                               s.far ? goes(y - kLargeHalf - 1) : nullptr},
                              Row(y),
                              smoothed,
                              s.pattern.dither[y % 4],
                              s.allowed,
                              bytes,
                              largeFrom,
                              largeTo,
                              s.largeFine.data(),
                              largeRow && (y - kLargeHalf) % 2 == 0};
        if (s.wide)
            s.far ? SmoothRowWide<true>(step) : SmoothRowWide<false>(step);
        else
            s.far ? SmoothRowFar(step) : SmoothRowNear(step);
        // The row that left the column sums with this step is final now.
        FinishUpTo(y - s.half);
    }
    if (available == height_)
        FinishUpTo(height_);
}

void SmoothFlatFilm(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                    float threshold, FilmSmoothingReach reach) {
    FilmRowPipeline(nullptr, bgrx, width, height, stride, threshold, reach).Advance(height);
}
