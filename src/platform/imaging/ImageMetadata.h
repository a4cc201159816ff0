#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What a written picture says about itself besides its pixels: EXIF in a
// JPEG file, libtiff's own tags in a TIFF file.

struct ImageMetadata {
    QDateTime digitized; // when the picture was digitised; invalid: not recorded
    QString software;    // the program that wrote it; empty: not recorded
    QString description; // empty: not recorded
    double xDpi = 0;     // pixels per inch across and down; 0: not recorded
    double yDpi = 0;

    bool HasResolution() const { return xDpi > 0 && yDpi > 0; }
    bool IsEmpty() const {
        return !digitized.isValid() && software.isEmpty() && description.isEmpty() &&
               !HasResolution();
    }
};

// A date as EXIF and TIFF write it, "YYYY:MM:DD HH:MM:SS", in the time zone
// the value carries (no zone is written).
QByteArray MetadataDateTime(const QDateTime& time);

// The payload of a JPEG APP1 marker with the metadata as EXIF ("Exif\0\0",
// then a little-endian TIFF structure): IFD0 holds the description,
// resolution (inch), software and date, the EXIF IFD the date digitised.
// Empty when there is nothing to record or it cannot be built.
QByteArray ExifApp1Payload(const ImageMetadata& metadata);
