#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <vector>

// Bilinear drawing of `sourceRect` of a picture onto a target rectangle, as
// a painter with smooth transforms would, but separably and in fixed point
// so a large picture scales in a few nanoseconds per pixel and a 1:1
// mapping copies exactly. Pixel centres map linearly from the target
// rectangle onto the source rectangle; target pixels whose centre falls
// outside the source picture (a source rectangle reaching beyond it) are
// left untouched.

// One mapping, drawn in pieces: the taps are worked out once, and source
// rows resampled across are kept from one band to the next.
class BilinearScaler {
public:
    // `source` is converted to Format_RGB32 when it is not.
    BilinearScaler(const QImage& source, const QRectF& sourceRect, QSize targetSize);

    // Draws the target rectangle with its top-left corner at `origin` of
    // `image` (Format_RGB32), clipped to the image: a band of the target's
    // rows is drawn with origin (0, −first row of the band).
    void Draw(QImage* image, QPoint origin);

    // Whether Draw paints every pixel of the target rectangle (the source
    // rectangle lies within the picture).
    bool CoversTarget() const;

private:
    struct Tap {
        int first;
        int second;
        std::uint32_t weight; // of `second`, in 1/256
    };
    static std::vector<Tap> MakeTaps(int count, double sourceStart, double sourceLength, int size,
                                     int* validBegin, int* validEnd);
    const std::vector<std::uint32_t>& Resampled(int sourceRow, int keep);

    QImage source_;
    std::vector<Tap> columns_, rows_;
    QSize targetSize_;
    int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
    std::vector<std::uint32_t> firsts_, seconds_; // gathered neighbours
    std::vector<std::uint16_t> columnWeights_;    // per channel
    std::vector<std::uint32_t> cache_[2];
    int cacheRow_[2] = {-1, -1};
    int cacheNext_ = 0;
};

// Draws `sourceRect` of `source` into `targetRect` of `target` (both
// Format_RGB32); everything outside `targetRect` is left untouched.
void DrawImageBilinear(const QImage& source, const QRectF& sourceRect, QImage* target,
                       const QRect& targetRect);
