#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio> // jpeglib.h needs FILE
#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <exception>

// What a saved file says about itself, read straight with the libraries:
// Exiv2 for the EXIF of either format, libjpeg's header reader for JPEG,
// libtiff for TIFF.
struct SavedMetadata {
    bool read = false;
    QString digitized; // EXIF DateTimeDigitized
    QString dateTime;  // EXIF / TIFF DateTime
    QString software;
    QString description;
    double xDpi = 0, yDpi = 0;
    int unit = 0; // ResolutionUnit: 2 = inch
    // The Exif IFD: versions as their four characters, ColorSpace (1 =
    // sRGB), ComponentsConfiguration as Exiv2 prints it ("1 2 3 0" = Y Cb Cr
    // -), the pixel dimensions; and IFD0's YCbCrPositioning (1 = centred).
    QString exifVersion, flashpixVersion, components;
    int colorSpace = 0;
    int pixelX = 0, pixelY = 0;
    int ycbcrPositioning = 0;
    QByteArray icc; // the embedded ICC profile
    // The JFIF header (JPEG only): density unit 1 = dots per inch.
    int jfifUnit = -1, jfifX = 0, jfifY = 0;
    // How the TIFF's pixels are stored (TIFF only).
    int compression = 0, predictor = 0;
    std::uint32_t rowsPerStrip = 0, strips = 0, width = 0;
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
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF); // ICC profile chunks
    jpeg_read_header(&info, TRUE);
    if (info.saw_JFIF_marker) {
        out->jfifUnit = info.density_unit;
        out->jfifX = info.X_density;
        out->jfifY = info.Y_density;
    }
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(&info, &icc, &iccSize) && icc) {
        out->icc = QByteArray(reinterpret_cast<const char*>(icc), static_cast<qsizetype>(iccSize));
        std::free(icc);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

// The EXIF fields through Exiv2, from a JPEG's APP1 or a TIFF's IFDs; the
// ICC profile too unless `keepIcc`.
inline bool ReadExif(Exiv2::Image& image, SavedMetadata* m, bool keepIcc) {
    try {
        image.readMetadata();
        const Exiv2::ExifData& exif = image.exifData();
        auto find = [&](const char* key) { return exif.findKey(Exiv2::ExifKey(key)); };
        auto text = [&](const char* key) {
            const auto it = find(key);
            return it == exif.end() ? QString() : QString::fromStdString(it->toString());
        };
        auto number = [&](const char* key) {
            const auto it = find(key);
            return it == exif.end() ? 0.0 : static_cast<double>(it->toFloat());
        };
        // Undefined bytes that hold characters ("0230").
        auto characters = [&](const char* key) {
            const auto it = find(key);
            QString result;
            for (long i = 0; it != exif.end() && i < it->count(); ++i)
                result += QChar(static_cast<char16_t>(it->toLong(i)));
            return result;
        };
        m->digitized = text("Exif.Photo.DateTimeDigitized");
        m->dateTime = text("Exif.Image.DateTime");
        m->software = text("Exif.Image.Software");
        m->description = text("Exif.Image.ImageDescription");
        m->xDpi = number("Exif.Image.XResolution");
        m->yDpi = number("Exif.Image.YResolution");
        m->unit = static_cast<int>(number("Exif.Image.ResolutionUnit"));
        m->exifVersion = characters("Exif.Photo.ExifVersion");
        m->flashpixVersion = characters("Exif.Photo.FlashpixVersion");
        m->components = text("Exif.Photo.ComponentsConfiguration");
        m->colorSpace = static_cast<int>(number("Exif.Photo.ColorSpace"));
        m->pixelX = static_cast<int>(number("Exif.Photo.PixelXDimension"));
        m->pixelY = static_cast<int>(number("Exif.Photo.PixelYDimension"));
        m->ycbcrPositioning = static_cast<int>(number("Exif.Image.YCbCrPositioning"));
        if (!keepIcc && image.iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image.iccProfile();
            m->icc = QByteArray(reinterpret_cast<const char*>(icc->pData_),
                                static_cast<qsizetype>(icc->size_));
        }
        m->read = true;
    } catch (const std::exception&) {
    }
    return m->read;
}
} // namespace saved_metadata

// What Exiv2 reads from a saved file of either format.
inline SavedMetadata ReadExifMetadata(const QString& path) {
    SavedMetadata m;
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        saved_metadata::ReadExif(*image, &m, false);
    } catch (const std::exception&) {
    }
    return m;
}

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
        // The ICC profile as libjpeg reassembles it from its APP2 chunks.
        saved_metadata::ReadExif(*image, &m, true);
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
    std::uint16_t unit = 0, compression = 0, predictor = 0;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1)
        m.xDpi = x;
    if (TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1)
        m.yDpi = y;
    if (TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) == 1)
        m.unit = unit;
    if (TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression) == 1)
        m.compression = compression;
    if (TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor) == 1)
        m.predictor = predictor;
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &m.rowsPerStrip);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &m.width);
    m.strips = TIFFNumberOfStrips(tiff);
    std::uint32_t iccSize = 0;
    const void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc)
        m.icc = QByteArray(static_cast<const char*>(icc), static_cast<qsizetype>(iccSize));
    // The Exif IFD last: reading it replaces the current directory.
    toff_t exifOffset = 0;
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exifOffset) == 1 &&
        TIFFReadEXIFDirectory(tiff, exifOffset) == 1) {
        m.digitized = text(EXIFTAG_DATETIMEDIGITIZED);
        std::uint16_t space = 0;
        if (TIFFGetField(tiff, EXIFTAG_COLORSPACE, &space) == 1)
            m.colorSpace = space;
        auto version = [&](ttag_t tag) {
            const char* bytes = nullptr;
            return TIFFGetField(tiff, tag, &bytes) == 1 && bytes ? QString::fromLatin1(bytes, 4)
                                                                 : QString();
        };
        m.exifVersion = version(EXIFTAG_EXIFVERSION);
        m.flashpixVersion = version(EXIFTAG_FLASHPIXVERSION);
    }
    m.read = true;
    TIFFClose(tiff);
    return m;
}
