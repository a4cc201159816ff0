#pragma once

#include "platform/imaging/ImageMetadata.h"

#include <QImage>
#include <QString>

#include <functional>

// TIFF through libtiff.

// Paints every pixel of `band` (Format_RGB32, the picture's width, a fixed
// number of rows, holding the previous band) with the picture's rows from
// `firstRow` on; rows past the picture's end are not written.
using TiffBandProducer = std::function<void(int firstRow, QImage& band)>;

// Writes the picture as 8-bit RGB into the file descriptor as it is
// produced, band by band, so the picture never exists whole in memory:
// LZW with the horizontal predictor, in strips of about 64 KB. The
// metadata goes into the tags (DateTime holds the date digitised,
// resolution in inches, the sRGB ICC profile for sRGB pixels) and into an
// Exif IFD (versions, date digitised, colour space, pixel dimensions). 0, or
// the errno of a failed write (EINVAL for a size the format cannot hold,
// ENOMEM when libtiff fails otherwise).
int WriteTiffBands(int fd, int width, int height, const TiffBandProducer& produce,
                   const ImageMetadata& metadata = {});

// Reads a TIFF file into Format_RGB32; null on failure.
QImage LoadTiff(const QString& path);
