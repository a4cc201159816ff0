#pragma once

#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/Jpeg.h"

#include <QImage>

#include <functional>

// JPEG encoding of a picture that is produced band by band, so a large
// output never exists whole in memory: each band is encoded while it is
// still in the cache, and nothing of tens of megabytes is allocated and
// first touched page by page.

// Paints every pixel of `band` (Format_RGB32, the picture's width,
// kJpegBandRows rows, holding the previous band) with the picture's rows
// from `firstRow` on; rows past the picture's end are not encoded.
using JpegBandProducer = std::function<void(int firstRow, QImage& band)>;
constexpr int kJpegBandRows = 32;

// Writes the same baseline JPEG as EncodeJpeg gives for the whole picture
// into the file descriptor as it is encoded. The metadata goes into the
// headers: the resolution as the JFIF density, everything as an EXIF APP1
// segment after it, and for sRGB pixels the sRGB ICC profile in APP2; the
// picture's data is the same with or without it. 0, or
// the errno of a failed write (EINVAL for a size the format cannot hold,
// ENOMEM when the encoder fails otherwise).
int WriteJpegBands(int fd, int width, int height, int quality, JpegChroma chroma,
                   const JpegBandProducer& produce, const ImageMetadata& metadata = {});
