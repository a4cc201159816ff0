#pragma once

#include "platform/imaging/ImageMetadata.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// TIFF through libtiff: 8-bit RGB, LZW-compressed, one strip per row group,
// encoded in memory, with the metadata in libtiff's own tags (DateTime
// holds the date digitised; resolution in inches). Empty on failure.
QByteArray EncodeTiff(const QImage& image, const ImageMetadata& metadata = {});
// Reads a TIFF file into Format_RGB32; null on failure.
QImage LoadTiff(const QString& path);
