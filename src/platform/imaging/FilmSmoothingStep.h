#pragma once

// The film smoothing's row step, shared by its plain loops
// (FilmSmoothing.cpp) and its AVX-512 sweep (FilmSmoothingWide.cpp); not for
// use elsewhere.

#include <cstdint>

namespace film_smoothing {

// The small square, 15 x 15: its sums of 8-bit levels fit 16 bits, and it
// spans a 4:2:0 JPEG's colour blocks (16 pixels) nearly. It decides whether
// a level is smoothed at all.
inline constexpr int kSmallHalf = 7;
inline constexpr int kSmallSide = 2 * kSmallHalf + 1;
inline constexpr int kSmallCount = kSmallSide * kSmallSide;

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
inline constexpr int kLargeHalf = 31;
inline constexpr int kLargeSide = 2 * kLargeHalf + 1;
inline constexpr int kColumnShift = 4;
inline constexpr int kColumnPeriod = 1 << kColumnShift; // pixels
inline constexpr int kLargestColumn = (kLargeSide * 255 + kColumnPeriod - 1) >> kColumnShift;
inline int ColumnRounding(int byte) { // byte >= 0
    return (byte >> 2) & (kColumnPeriod - 1);
}
static_assert(kLargeSide * 255 < 65536 && kLargeSide * kLargestColumn < 65536);

// Means in 64ths of a level ("fine" levels), from a sum's high 16 bits after
// one 16-bit multiply: 2^16 * 64 / 225, and / (63 * 63 / 16), rounded.
inline constexpr int kFine = 64;
inline constexpr std::uint32_t kSmallToFine = (65536u * kFine + kSmallCount / 2) / kSmallCount;
inline constexpr std::uint32_t kLargeToFine =
    (65536u * kFine * (1 << kColumnShift) + kLargeSide * kLargeSide / 2) /
    (kLargeSide * kLargeSide);
static_assert(kSmallToFine < 65536 && kLargeToFine < 65536);
// The large square's mean moves the small one's by their whole difference up
// to half a level, less beyond it, and not at all from a level: a square
// that reaches past an edge (into a brighter sky, a neighbouring patch)
// moves a level by half a level at most, never by a jump.
inline constexpr int kFullPull = kFine / 2;

// Bytes from a square's first to its last pixel, and from the small
// square's first to the large one's, for the same centre.
inline constexpr int kSmallReach = 4 * (kSmallSide - 1);
inline constexpr int kLargeReach = 4 * (kLargeSide - 1);
inline constexpr int kLargeLead = 4 * (kLargeHalf - kSmallHalf);

// A row is smoothed in pieces of this many bytes, so that its partial sums
// stay in the first-level cache; a multiple of the dither's 16 bytes.
inline constexpr int kPiece = 512;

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

// The row step in AVX-512 words, with the same bytes as the plain loops;
// `far`: with the large square. Only where ProcessorHasWideSmoothing.
void SmoothRowWide(const SmoothStep& step, bool far);
bool ProcessorHasWideSmoothing();

} // namespace film_smoothing
