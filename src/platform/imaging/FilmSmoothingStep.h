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

// Means in 64ths of a level ("fine" levels), from a sum's high 16 bits after
// one 16-bit multiply: 2^16 * 64 / 225, rounded.
inline constexpr int kFine = 64;
inline constexpr std::uint32_t kSmallToFine = (65536u * kFine + kSmallCount / 2) / kSmallCount;
static_assert(kSmallToFine < 65536);
// The most the coarse mean moves a level by: a level.
inline constexpr int kFullPull = kFine;
// Between two nodes of the coarse grid, 8 pixels apart, the pixel i of the
// 8 between them takes (2 i + 1) / 16 of the right-hand node's pull: the
// share in 32768ths, for a rounding 16-bit multiply: left + ((right - left)
// share + 2^14) >> 15.
inline constexpr int RightShare(int pixel) {
    return (2 * pixel + 1) * 2048;
}

// Bytes from the small square's first to its last pixel.
inline constexpr int kSmallReach = 4 * (kSmallSide - 1);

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

// One row's step of the smoothing. Each byte's sum over the small square
// centred on it gives its mean, in fine levels; the coarse means' pull moves
// it (FilmSmoothingGrid.h), and the result is rounded at an ordered
// dither's threshold,
// so that its fraction survives as the share of pixels rounded up: a
// gradient finer than a level does not step. A byte takes that level where
// its own lies within `allowed` levels of the small square's mean (a flat
// or gently graded area), rounded the same way. X bytes are kept; the
// pixels within kSmallHalf of the row's ends are not written.
struct SmoothStep {
    ColumnSums small;
    const std::uint8_t* row;
    std::uint8_t* smoothed;
    const std::uint16_t* dither;
    int allowed;
    int bytes;
    const std::int16_t* pulls; // CoarseMeans::RowPulls for the row
    // For the AVX-512 sweep: a row further down to add to
    // CoarseMeans::BandSums (each byte's level to its sum), or null for
    // none; the read of a row coming into the cache is done while the sweep
    // works on its own. The plain loops leave it to CoarseMeans::AddRow.
    std::uint16_t* band;
    const std::uint8_t* banded;
};

// The row step in AVX-512 words, with the same bytes as the plain loops
// (SmoothRowPlain in FilmSmoothing.cpp).
// Only where ProcessorHasWideSmoothing.
void SmoothRowWide(const SmoothStep& step);
bool ProcessorHasWideSmoothing();

} // namespace film_smoothing
