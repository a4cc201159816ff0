#include "platform/imaging/ImageMetadata.h"

#include "platform/Logging.h"

#include <exiv2/exif.hpp>
#include <exiv2/value.hpp>

#include <QColorSpace>

#include <cmath>
#include <exception>
#include <mutex>
#include <numeric>

namespace {
// A JPEG marker segment holds at most 65535 bytes, its length field included.
constexpr qsizetype kMaxApp1Payload = 65533;

Exiv2::URational Rational(double value) {
    // Thousandths are finer than any reader shows a resolution.
    const auto thousandths = static_cast<std::uint32_t>(std::llround(value * 1000.0));
    const std::uint32_t divisor = std::gcd(thousandths, 1000u);
    return {thousandths / divisor, 1000u / divisor};
}

void SetAscii(Exiv2::ExifData& exif, const char* key, const QByteArray& text) {
    exif[key] = std::string(text.constData(), static_cast<std::size_t>(text.size()));
}

void SetUndefined(Exiv2::ExifData& exif, const char* key, const char (&bytes)[4]) {
    exif[key] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>(bytes), sizeof bytes);
}
} // namespace

const QByteArray& SrgbIccProfile() {
    static const QByteArray profile = QColorSpace(QColorSpace::SRgb).iccProfile();
    return profile;
}

QByteArray MetadataDateTime(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1();
}

QByteArray ExifApp1Payload(const ImageMetadata& metadata, QSize pixels) {
    if (metadata.IsEmpty() || pixels.isEmpty())
        return {};
    // Exiv2 0.27 does not promise that encoding is safe on several threads at
    // once, and files are saved in parallel; the block is small.
    static std::mutex exiv2;
    std::lock_guard lock(exiv2);
    try {
        Exiv2::ExifData exif;
        if (!metadata.description.isEmpty())
            SetAscii(exif, "Exif.Image.ImageDescription", metadata.description.toUtf8());
        if (metadata.HasResolution()) {
            exif["Exif.Image.XResolution"] = Rational(metadata.xDpi);
            exif["Exif.Image.YResolution"] = Rational(metadata.yDpi);
            exif["Exif.Image.ResolutionUnit"] = std::uint16_t{2}; // inch
        }
        if (!metadata.software.isEmpty())
            SetAscii(exif, "Exif.Image.Software", metadata.software.toUtf8());
        if (metadata.digitized.isValid()) {
            const QByteArray date = MetadataDateTime(metadata.digitized);
            SetAscii(exif, "Exif.Image.DateTime", date);
            SetAscii(exif, "Exif.Photo.DateTimeDigitized", date);
        }
        // Chroma samples sit centred between the luma samples, as in JFIF.
        exif["Exif.Image.YCbCrPositioning"] = std::uint16_t{1};
        SetUndefined(exif, "Exif.Photo.ExifVersion", kExifVersion);
        SetUndefined(exif, "Exif.Photo.FlashpixVersion", kFlashpixVersion);
        // Y, Cb, Cr, then nothing: the order of a YCbCr JPEG's components.
        const char components[4] = {1, 2, 3, 0};
        SetUndefined(exif, "Exif.Photo.ComponentsConfiguration", components);
        exif["Exif.Photo.ColorSpace"] =
            metadata.srgb ? kExifColorSpaceSrgb : kExifColorSpaceUncalibrated;
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(pixels.width());
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(pixels.height());
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        QByteArray payload("Exif\0\0", 6);
        payload.append(reinterpret_cast<const char*>(blob.data()),
                       static_cast<qsizetype>(blob.size()));
        if (blob.empty() || payload.size() > kMaxApp1Payload)
            return {};
        return payload;
    } catch (const std::exception& error) {
        qCDebug(lcImaging) << "EXIF block not built:" << error.what();
        return {};
    }
}
