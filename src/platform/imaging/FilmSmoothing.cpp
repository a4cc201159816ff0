#include "platform/imaging/FilmSmoothing.h"

#include "platform/imaging/FilmInternal.h"
#include "platform/imaging/FilmSmoothingGrid.h"
#include "platform/imaging/FilmSmoothingStep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace film_internal;
using namespace film_smoothing;

namespace {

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

// The dither's thresholds per byte of a piece, for each of its four rows.
struct SmoothPattern {
    std::uint16_t dither[4][kPiece];
};

// One byte of the smoothed row from the small square's sum and the pull.
inline std::uint8_t SmoothedLevel(std::uint16_t small, int pull, std::uint8_t level,
                                  std::uint16_t dither, int allowed, bool colour) {
    const int fineSmall = static_cast<int>((small * kSmallToFine) >> 16);
    const int mean = (fineSmall + dither) >> 6;
    const int pulled = std::clamp((fineSmall + pull + dither) >> 6, 0, 255);
    return colour && std::abs(mean - level) <= allowed ? static_cast<std::uint8_t>(pulled) : level;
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

// Per byte of a piece, the right-hand node's share (RightShare): the
// pattern of a block of 8 pixels, over and over.
constexpr auto kPieceShares = [] {
    std::array<std::int16_t, kPiece> shares{};
    for (int i = 0; i < kPiece; ++i)
        shares[i] = static_cast<std::int16_t>(RightShare((i % 32) / 4));
    return shares;
}();

// The pulls for a piece's bytes, which start on a block of 8 pixels: block
// j lies between nodes j and j + 1. Each node's four pulls are first spread
// over its block's bytes, so that the interpolation runs along whole rows
// of bytes and vectorises.
struct PiecePulls {
    std::int16_t spread[kPiece + 32];
    std::int16_t fine[kPiece];

    void Make(const std::int16_t* __restrict nodes, int start, int n) {
        for (int b = 0; b <= (n + 31) / 32; ++b) {
            std::int16_t pulls[4];
            std::memcpy(pulls, nodes + 4 * (start / 32 + b), sizeof pulls);
            for (int i = 0; i < 8; ++i)
                std::memcpy(spread + 32 * b + 4 * i, pulls, sizeof pulls);
        }
        for (int i = 0; i < n; ++i)
            fine[i] = static_cast<std::int16_t>(
                spread[i] + (((spread[i + 32] - spread[i]) * kPieceShares[i] + (1 << 14)) >> 15));
    }
};

QUILLET_CLONES void SmoothRowPlain(const SmoothStep& step) {
    SmallSums small;
    PiecePulls pulls;
    const int outputs = step.bytes - kSmallReach;
    for (int start = 0, moved = 0; start < outputs; start += kPiece) {
        const int n = std::min(kPiece, outputs - start);
        MoveSums(step.small.sums, step.small.entering, step.small.leaving, moved,
                 start + n + kSmallReach);
        moved = start + n + kSmallReach;
        const std::uint16_t* __restrict c = step.small.sums + start;
        small.Make(c, n);
        pulls.Make(step.pulls, start, n);
        const std::uint8_t* __restrict centre = step.row + kSmallHalf * 4 + start;
        std::uint8_t* __restrict out = step.smoothed + kSmallHalf * 4 + start;
        const std::uint16_t* __restrict dither = step.dither;
        const int allowed = step.allowed;
        for (int i = 0; i < n; ++i) {
            // A piece starts on a pixel: every fourth byte is an X byte.
            out[i] = SmoothedLevel(small.Square(c, i), pulls.fine[i], centre[i], dither[i], allowed,
                                   i % 4 != 3);
        }
    }
}

// A 4 x 4 ordered dither whose every row and column holds thresholds
// averaging a half (a magic square): no row, nor column, of a flat area
// comes out lighter than the next. Thresholds of (2k + 1) / 32 of a level.
constexpr int kDither[4][4] = {{15, 2, 1, 12}, {4, 9, 10, 7}, {8, 5, 6, 11}, {3, 14, 13, 0}};

// A smoothed row waits in a ring of rows until its levels as they came have
// left the column sums (half the small square's side and a row later; the
// coarse means took them long before); only then is it written back. A
// ring of a power of two rows.
constexpr int kWaiting = 16;
static_assert(kWaiting > kSmallHalf + 1);

} // namespace

// The smoothing's state between the rows handed to it.
struct FilmRowPipeline::Smoothing {
    SmoothPattern pattern;
    std::vector<std::uint16_t> small; // column sums
    std::optional<CoarseMeans> coarse;
    std::vector<std::uint8_t> none;
    std::vector<std::uint8_t> waiting;
    int allowed = 0; // how far off its rounded mean a level may be
    bool wide = false;
    int primed = 0;             // rows in the column sums before the first is smoothed
    int smoothing = kSmallHalf; // the next row to smooth

    std::uint8_t* Waiting(int y, int bytes) {
        return waiting.data() + static_cast<std::size_t>(y & (kWaiting - 1)) * bytes;
    }
};

FilmRowPipeline::FilmRowPipeline(const FilmTables* tables, std::uint8_t* bgrx, int width,
                                 int height, std::ptrdiff_t stride, float threshold)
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
    s.coarse.emplace(width_, height_);
    s.small.assign(static_cast<std::size_t>(bytes), 0);
    s.none.assign(static_cast<std::size_t>(bytes), 0);
    s.waiting.resize(static_cast<std::size_t>(bytes) * kWaiting);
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
    // the rows above the one it brings in.
    constexpr int kPrimedSmall = kSmallSide - 1;
    for (; s.primed < kPrimedSmall && s.primed < available; ++s.primed)
        MoveColumnSums(s.small.data(), Row(s.primed), s.none.data(), bytes);
    if (s.primed < kPrimedSmall)
        return;
    // Row y once the rows its coarse means need and the one after them have
    // come (or the last); the last kSmallHalf rows are kept as they are.
    constexpr int kBelow = kGridRowsBelow + 1;
    auto goes = [&](int y) { return y >= 0 ? Row(y) : s.none.data(); };
    for (; s.smoothing < height_ - kSmallHalf &&
           std::min(s.smoothing + kBelow, height_ - 1) < available;
         ++s.smoothing) {
        const int y = s.smoothing;
        // The coarse means take rows as the smoothing needs them, so that
        // the node rows they keep are the ones the next rows need; the step
        // itself adds the one after those.
        for (int next = s.coarse->RowsAdded(); next < std::min(y + kBelow, height_); ++next)
            s.coarse->AddRow(Row(next));
        const std::int16_t* pulls = s.coarse->RowPulls(y);
        const std::uint8_t* banded =
            s.coarse->RowsAdded() < height_ ? Row(s.coarse->RowsAdded()) : nullptr;
        std::uint8_t* smoothed = s.Waiting(y, bytes);
        std::memcpy(smoothed, Row(y), kEdge);
        std::memcpy(smoothed + bytes - kEdge, Row(y) + bytes - kEdge, kEdge);
        const SmoothStep step{{s.small.data(), Row(y + kSmallHalf), goes(y - kSmallHalf - 1)},
                              Row(y),
                              smoothed,
                              s.pattern.dither[y % 4],
                              s.allowed,
                              bytes,
                              pulls,
                              s.coarse->BandSums(),
                              banded};
        if (s.wide)
            SmoothRowWide(step);
        else
            SmoothRowPlain(step);
        // The sweep added the row further down to the band's sums as it
        // went; the plain loops leave it to the coarse means.
        if (banded && s.wide)
            s.coarse->RowAdded();
        else if (banded)
            s.coarse->AddRow(banded);
        // The row that left the column sums with this step is final now.
        FinishUpTo(y - kSmallHalf);
    }
    if (available == height_)
        FinishUpTo(height_);
}

void SmoothFlatFilm(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                    float threshold) {
    FilmRowPipeline(nullptr, bgrx, width, height, stride, threshold).Advance(height);
}
