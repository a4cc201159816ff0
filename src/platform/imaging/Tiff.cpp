#include "platform/imaging/Tiff.h"

#include "platform/FileSystem.h"
#include "platform/imaging/Jpeg.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {
// libtiff reports through global handlers; keep them quiet (failures are
// reported through the results).
void Silence() {
    static const bool done = [] {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        return true;
    }();
    (void)done;
}

// Strips of about this many bytes before compression: each is compressed on
// its own, so a strip of one row gives LZW too little to find repeats in,
// and a reader needs far fewer offsets.
constexpr std::int64_t kStripBytes = 64 * 1024;
// A band is drawn in one call and holds whole strips, at least this many rows.
constexpr int kMinBandRows = 32;
// Classic TIFF addresses 4 GB; far more than any picture saved here.
constexpr std::int64_t kMaxPixelBytes = std::int64_t{1} << 31;

// The file libtiff writes into: an open descriptor, with the errno of the
// first failed write kept for the caller.
struct DescriptorFile {
    int fd = -1;
    int error = 0;
};

DescriptorFile* FileOf(thandle_t handle) {
    return static_cast<DescriptorFile*>(handle);
}

tmsize_t ReadDescriptor(thandle_t handle, void* buffer, tmsize_t size) {
    return static_cast<tmsize_t>(::read(FileOf(handle)->fd, buffer, static_cast<size_t>(size)));
}

tmsize_t WriteDescriptor(thandle_t handle, void* buffer, tmsize_t size) {
    DescriptorFile* file = FileOf(handle);
    if (size < 0 || !WriteAll(file->fd, static_cast<const char*>(buffer), size)) {
        if (file->error == 0)
            file->error = size < 0 ? EINVAL : errno;
        return -1;
    }
    return size;
}

toff_t SeekDescriptor(thandle_t handle, toff_t offset, int whence) {
    const off_t position =
        ::lseek(FileOf(handle)->fd, static_cast<off_t>(offset), whence);
    return position < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position);
}

int CloseDescriptor(thandle_t) {
    return 0; // the caller owns the descriptor
}

toff_t SizeOfDescriptor(thandle_t handle) {
    struct stat info {};
    return ::fstat(FileOf(handle)->fd, &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

int MapDescriptor(thandle_t, void**, toff_t*) {
    return 0; // not mapped; libtiff reads through ReadDescriptor
}

void UnmapDescriptor(thandle_t, void*, toff_t) {}

// The Exif IFD goes out first, right after the header, so the main IFD can
// point at it when it is written at the end: nothing is written twice.
// The pixel dimensions stay out: EXIF keeps them for compressed pictures, a
// TIFF has its ImageWidth and ImageLength.
bool WriteExifDirectory(TIFF* tiff, const ImageMetadata& metadata, toff_t* offset) {
    if (TIFFCreateEXIFDirectory(tiff) != 0)
        return false;
    bool ok = TIFFSetField(tiff, EXIFTAG_EXIFVERSION, kExifVersion) == 1 &&
              TIFFSetField(tiff, EXIFTAG_FLASHPIXVERSION, kFlashpixVersion) == 1 &&
              TIFFSetField(tiff, EXIFTAG_COLORSPACE,
                           metadata.srgb ? kExifColorSpaceSrgb : kExifColorSpaceUncalibrated) == 1;
    if (ok && metadata.digitized.isValid())
        ok = TIFFSetField(tiff, EXIFTAG_DATETIMEDIGITIZED,
                          MetadataDateTime(metadata.digitized).constData()) == 1;
    std::uint64_t written = 0;
    ok = ok && TIFFWriteCustomDirectory(tiff, &written) == 1;
    *offset = written;
    // Back to an empty image directory; the Exif fields are freed first.
    TIFFFreeDirectory(tiff);
    TIFFCreateDirectory(tiff);
    return ok;
}

bool SetMetadata(TIFF* tiff, const ImageMetadata& metadata, toff_t exifOffset) {
    bool ok = true;
    auto set = [&ok](int result) { ok = ok && result == 1; };
    if (!metadata.description.isEmpty())
        set(TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION,
                         metadata.description.toUtf8().constData()));
    if (metadata.HasResolution()) {
        set(TIFFSetField(tiff, TIFFTAG_XRESOLUTION, metadata.xDpi));
        set(TIFFSetField(tiff, TIFFTAG_YRESOLUTION, metadata.yDpi));
        set(TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH));
    }
    if (!metadata.software.isEmpty())
        set(TIFFSetField(tiff, TIFFTAG_SOFTWARE, metadata.software.toUtf8().constData()));
    if (metadata.digitized.isValid())
        set(TIFFSetField(tiff, TIFFTAG_DATETIME,
                         MetadataDateTime(metadata.digitized).constData()));
    if (metadata.srgb) {
        const QByteArray& profile = SrgbIccProfile();
        set(TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                         profile.constData()));
    }
    if (exifOffset != 0)
        set(TIFFSetField(tiff, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(exifOffset)));
    return ok;
}

// QImage RGB32 rows to the file's R, G, B bytes.
void PackRgb(const QImage& band, int firstBandRow, int rows, unsigned char* out) {
    const int width = band.width();
    for (int y = 0; y < rows; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(band.constScanLine(firstBandRow + y));
        for (int x = 0; x < width; ++x) {
            *out++ = static_cast<unsigned char>(qRed(line[x]));
            *out++ = static_cast<unsigned char>(qGreen(line[x]));
            *out++ = static_cast<unsigned char>(qBlue(line[x]));
        }
    }
}

// The libtiff part: every failure is a result, nothing jumps.
bool WriteTiff(TIFF* tiff, int width, int height, const TiffBandProducer& produce,
               const ImageMetadata& metadata) {
    toff_t exifOffset = 0;
    if (!metadata.IsEmpty() && !WriteExifDirectory(tiff, metadata, &exifOffset))
        return false;
    const std::int64_t rowBytes = std::int64_t{width} * 3;
    const int rowsPerStrip =
        static_cast<int>(std::clamp<std::int64_t>(kStripBytes / rowBytes, 1, height));
    bool ok = true;
    auto set = [&ok](int result) { ok = ok && result == 1; };
    set(TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)));
    set(TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)));
    set(TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3));
    set(TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8));
    set(TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT));
    set(TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
    set(TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB));
    // LZW of each byte's difference from the same colour one pixel to the
    // left: smooth film turns into small numbers that compress well. LZW, not
    // Deflate: EXIF readers and validators accept only the TIFF 6.0 schemes,
    // and libtiff's LZW is the faster of the two here.
    set(TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW));
    set(TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL));
    set(TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip)));
    ok = ok && SetMetadata(tiff, metadata, exifOffset);
    if (!ok)
        return false;

    const int bandRows = rowsPerStrip * ((kMinBandRows + rowsPerStrip - 1) / rowsPerStrip);
    QImage band(width, std::min(bandRows, height), QImage::Format_RGB32);
    std::vector<unsigned char> strip;
    if (band.isNull())
        return false;
    strip.resize(static_cast<std::size_t>(rowBytes * rowsPerStrip));
    std::uint32_t stripIndex = 0;
    for (int first = 0; first < height; first += band.height()) {
        produce(first, band);
        const int bandEnd = std::min(band.height(), height - first);
        for (int row = 0; row < bandEnd; row += rowsPerStrip) {
            const int rows = std::min(rowsPerStrip, bandEnd - row);
            PackRgb(band, row, rows, strip.data());
            // The predictor works in place on the bytes handed over.
            if (TIFFWriteEncodedStrip(tiff, stripIndex++, strip.data(),
                                      static_cast<tmsize_t>(rowBytes * rows)) < 0)
                return false;
        }
    }
    // The directory goes out here; TIFFClose would not say whether that
    // worked.
    return TIFFFlush(tiff) == 1;
}
} // namespace

int WriteTiffBands(int fd, int width, int height, const TiffBandProducer& produce,
                   const ImageMetadata& metadata) {
    Silence();
    if (width <= 0 || height <= 0 || !produce ||
        std::int64_t{width} * height * 3 > kMaxPixelBytes)
        return EINVAL;
    DescriptorFile file;
    file.fd = fd;
    TIFF* tiff = TIFFClientOpen("file", "w", &file, ReadDescriptor, WriteDescriptor,
                                SeekDescriptor, CloseDescriptor, SizeOfDescriptor, MapDescriptor,
                                UnmapDescriptor);
    if (!tiff)
        return file.error != 0 ? file.error : ENOMEM;
    const bool ok = WriteTiff(tiff, width, height, produce, metadata);
    TIFFClose(tiff);
    if (ok && file.error == 0)
        return 0;
    return file.error != 0 ? file.error : ENOMEM;
}

QImage LoadTiff(const QString& path) {
    Silence();
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return {};
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    QImage result;
    if (width > 0 && height > 0 && width < 65536 && height < 65536 &&
        WithinDecodeLimit(static_cast<int>(width), static_cast<int>(height))) {
        std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
        if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            result =
                QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
            for (std::uint32_t y = 0; y < height; ++y) {
                auto* line = reinterpret_cast<QRgb*>(result.scanLine(static_cast<int>(y)));
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint32_t p = raster[static_cast<std::size_t>(y) * width + x];
                    line[x] = qRgb(TIFFGetR(p), TIFFGetG(p), TIFFGetB(p));
                }
            }
        }
    }
    TIFFClose(tiff);
    return result;
}
