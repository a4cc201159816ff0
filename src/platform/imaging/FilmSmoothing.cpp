#include "platform/imaging/FilmSmoothing.h"

#include "platform/imaging/FilmInternal.h"
#include "platform/imaging/FilmSmoothingStep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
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
            SmoothRowWide(step, s.far);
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
