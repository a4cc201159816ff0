#pragma once

// The film smoothing's far reach: each channel's mean over 64 x 64 pixels
// and the pull it gives, worked out on a grid of cells 8 pixels square and
// interpolated between its nodes, which costs far less per pixel than a
// square of that size slid over every one. Shared by the smoothing's plain loops and its AVX-512
// sweep; not for use elsewhere.

#include "platform/imaging/FilmSmoothingStep.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace film_smoothing {

// Grid nodes 8 pixels apart each way. Node k of a row has its centre
// between pixels 8 k + 6 and 8 k + 7, where the smoothed bytes' blocks of 8
// pixels begin (7 pixels into the row): block j lies between nodes j and
// j + 1. Node row r has its centre between rows 8 r - 1 and 8 r. At a node,
// the coarse mean (over the 8 x 8 cells of 8 x 8 pixels around its centre)
// pulls the near one (over the 2 x 2 cells about it, near the small
// square's) by their whole difference up to a level (kFullPull), less
// beyond it, and not at all from two: where the coarse mean reaches past an
// edge (into a brighter sky, a neighbouring patch), a level moves by a level
// at most, never by a jump. The JPEG's errors in a dense channel (a
// sky's blue in the live picture's coarser JPEG) reach a level and more. A pixel takes the pull
// interpolated between the nodes around it. Means are over as much of their cells as lies within
// the picture.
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
    // between node rows: four per node (B, G, R, and 0 for X), for the
    // nodes 0 .. Nodes() - 1. Needs the rows up to y + kGridRowsBelow (or
    // the last), and is valid until the next call.
    const std::int16_t* RowPulls(int y);
    int Nodes() const { return nodes_; }

private:
    void FinishBand();
    void MakeNodeRow(int r);

    int width_, height_;
    int bands_;               // rows of cells
    int cells_;               // cells in a band, from 25 pixels before the row's start
    int nodes_;               // in a row of nodes
    int wholeFrom_, wholeTo_; // the nodes whose cells all lie within the row
    int added_ = 0;
    std::vector<std::uint16_t> band_;        // the current band's column sums
    std::vector<std::uint32_t> cellSums_;    // one band's, per cell and channel
    std::vector<int> nodePixels_;            // columns of each node's 8 cells within the picture
    std::vector<int> pairPixels_;            // and of its 2
    std::vector<std::uint32_t> rowSums_;     // a ring of bands' sums over each node's 8 cells
    std::vector<std::uint32_t> pairSums_;    // and over its 2
    std::vector<std::uint32_t> coarseTotal_; // a node row's sums over its bands,
    std::pair<int, int> coarseBands_{0, 0};  // first .. last + 1
    std::vector<std::uint32_t> nearTotal_;   // and over its near ones
    std::vector<std::int16_t> nodeRows_;     // a ring of node rows' pulls
    std::vector<std::int16_t> rowPulls_;     // RowPulls' result
    int nodeRowsMade_ = 0;
};

} // namespace film_smoothing
