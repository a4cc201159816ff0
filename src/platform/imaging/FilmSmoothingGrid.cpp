#include "platform/imaging/FilmSmoothingGrid.h"

#include "platform/imaging/FilmInternal.h"
#include "platform/imaging/FilmSmoothingStep.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace film_smoothing {

namespace {

constexpr int kBandRing = 2 * kGridCells; // bands kept: a node row's, and those before
constexpr int kNodeRowRing = 16; // node rows kept: those a row needs, and the ones made ahead
constexpr int kChannels = 4;
// The two cells about a node's centre: k + kNearCell, k + kNearCell + 1.
constexpr int kNearCell = kGridCells / 2 - 1;

int Clipped(int from, int to, int size) {
    return std::max(0, std::min(to, size) - std::max(from, 0));
}

QUILLET_CLONES void AddLevels(std::uint16_t* __restrict sums, const std::uint8_t* __restrict levels,
                              int count) {
    for (int i = 0; i < count; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + levels[i]);
}

QUILLET_CLONES void AddSums(std::uint32_t* __restrict total, const std::uint32_t* __restrict sums,
                            int count) {
    for (int i = 0; i < count; ++i)
        total[i] += sums[i];
}

// Each cell's sum of its 8 pixels' sums, per channel (they fit 16 bits).
QUILLET_CLONES void CellSums(std::uint32_t* __restrict cells, const std::uint16_t* __restrict band,
                             int count) {
    for (int m = 0; m < count; ++m) {
        const std::uint16_t* __restrict pixels = band + m * kGridStep * kChannels;
        for (int c = 0; c < kChannels; ++c) {
            std::uint16_t sum = 0;
            for (int p = 0; p < kGridStep; ++p)
                sum = static_cast<std::uint16_t>(sum + pixels[p * kChannels + c]);
            cells[m * kChannels + c] = sum;
        }
    }
}

QUILLET_CLONES void SubtractSums(std::uint32_t* __restrict total,
                                 const std::uint32_t* __restrict sums, int count) {
    for (int i = 0; i < count; ++i)
        total[i] -= sums[i];
}

// The coarse mean's pull on the near one, `apart` fine levels off it: the
// whole difference up to kFullPull, less beyond, none from twice as far.
inline int Pull(int apart) {
    const int off = std::abs(apart);
    const int pull = std::min(off, std::max(0, 2 * kFullPull - off));
    return apart < 0 ? -pull : pull;
}

// Pulls where the coarse sums are over 64 x 64 pixels and the near ones over
// 16 x 16: their means in fine levels are the sums / 64 and / 4, rounded.
QUILLET_CLONES void WholePulls(std::int16_t* __restrict pulls,
                               const std::uint32_t* __restrict coarse,
                               const std::uint32_t* __restrict near, int count) {
    static_assert(kGridStep * kGridCells * kGridStep * kGridCells == 64 * kFine &&
                  4 * kGridStep * kGridStep == 4 * kFine);
    for (int i = 0; i < count; ++i)
        pulls[i] = static_cast<std::int16_t>(
            Pull(static_cast<int>((coarse[i] + 32) >> 6) - static_cast<int>((near[i] + 2) >> 2)));
}

// (above (16 - share) + below share) / 16, rounded.
QUILLET_CLONES void Between(std::int16_t* __restrict out, const std::int16_t* __restrict above,
                            const std::int16_t* __restrict below, int share, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>((above[i] * (16 - share) + below[i] * share + 8) >> 4);
}

// Means in fine levels, rounded, from sums over as many pixels as `scale`
// is the inverse of (times kFine).
inline int Mean(std::uint32_t sum, double scale) {
    return static_cast<int>(sum * scale + 0.5);
}

} // namespace

CoarseMeans::CoarseMeans(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      bands_((height_ + kGridStep - 1) / kGridStep) {
    // As many nodes as the smoothed bytes' blocks (taken two at a time) and
    // one more, for the last block's right-hand node.
    const int outputs = std::max(0, 4 * width_ - kSmallReach);
    nodes_ = 2 * ((outputs + 63) / 64) + 1;
    cells_ = nodes_ + kGridCells - 1;
    // The band's sums from the first cell's first pixel to the last cell's
    // last, nought outside the picture.
    band_.assign(static_cast<std::size_t>(cells_) * kGridStep * kChannels, 0);
    cellSums_.assign(static_cast<std::size_t>(cells_) * kChannels, 0);
    nodePixels_.resize(static_cast<std::size_t>(nodes_));
    for (int k = 0; k < nodes_; ++k)
        nodePixels_[k] = std::max(1, Clipped(kGridStep * k - kCellLead,
                                             kGridStep * (k + kGridCells) - kCellLead, width_));
    pairPixels_.resize(static_cast<std::size_t>(nodes_));
    for (int k = 0; k < nodes_; ++k)
        pairPixels_[k] = Clipped(kGridStep * (k + kNearCell) - kCellLead,
                                 kGridStep * (k + kNearCell + 2) - kCellLead, width_);
    // The nodes whose cells all lie within the picture's width.
    wholeFrom_ = nodes_, wholeTo_ = nodes_;
    for (int k = 0; k < nodes_; ++k)
        if (nodePixels_[k] == kGridStep * kGridCells && pairPixels_[k] == 2 * kGridStep) {
            wholeFrom_ = std::min(wholeFrom_, k);
            wholeTo_ = k + 1;
        }
    const std::size_t row = static_cast<std::size_t>(nodes_) * kChannels;
    rowSums_.assign(row * kBandRing, 0);
    pairSums_.assign(row * kBandRing, 0);
    nearTotal_.assign(row, 0);
    coarseTotal_.assign(row, 0);
    nodeRows_.assign(row * kNodeRowRing, 0);
    rowPulls_.assign(row, 0);
}

void CoarseMeans::AddRow(const std::uint8_t* bgrx) {
    assert(added_ < height_);
    AddLevels(BandSums(), bgrx, width_ * kChannels);
    RowAdded();
}

void CoarseMeans::RowAdded() {
    ++added_;
    if (added_ % kGridStep == 0 || added_ == height_)
        FinishBand();
}

void CoarseMeans::FinishBand() {
    const int b = (added_ - 1) / kGridStep;
    // Each cell's sums over the band's rows, per channel.
    CellSums(cellSums_.data(), band_.data(), cells_);
    std::fill(band_.begin(), band_.end(), std::uint16_t{0});
    // Over each node's 8 cells, running along the band.
    std::uint32_t* sums =
        rowSums_.data() + static_cast<std::size_t>(b % kBandRing) * nodes_ * kChannels;
    std::uint32_t running[kChannels] = {};
    for (int m = 0; m < kGridCells - 1; ++m)
        for (int c = 0; c < kChannels; ++c)
            running[c] += cellSums_[static_cast<std::size_t>(m) * kChannels + c];
    std::uint32_t* pairs =
        pairSums_.data() + static_cast<std::size_t>(b % kBandRing) * nodes_ * kChannels;
    for (int k = 0; k < nodes_; ++k)
        for (int c = 0; c < kChannels; ++c) {
            const std::size_t i = static_cast<std::size_t>(k) * kChannels + c;
            running[c] += cellSums_[i + (kGridCells - 1) * kChannels];
            sums[i] = running[c];
            running[c] -= cellSums_[i];
            pairs[i] =
                cellSums_[i + kNearCell * kChannels] + cellSums_[i + (kNearCell + 1) * kChannels];
        }
    // Node row r takes bands r - 4 .. r + 3; after the last band, every node
    // row a row of the picture may ask for (up to the band count).
    const int last = b == bands_ - 1 ? bands_ : b - kGridCells / 2 + 1;
    for (; nodeRowsMade_ <= last; ++nodeRowsMade_)
        MakeNodeRow(nodeRowsMade_);
}

void CoarseMeans::MakeNodeRow(int r) {
    const int count = nodes_ * kChannels;
    auto band = [&](int b) {
        return static_cast<std::size_t>(b % kBandRing) * static_cast<std::size_t>(count);
    };
    // The coarse sums: bands r - 4 .. r + 3, cells k .. k + 7; a node row's
    // are the last one's with the bands that came in added and the ones
    // that went taken away.
    const int first = std::max(0, r - kGridCells / 2);
    const int last = std::min(bands_ - 1, r + kGridCells / 2 - 1);
    for (; coarseBands_.second <= last; ++coarseBands_.second)
        AddSums(coarseTotal_.data(), rowSums_.data() + band(coarseBands_.second), count);
    for (; coarseBands_.first < first; ++coarseBands_.first)
        SubtractSums(coarseTotal_.data(), rowSums_.data() + band(coarseBands_.first), count);
    const int rows = Clipped(kGridStep * first, kGridStep * (last + 1), height_);
    // The near sums: the 16 x 16 pixels around the node, cells k + 3, k + 4
    // of bands r - 1, r.
    const int nearFirst = std::max(0, r - 1), nearLast = std::min(bands_ - 1, r);
    const int nearRows = Clipped(kGridStep * nearFirst, kGridStep * (nearLast + 1), height_);
    std::fill(nearTotal_.begin(), nearTotal_.end(), 0u);
    for (int b = nearFirst; b <= nearLast; ++b)
        AddSums(nearTotal_.data(), pairSums_.data() + band(b), count);
    std::int16_t* pulls = nodeRows_.data() + static_cast<std::size_t>(r % kNodeRowRing) * count;
    // Away from the picture's edges, every node's means are over as many
    // pixels: a loop the compiler vectorises; elsewhere, each node's own.
    const bool wholeRows = rows == kGridStep * kGridCells && nearRows == 2 * kGridStep;
    const int from = wholeRows ? wholeFrom_ : nodes_, to = wholeRows ? wholeTo_ : nodes_;
    if (from < to)
        WholePulls(pulls + from * kChannels, coarseTotal_.data() + from * kChannels,
                   nearTotal_.data() + from * kChannels, (to - from) * kChannels);
    for (int k = 0; k < nodes_; ++k) {
        if (k == from)
            k = to;
        if (k >= nodes_)
            break;
        const double nearScale = double{kFine} / std::max(1, nearRows * pairPixels_[k]);
        const double coarseScale = double{kFine} / std::max(1, rows * nodePixels_[k]);
        for (int c = 0; c < kChannels; ++c) {
            const int i = k * kChannels + c;
            pulls[i] = static_cast<std::int16_t>(
                Pull(Mean(coarseTotal_[i], coarseScale) - Mean(nearTotal_[i], nearScale)));
        }
    }
}

const std::int16_t* CoarseMeans::RowPulls(int y) {
    const int r = y / kGridStep;
    assert(r + 1 < nodeRowsMade_ && r + kNodeRowRing >= nodeRowsMade_);
    const std::int16_t* above =
        nodeRows_.data() + static_cast<std::size_t>(r % kNodeRowRing) * nodes_ * kChannels;
    const std::int16_t* below =
        nodeRows_.data() + static_cast<std::size_t>((r + 1) % kNodeRowRing) * nodes_ * kChannels;
    // Row y lies (2 (y mod 8) + 1) / 16 of the way from node row r to r + 1.
    Between(rowPulls_.data(), above, below, 2 * (y % kGridStep) + 1, nodes_ * kChannels);
    return rowPulls_.data();
}

} // namespace film_smoothing
