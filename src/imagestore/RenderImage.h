#pragma once

#include "imagestore/ImageRecord.h"
#include "platform/hresult.h"
#include "platform/imaging/ImageCodecs.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <initializer_list>

// Rendering of a still: decode, mirror and turn as the record says, and fit
// the whole picture into a bitmap of the target size with black bars on two
// sides.

// The turn-then-flip type that equals mirroring (0/1) first and then turning
// `rotation` quarter turns clockwise.
RotateFlipType OrientationType(int mirrored, int rotation);

// The picture's size after `rotation` quarter turns.
QSize OrientedSize(int width, int height, int rotation);

// Where a rw × rh picture lands in a tw × th target: (offX, offY,
// tw − 2·offX, th − 2·offY), the bars on the sides where the picture is
// relatively narrower. An empty rectangle when a size is not positive.
QRect LetterboxRect(int rw, int rh, int tw, int th);

// Renders the encoded still into a new targetWidth × targetHeight RGB32
// bitmap in `out`. `width` × `height` is taken as the picture's size: it
// places the picture; the decoded picture is drawn whole into that place.
// Bytes that cannot be decoded give an all-black bitmap and S_OK.
// E_OUTOFMEMORY when the bitmap cannot be had, E_INVALIDARG for a target
// that is not positive or no `out`; `out` is null then.
HRESULT RenderImage(const std::uint8_t* bytes, int byteCount, int width, int height,
                    int targetWidth, int targetHeight, int mirrored, int rotation, QImage* out);

// Decodes the still at the cheapest scale that still covers every target in
// any orientation (JPEG; other formats at full size). Null when the bytes
// cannot be decoded.
QImage DecodeCoveringTargets(const std::uint8_t* bytes, int byteCount, int width, int height,
                             std::initializer_list<QSize> targets);

// The rendering step of RenderImage from an already decoded picture (a null
// picture gives black). E_OUTOFMEMORY / E_INVALIDARG as RenderImage.
HRESULT RenderDecoded(const QImage& decoded, int width, int height, QSize target, int mirrored,
                      int rotation, QImage* out);

// Renders the record's thumbnail and (unless `thumbnailOnly`) its view
// image from its reduced picture; the still is decoded, once, into
// `record.reduced` when that picture is missing, at a scale that covers
// both the thumbnail and `viewSize`. Geometry as RenderImage.
HRESULT RenderRecordImages(ImageRecord& record, QSize viewSize, bool thumbnailOnly = false);
