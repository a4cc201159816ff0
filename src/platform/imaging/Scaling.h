#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

// Draws `sourceRect` of `source` (Format_RGB32) into `targetRect` of
// `target` (Format_RGB32) with bilinear sampling, as a painter with smooth
// transforms would, but separably and in fixed point so a large picture
// scales in a few nanoseconds per pixel and a 1:1 mapping copies exactly.
// Pixel centres map linearly from the target rectangle onto the source
// rectangle; target pixels whose centre falls outside the source picture
// (a source rectangle reaching beyond it) are left untouched, as is
// everything outside `targetRect`.
void DrawImageBilinear(const QImage& source, const QRectF& sourceRect, QImage* target,
                       const QRect& targetRect);
