#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSize>
#include <QString>

#include <cstdint>

// What a written picture says about itself besides its pixels: EXIF and an
// ICC profile in a JPEG file, the same facts as TIFF tags and an Exif IFD in
// a TIFF file.

struct ImageMetadata {
    QDateTime digitized; // when the picture was digitised; invalid: not recorded
    QString software;    // the program that wrote it; empty: not recorded
    QString description; // empty: not recorded
    double xDpi = 0;     // pixels per inch across and down; 0: not recorded
    double yDpi = 0;
    // The pixels are sRGB: the file says so (EXIF ColorSpace and an embedded
    // sRGB ICC profile), so colour-managed programs need not guess.
    bool srgb = false;

    bool HasResolution() const { return xDpi > 0 && yDpi > 0; }
    bool IsEmpty() const {
        return !digitized.isValid() && software.isEmpty() && description.isEmpty() &&
               !HasResolution() && !srgb;
    }
};

// A date as EXIF and TIFF write it, "YYYY:MM:DD HH:MM:SS", in the time zone
// the value carries (no zone is written).
QByteArray MetadataDateTime(const QDateTime& time);

// The EXIF version the files declare ("0230": EXIF 2.3).
inline constexpr char kExifVersion[4] = {'0', '2', '3', '0'};
// The Flashpix version (1.0) EXIF asks every file to name.
inline constexpr char kFlashpixVersion[4] = {'0', '1', '0', '0'};
// EXIF ColorSpace: 1 = sRGB, 0xFFFF = uncalibrated.
inline constexpr std::uint16_t kExifColorSpaceSrgb = 1;
inline constexpr std::uint16_t kExifColorSpaceUncalibrated = 0xFFFF;

// The ICC profile of sRGB as Qt builds it (a few hundred bytes); the same
// bytes on every call.
const QByteArray& SrgbIccProfile();

// The payload of a JPEG APP1 marker with the metadata as EXIF ("Exif\0\0",
// then a little-endian TIFF structure) for a picture of `pixels`: IFD0 holds
// the description, resolution (inch), software, date and the YCbCr
// positioning, the EXIF IFD the versions, the date digitised, the component
// order, the colour space and the pixel dimensions, so that validators find
// every tag a JPEG's EXIF must carry. Empty when there is nothing to record
// or it cannot be built.
QByteArray ExifApp1Payload(const ImageMetadata& metadata, QSize pixels);
