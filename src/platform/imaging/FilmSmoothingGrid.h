#pragma once

// The film smoothing's far reach: each channel's mean over 64 x 64 pixels
// and the pull it gives, worked out on a grid of cells 8 pixels square and
// interpolated between its nodes, which costs far less per pixel than a
// square of that size slid over every one. Shared by the smoothing's plain loops and its AVX-512
// sweep; not for use elsewhere.

#include "platform/imaging/FilmSmoothingStep.h"

#include <cstdint>
#include <vector>

namespace film_smoothing {

// Grid nodes 8 pixels apart each way. Node k of a row has its centre
// between pixels 8 k + 6 and 8 k + 7, where the smoothed bytes' blocks of 8
// pixels begin (7 pixels into the row): block j lies between nodes j and
// j + 1. Node row r has its centre between rows 8 r - 1 and 8 r.
// - The near mean at a node: over the 2 x 2 cells of 8 x 8 pixels about its
//   centre (about the small square's).
// - The coarse mean: over those of the 8 x 8 cells around its centre (64 x
//   64 pixels) that are alike, within two levels: along each band of cells,
//   those alike the band's pair about the node, then the bands whose mean
//   over them is alike the near mean. Cells past an edge (the rebate, the
//   sun, a roof) are another area and do not count, so that a sky next to
//   them is smoothed as far as one in the open.
// - The pull: the coarse mean moves the near one by their whole difference
//   up to a level (kFullPull), less beyond it, and not at all from two,
//   never by a jump. The JPEG's errors in a dense channel (a sky's blue in
//   the live picture's coarser JPEG) reach a level and more.
// A pixel takes the pull interpolated between the nodes around it.
inline constexpr int kGridStep = 8;
inline constexpr int kGridCells = 8;
// Rows below a row that its pulls need, at most.
inline constexpr int kGridRowsBelow = kGridStep * (kGridCells / 2 + 1) - 1;
// Cell m of a band covers the pixels [8 m - kCellLead, 8 m - kCellLead + 8):
// node k's 8 cells, m = k .. k + 7, span the 64 pixels around its centre.
inline constexpr int kCellLead = kGridStep * kGridCells / 2 - kSmallHalf; // 25

class CoarseMeans {
public:
    CoarseMeans(int width, int height);

    // The picture's rows, each once, from the top: AddRow, or the row's
    // bytes added to BandSums() and then RowAdded().
    void AddRow(const std::uint8_t* bgrx);
    std::uint16_t* BandSums() { return band_.data() + 4 * kCellLead; }
    void RowAdded();
    int RowsAdded() const { return added_; }

    // Row y's pulls, in fine levels (FilmSmoothingStep.h), interpolated
    // between node rows: four per node (B, G, R, X; X bytes are kept), for the
    // nodes of a row. Needs the rows up to y + kGridRowsBelow (or
    // the last), and is valid until the next call.
    const std::int16_t* RowPulls(int y);

private:
    void FinishBand();
    void MakeNodeRow(int r);

    int width_, height_;
    int bands_; // rows of cells
    int cells_; // cells in a band, from 25 pixels before the row's start
    int nodes_; // in a row of nodes
    int added_ = 0;
    std::vector<std::uint16_t> band_;     // the current band's column sums
    std::vector<int> cellColumns_;        // each cell's columns within the picture
    std::vector<float> cellScales_;       // kFine over its pixels in a whole band, per channel
    int lastCell_ = 0;                    // the last with a column within the picture
    int wholeFrom_, wholeTo_;             // the nodes whose pair of cells lies within it
    std::vector<std::uint32_t> cellSums_; // the band's, per cell and channel
    std::vector<std::int16_t> cellMeans_; // and their means
    std::vector<std::int16_t> reference_; // the band's mean about each node
    // Rings of bands: per node, the sums of its pair of cells, and the mean
    // of its cells alike the pair and how many they are.
    std::vector<std::uint32_t> pairSums_;
    std::vector<std::int16_t> bandMeans_, bandCounts_;
    std::vector<std::uint32_t> nearSums_; // a node row's near sums
    std::vector<std::int16_t> near_;      // and means
    // Alike cells' differences from a band's references, or bands' from a
    // node row's near means, added up; and the cells they count.
    std::vector<std::int16_t> differences_, coarseCounts_;
    std::vector<std::int16_t> nodeRows_; // a ring of node rows' pulls
    std::vector<std::int16_t> rowPulls_; // RowPulls' result
    int nodeRowsMade_ = 0;
};

} // namespace film_smoothing
