/*
 * Builds pictures for the image store tests and reads written files back through TurboJPEG and
 * libtiff directly rather than through Qt's image readers. QuadrantPicture and NoisePicture make
 * source stills, and Png turns a picture into bytes. ReadJpeg and ReadTiff return a file's size
 * and format fields, and they leave the picture null when decoding fails, so a test can tell a bad
 * header from bad pixel data. ChannelDifference then compares decoded pixels with the originals.
 */
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <tiffio.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// Stills for the image store tests, and readers that check written files
// with the libraries directly.

inline const std::uint8_t* Bytes(const QByteArray& a) {
    // The pointer is valid only while the QByteArray lives and is not modified.
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// Four flat quadrants: red, green / blue, white (top row / bottom row).
inline QImage QuadrantPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, QColor(220, 30, 30));
    // The right and bottom quadrants take w - w / 2 and h - h / 2 so that odd sizes are fully
    // covered; with w = 5 the left half is 2 pixels wide and the right half is 3.
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(30, 200, 30));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(30, 30, 220));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(240, 240, 240));
    return image;
}

// Every pixel different from its neighbours, so a row or column out of
// place shows.
inline QImage NoisePicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Mixes x and y through two multiplications, so that neighbouring pixels differ in
            // every direction.
            std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^
                              static_cast<std::uint32_t>(y) * 2246822519u;
            v ^= v >> 13;
            v *= 3266489917u;
            // Only the low 24 bits become the colour, and alpha is forced opaque.
            line[x] = 0xFF000000u | (v & 0x00FFFFFFu);
        }
    }
    return image;
}

inline QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The return value of save is not checked, so a failed encode shows up only as empty or short
    // bytes.
    image.save(&buffer, "PNG", 100);
    return bytes;
}

struct JpegFile {
    // A subsampling of -1, zero sizes and a null picture all mean the header could not be read.
    int width = 0, height = 0, subsampling = -1;
    QImage picture;
};

// Decoded straight with TurboJPEG.
inline JpegFile ReadJpeg(const QByteArray& bytes) {
    JpegFile file;
    // The handle is destroyed at the end on every path, including a failed header.
    tjhandle h = tjInitDecompress();
    int colorspace = 0;
    const auto size = static_cast<unsigned long>(bytes.size());
    auto* data = const_cast<unsigned char*>(Bytes(bytes));
    if (tjDecompressHeader3(h, data, size, &file.width, &file.height, &file.subsampling,
                            &colorspace) == 0) {
        QImage image(file.width, file.height, QImage::Format_RGB32);
        // The pitch is the image's bytesPerLine, so rows land straight in the QImage; on a
        // little-endian host TJPF_BGRX has the same byte order as Format_RGB32.
        if (tjDecompress2(h, data, size, image.bits(), file.width,
                          static_cast<int>(image.bytesPerLine()), file.height, TJPF_BGRX, 0) == 0)
            file.picture = image;
    }
    tjDestroy(h);
    return file;
}

struct TiffFile {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
    QImage picture;
};

// Read straight with libtiff, scanline by scanline.
inline TiffFile ReadTiff(const QString& path) {
    TiffFile file;
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tiff)
        return file;
    // A tag missing from the file leaves its field at the default of zero, which the check below
    // rejects.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &file.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &file.height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &file.bitsPerSample);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &file.samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &file.photometric);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &file.compression);
    // Only 8-bit, three-sample files are decoded, and their samples are read as interleaved RGB;
    // any other layout returns its fields with a null picture.
    if (file.bitsPerSample == 8 && file.samplesPerPixel == 3 && file.width > 0) {
        QImage image(static_cast<int>(file.width), static_cast<int>(file.height),
                     QImage::Format_RGB32);
        std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        bool ok = true;
        for (std::uint32_t y = 0; ok && y < file.height; ++y) {
            // The first scanline that fails ends the loop and leaves the picture null.
            ok = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
            for (std::uint32_t x = 0; ok && x < file.width; ++x)
                line[x] = qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        }
        if (ok)
            file.picture = image;
    }
    TIFFClose(tiff);
    return file;
}

// The largest absolute difference over red, green and blue, ignoring alpha; for example,
// (10,20,30) against (12,15,30) gives 5.
inline int ChannelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}
