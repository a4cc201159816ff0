#pragma once

#include "platform/imaging/FilmTables.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Raw film's smooth tones kept smooth before the negative's steep curve.

// Film arrives as an 8-bit JPEG: its colour conversion and block coding
// leave steps of a level or two, and a dense channel (a sky's blue) steps
// only every few dozen rows; a negative's steep curve turns them into bands
// across a smooth sky. Each channel's level is compared with the mean of
// the 15 x 15 pixels around it; within `threshold` levels of it (a flat or
// gently graded area), the level is set to that mean and rounded by an
// ordered dither, so that its fraction is kept over a few pixels. With the
// far reach, that mean is first pulled towards the mean of the 64 x 64
// pixels around it by up to a level (less the further they differ, not at
// all from two levels apart, so that a large square reaching past an edge
// moves nothing by more), worked out on a grid 8 pixels apart
// (FilmSmoothingGrid.h). Edges and detail, further off, are kept, and so are
// the pixels within 7 of the picture's edges and the X bytes. In place,
// over `height` rows of `width` BGRX pixels `stride` bytes apart.
void SmoothFlatFilm(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                    float threshold);

// A picture that arrives row by row (a JPEG being decoded), smoothed as
// SmoothFlatFilm does and taken through the tables as its rows become final,
// each row while it is still in the cache. Once every row has come, the same
// bytes as ApplySmoothed (as Apply, with threshold 0).
class FilmRowPipeline {
public:
    // `tables` (null: smoothing only) are borrowed for the pipeline's life.
    FilmRowPipeline(const FilmTables* tables, std::uint8_t* bgrx, int width, int height,
                    std::ptrdiff_t stride, float threshold);
    ~FilmRowPipeline();
    FilmRowPipeline(const FilmRowPipeline&) = delete;
    FilmRowPipeline& operator=(const FilmRowPipeline&) = delete;

    // Rows 0 .. available - 1 hold their levels now; rows become final from
    // the top down, the last ones once `available` is the height.
    void Advance(int available);
    int FinalRows() const { return next_; }

private:
    struct Smoothing;
    std::uint8_t* Row(int y) const { return bgrx_ + stride_ * y; }
    void FinishUpTo(int end); // rows up to `end` (exclusive) final

    const FilmTables* tables_;
    std::uint8_t* bgrx_;
    int width_, height_;
    std::ptrdiff_t stride_;
    std::unique_ptr<Smoothing> smoothing_;
    int next_ = 0; // the first row not final
};
