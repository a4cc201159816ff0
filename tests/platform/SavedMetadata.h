#pragma once

#include <QFile>
#include <QString>

#include <cstdio> // jpeglib.h needs FILE
#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>
#include <exception>

// What a saved file says about itself, read straight with the libraries:
// Exiv2 and libjpeg's header reader for JPEG, libtiff for TIFF.
struct SavedMetadata {
    bool read = false;
    QString digitized; // EXIF DateTimeDigitized (JPEG only)
    QString dateTime;  // EXIF / TIFF DateTime
    QString software;
    QString description;
    double xDpi = 0, yDpi = 0;
    int unit = 0; // ResolutionUnit: 2 = inch
    // The JFIF header (JPEG only): density unit 1 = dots per inch.
    int jfifUnit = -1, jfifX = 0, jfifY = 0;
};

namespace saved_metadata {
struct JumpError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};
[[noreturn]] inline void Jump(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JumpError*>(info->err)->jump, 1);
}
// Plain data only in this frame: the error jump skips no destructor.
inline bool ReadJfif(const unsigned char* data, unsigned long size, SavedMetadata* out) {
    jpeg_decompress_struct info{};
    JumpError error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = Jump;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    if (info.saw_JFIF_marker) {
        out->jfifUnit = info.density_unit;
        out->jfifX = info.X_density;
        out->jfifY = info.Y_density;
    }
    jpeg_destroy_decompress(&info);
    return true;
}
} // namespace saved_metadata

inline SavedMetadata ReadJpegMetadata(const QString& path) {
    SavedMetadata m;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return m;
    const QByteArray bytes = file.readAll();
    if (!saved_metadata::ReadJfif(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  static_cast<unsigned long>(bytes.size()), &m))
        return m;
    try {
        auto image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
            static_cast<long>(bytes.size()));
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto text = [&](const char* key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? QString() : QString::fromStdString(it->toString());
        };
        auto number = [&](const char* key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? 0.0 : static_cast<double>(it->toFloat());
        };
        m.digitized = text("Exif.Photo.DateTimeDigitized");
        m.dateTime = text("Exif.Image.DateTime");
        m.software = text("Exif.Image.Software");
        m.description = text("Exif.Image.ImageDescription");
        m.xDpi = number("Exif.Image.XResolution");
        m.yDpi = number("Exif.Image.YResolution");
        m.unit = static_cast<int>(number("Exif.Image.ResolutionUnit"));
        m.read = true;
    } catch (const std::exception&) {
    }
    return m;
}

inline SavedMetadata ReadTiffMetadata(const QString& path) {
    SavedMetadata m;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return m;
    auto text = [&](ttag_t tag) {
        const char* value = nullptr;
        return TIFFGetField(tiff, tag, &value) == 1 && value ? QString::fromUtf8(value)
                                                             : QString();
    };
    m.dateTime = text(TIFFTAG_DATETIME);
    m.software = text(TIFFTAG_SOFTWARE);
    m.description = text(TIFFTAG_IMAGEDESCRIPTION);
    float x = 0, y = 0;
    std::uint16_t unit = 0;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1)
        m.xDpi = x;
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1)
        m.yDpi = y;
    if (TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) == 1)
        m.unit = unit;
    m.read = true;
    TIFFClose(tiff);
    return m;
}
