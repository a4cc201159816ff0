#include "platform/imaging/FilmSmoothingGrid.h"

#include "platform/imaging/FilmInternal.h"
#include "platform/imaging/FilmSmoothingStep.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

namespace film_smoothing {

namespace {

constexpr int kBandRing = kGridCells; // bands kept: a node row's
constexpr int kNodeRowRing = 16;      // node rows kept: those a row needs, and the ones made ahead
constexpr int kChannels = 4;
// The two cells about a node's centre: k + kNearCell, k + kNearCell + 1.
constexpr int kNearCell = kGridCells / 2 - 1;
// A cell's mean where the cell lies outside the picture: further from any
// mean than kAlike.
constexpr std::int16_t kNoCell = 32767;
// How far off the near mean, in fine levels, a cell's (or a band's) mean may
// be to count towards the coarse mean: further, it is another area (past an
// edge: the rebate, the sun, a roof), and could not pull anyway. The cells'
// and bands' differences from their references, added up, fit 16 bits.
constexpr int kAlike = 4 * kFine;
static_assert(kGridCells * kGridCells * kAlike < 32768 && 255 * kFine < kNoCell - kAlike);

int Clipped(int from, int to, int size) {
    return std::max(0, std::min(to, size) - std::max(from, 0));
}

// x rounded to the nearest whole number (halves up).
inline int Rounded(float x) {
    return static_cast<int>(std::floor(x + 0.5f));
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

// Each cell's mean from its sum: times its scale (kFine over its pixels in a
// whole band, 0 for a cell outside the picture) and the band's share of a
// whole band's rows.
QUILLET_CLONES void CellMeans(std::int16_t* __restrict means, const std::uint32_t* __restrict sums,
                              const float* __restrict scales, float rowShare, int count) {
    for (int i = 0; i < count; ++i) {
        const int mean = Rounded(static_cast<float>(static_cast<std::int32_t>(sums[i])) *
                                 (scales[i] * rowShare));
        means[i] = static_cast<std::int16_t>(scales[i] > 0.0f ? mean : kNoCell);
    }
}

// Each node's pair of cells, `cells` from the first: their sums and the mean
// of their means.
QUILLET_CLONES void PairsOfCells(std::uint32_t* __restrict pairSums,
                                 std::int16_t* __restrict reference,
                                 const std::uint32_t* __restrict sums,
                                 const std::int16_t* __restrict means, int count) {
    for (int i = 0; i < count; ++i) {
        pairSums[i] = sums[i] + sums[i + kChannels];
        reference[i] = static_cast<std::int16_t>((means[i] + means[i + kChannels] + 1) >> 1);
    }
}

// Along a band: the cells `offset` on from each node's first, where alike
// its reference, their difference from it added up and counted.
QUILLET_CLONES void AddAlikeCells(std::int16_t* __restrict differences,
                                  std::int16_t* __restrict counts,
                                  const std::int16_t* __restrict cells,
                                  const std::int16_t* __restrict reference, int count) {
    for (int i = 0; i < count; ++i) {
        const int difference = cells[i] - reference[i];
        const bool alike = std::abs(difference) <= kAlike;
        differences[i] = static_cast<std::int16_t>(differences[i] + (alike ? difference : 0));
        counts[i] = static_cast<std::int16_t>(counts[i] + (alike ? 1 : 0));
    }
}

// A band's mean over each node's alike cells (kNoCell for none).
QUILLET_CLONES void BandMeans(std::int16_t* __restrict means,
                              const std::int16_t* __restrict reference,
                              const std::int16_t* __restrict differences,
                              const std::int16_t* __restrict counts, int count) {
    for (int i = 0; i < count; ++i) {
        const int mean = reference[i] + Rounded(static_cast<float>(differences[i]) /
                                                static_cast<float>(std::max<int>(counts[i], 1)));
        means[i] = static_cast<std::int16_t>(counts[i] > 0 ? mean : kNoCell);
    }
}

// Down a node row's bands: where a band's mean is alike the near one, its
// difference from it, once for each of its alike cells, added up and counted.
QUILLET_CLONES void AddAlikeBand(std::int16_t* __restrict differences,
                                 std::int16_t* __restrict counts,
                                 const std::int16_t* __restrict bandMeans,
                                 const std::int16_t* __restrict bandCounts,
                                 const std::int16_t* __restrict near, int count) {
    for (int i = 0; i < count; ++i) {
        const int difference = bandMeans[i] - near[i];
        const bool alike = std::abs(difference) <= kAlike;
        differences[i] =
            static_cast<std::int16_t>(differences[i] + (alike ? difference * bandCounts[i] : 0));
        counts[i] = static_cast<std::int16_t>(counts[i] + (alike ? bandCounts[i] : 0));
    }
}

// The near means where a node's pair of cells lies whole within the picture
// in both bands: the sum (over 256 pixels) / 4, rounded.
QUILLET_CLONES void WholeNearMeans(std::int16_t* __restrict near,
                                   const std::uint32_t* __restrict sums, int count) {
    static_assert(4 * kGridStep * kGridStep == 4 * kFine);
    for (int i = 0; i < count; ++i)
        near[i] = static_cast<std::int16_t>((sums[i] + 2) >> 2);
}

// The coarse means' pulls on the near ones, from the alike cells' mean
// difference from them: the whole difference up to kFullPull, less beyond,
// none from twice as far (nor where no cell was alike).
QUILLET_CLONES void Pulls(std::int16_t* __restrict pulls,
                          const std::int16_t* __restrict differences,
                          const std::int16_t* __restrict counts, int count) {
    for (int i = 0; i < count; ++i) {
        const int apart = Rounded(static_cast<float>(differences[i]) /
                                  static_cast<float>(std::max<int>(counts[i], 1)));
        const int off = std::abs(apart);
        const int pull = std::min(off, std::max(0, 2 * kFullPull - off));
        pulls[i] = static_cast<std::int16_t>(apart < 0 ? -pull : pull);
    }
}

// (above (16 - share) + below share) / 16, rounded.
// Pulls are at most kFullPull, so every step fits 16 bits: each is kept to
// 16 bits, which lets the compiler work in 16-bit lanes.
QUILLET_CLONES void Between(std::int16_t* __restrict out, const std::int16_t* __restrict above,
                            const std::int16_t* __restrict below, int share, int count) {
    static_assert(16 * kFullPull + 8 < 32768);
    const auto aboveShare = static_cast<std::int16_t>(16 - share);
    const auto belowShare = static_cast<std::int16_t>(share);
    for (int i = 0; i < count; ++i) {
        const auto sum =
            static_cast<std::int16_t>(static_cast<std::int16_t>(above[i] * aboveShare) +
                                      static_cast<std::int16_t>(below[i] * belowShare) + 8);
        out[i] = static_cast<std::int16_t>(sum >> 4);
    }
}

// Calls `each` for the nodes 0 .. nodes - 1 outside [from, to): those the
// vector loops over whole cells leave to the per-node ones.
template <typename Each> void ForNodesOutside(int nodes, int from, int to, Each each) {
    for (int k = 0; k < std::min(from, nodes); ++k)
        each(k);
    for (int k = std::max(from, to); k < nodes; ++k)
        each(k);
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
    cellMeans_.assign(static_cast<std::size_t>(cells_) * kChannels, 0);
    cellColumns_.resize(static_cast<std::size_t>(cells_));
    cellScales_.resize(static_cast<std::size_t>(cells_) * kChannels);
    for (int m = 0; m < cells_; ++m) {
        cellColumns_[m] =
            Clipped(kGridStep * m - kCellLead, kGridStep * (m + 1) - kCellLead, width_);
        if (cellColumns_[m] > 0)
            lastCell_ = m;
        for (int c = 0; c < kChannels; ++c)
            cellScales_[m * kChannels + c] =
                cellColumns_[m] > 0
                    ? static_cast<float>(kFine) / static_cast<float>(cellColumns_[m] * kGridStep)
                    : 0.0f;
    }
    // The nodes whose pair of cells lies whole within the picture's width.
    wholeFrom_ = nodes_, wholeTo_ = nodes_;
    for (int k = 0; k < nodes_; ++k)
        if (cellColumns_[k + kNearCell] == kGridStep &&
            cellColumns_[k + kNearCell + 1] == kGridStep) {
            wholeFrom_ = std::min(wholeFrom_, k);
            wholeTo_ = k + 1;
        }
    const std::size_t row = static_cast<std::size_t>(nodes_) * kChannels;
    reference_.assign(row, 0);
    pairSums_.assign(row * kBandRing, 0);
    bandCounts_.assign(row * kBandRing, 0);
    bandMeans_.assign(row * kBandRing, 0);
    nearSums_.assign(row, 0);
    near_.assign(row, 0);
    differences_.assign(row, 0);
    coarseCounts_.assign(row, 0);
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
    const int rows = added_ - kGridStep * b;
    const int count = nodes_ * kChannels;
    const std::size_t slot = static_cast<std::size_t>(b % kBandRing) * count;
    // Each cell's sums over the band's rows, per channel, and its mean in
    // fine levels: a whole cell's sum is its mean.
    CellSums(cellSums_.data(), band_.data(), cells_);
    std::fill(band_.begin(), band_.end(), std::uint16_t{0});
    const float rowShare = static_cast<float>(kGridStep) / static_cast<float>(rows);
    CellMeans(cellMeans_.data(), cellSums_.data(), cellScales_.data(), rowShare,
              cells_ * kChannels);
    // Each node's pair of cells about its centre: their sums, for the near
    // mean, and their mean (or the one within the picture; past its end,
    // the last cell's), which the band's cells are held against.
    PairsOfCells(pairSums_.data() + slot, reference_.data(),
                 cellSums_.data() + kNearCell * kChannels,
                 cellMeans_.data() + kNearCell * kChannels, count);
    ForNodesOutside(nodes_, wholeFrom_, wholeTo_, [&](int k) {
        const int left = k + kNearCell, right = left + 1;
        for (int c = 0; c < kChannels; ++c) {
            const int a = cellMeans_[left * kChannels + c], z = cellMeans_[right * kChannels + c];
            reference_[k * kChannels + c] =
                static_cast<std::int16_t>(a != kNoCell && z != kNoCell ? (a + z + 1) / 2
                                          : a != kNoCell               ? a
                                          : z != kNoCell               ? z
                                                         : cellMeans_[lastCell_ * kChannels + c]);
        }
    });
    // Along the band: each node's 8 cells, those alike its pair, and their
    // mean.
    std::int16_t* counts = bandCounts_.data() + slot;
    std::fill(differences_.begin(), differences_.end(), std::int16_t{0});
    std::fill(counts, counts + count, std::int16_t{0});
    for (int offset = 0; offset < kGridCells; ++offset)
        AddAlikeCells(differences_.data(), counts, cellMeans_.data() + offset * kChannels,
                      reference_.data(), count);
    BandMeans(bandMeans_.data() + slot, reference_.data(), differences_.data(), counts, count);
    // Node row r takes bands r - 4 .. r + 3; after the last band, every node
    // row a row of the picture may ask for (up to the band count).
    const int last = b == bands_ - 1 ? bands_ : b - kGridCells / 2 + 1;
    for (; nodeRowsMade_ <= last; ++nodeRowsMade_)
        MakeNodeRow(nodeRowsMade_);
}

void CoarseMeans::MakeNodeRow(int r) {
    const int count = nodes_ * kChannels;
    auto slot = [&](int b) {
        return static_cast<std::size_t>(b % kBandRing) * static_cast<std::size_t>(count);
    };
    // The near mean: the 16 x 16 pixels around the node, cells k + 3, k + 4
    // of bands r - 1, r; where they lie within the picture, the sum / 4.
    const int nearFirst = std::max(0, r - 1), nearLast = std::min(bands_ - 1, r);
    const int nearRows = Clipped(kGridStep * nearFirst, kGridStep * (nearLast + 1), height_);
    std::fill(nearSums_.begin(), nearSums_.end(), 0u);
    for (int b = nearFirst; b <= nearLast; ++b)
        AddSums(nearSums_.data(), pairSums_.data() + slot(b), count);
    const bool wholeRows = nearRows == 2 * kGridStep;
    const int from = wholeRows ? wholeFrom_ : nodes_, to = wholeRows ? wholeTo_ : nodes_;
    if (from < to)
        WholeNearMeans(near_.data() + from * kChannels, nearSums_.data() + from * kChannels,
                       (to - from) * kChannels);
    ForNodesOutside(nodes_, from, to, [&](int k) {
        const int pixels =
            std::max(1, nearRows * (cellColumns_[k + kNearCell] + cellColumns_[k + kNearCell + 1]));
        for (int c = 0; c < kChannels; ++c) {
            const std::uint32_t sum = nearSums_[k * kChannels + c];
            near_[k * kChannels + c] =
                static_cast<std::int16_t>((sum * kFine + pixels / 2) / pixels);
        }
    });
    // The coarse mean: bands r - 4 .. r + 3, each where its mean over the
    // node's alike cells is alike the near mean; as its difference from it.
    std::fill(differences_.begin(), differences_.end(), std::int16_t{0});
    std::fill(coarseCounts_.begin(), coarseCounts_.end(), std::int16_t{0});
    const int first = std::max(0, r - kGridCells / 2);
    const int last = std::min(bands_ - 1, r + kGridCells / 2 - 1);
    for (int b = first; b <= last; ++b)
        AddAlikeBand(differences_.data(), coarseCounts_.data(), bandMeans_.data() + slot(b),
                     bandCounts_.data() + slot(b), near_.data(), count);
    Pulls(nodeRows_.data() + static_cast<std::size_t>(r % kNodeRowRing) * count,
          differences_.data(), coarseCounts_.data(), count);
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
