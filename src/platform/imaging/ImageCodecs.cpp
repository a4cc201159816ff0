/*
 * Decodes encoded bytes into RGB32 pictures, turns and mirrors them, and writes them as JPEG or
 * TIFF files. A JPEG goes first to the TurboJPEG path; any other format, or a JPEG that path
 * cannot read, goes through QImageReader over a buffer that wraps the caller's bytes without
 * copying them. The pixel limit is checked before decoding where a header tells the size, and
 * again on the decoded result. Saving accepts only the two class ids that ImageEncoders lists, and
 * runs the band encoder inside WriteFileReplacing.
 */
#include "platform/imaging/ImageCodecs.h"

#include "platform/FileSystem.h"
#include "platform/Logging.h"

#include "platform/imaging/Jpeg.h"
#include "platform/imaging/JpegRows.h"
#include "platform/imaging/Tiff.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {
constexpr CLSID kJpegEncoder = {
    0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
constexpr CLSID kTiffEncoder = {
    0x557CF405, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Needs three bytes: the start-of-image marker FF D8, then the FF that opens the next marker.
bool IsJpeg(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}
} // namespace

QImage DecodeImage(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0)
        return {};
    if (IsJpeg(data, size)) {
        // A JPEG refused for its size is not handed to the other decoders.
        int w = 0, h = 0;
        // When the size cannot be read, decoding is still tried; DecodeJpeg checks the limit
        // itself.
        if (ReadJpegSize(data, size, &w, &h) && !WithinDecodeLimit(w, h))
            return {};
        QImage image = DecodeJpeg(data, size);
        // A null result falls through to QImageReader, so a stream that only looks like a JPEG is
        // still tried as other formats.
        if (!image.isNull())
            return image;
    }
    // Larger inputs are refused before being wrapped in a QByteArray.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    // fromRawData does not copy, so `data` must stay valid while `bytes`, `buffer` and `reader`
    // live, which is only within this function.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                               static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // The header's size is checked before anything is decoded; the
    // allocation limit catches decoders that cannot tell it first (an RGB32
    // picture at the pixel limit just fits).
    reader.setAllocationLimit(static_cast<int>((kMaxDecodedPixels * 4 + (1 << 20) - 1) >> 20));
    // An invalid size means the format could not tell it without decoding, and only the allocation
    // limit and the check after reading apply.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !WithinDecodeLimit(claimed.width(), claimed.height())) {
        qCDebug(lcImaging) << "picture of" << claimed << "not decoded: above the pixel limit";
        return {};
    }
    QImage image;
    if (!reader.read(&image) || image.isNull() ||
        !WithinDecodeLimit(image.width(), image.height()))
        return {};
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage RotateFlip(const QImage& image, RotateFlipType type) {
    if (image.isNull())
        return image;
    // The low two bits are the quarter turns and bit 4 is the flip: Rotate270FlipX (7) gives three
    // turns, then a mirror.
    const int turns = static_cast<int>(type) & 3;
    const bool flip = (static_cast<int>(type) & 4) != 0;
    QImage result = image;
    if (turns)
        result = result.transformed(QTransform().rotate(90.0 * turns));
    if (flip)
        result = result.mirrored(true, false);
    // The output is RGB32 whatever format the input or the transforms left.
    return result.format() == QImage::Format_RGB32 ? result
                                                   : result.convertToFormat(QImage::Format_RGB32);
}

const std::vector<ImageCodecInfo>& ImageEncoders() {
    static const std::vector<ImageCodecInfo> encoders = {
        {kJpegEncoder, QStringLiteral("Built-in JPEG Codec"), QStringLiteral("JPEG"),
         QStringLiteral("*.JPG;*.JPEG;*.JPE;*.JFIF"), QStringLiteral("image/jpeg")},
        {kTiffEncoder, QStringLiteral("Built-in TIFF Codec"), QStringLiteral("TIFF"),
         QStringLiteral("*.TIF;*.TIFF"), QStringLiteral("image/tiff")},
    };
    return encoders;
}

HRESULT SaveImageToFile(const QImage& image, const QString& path, const CLSID& encoder,
                        std::optional<int> quality, JpegChroma chroma,
                        const ImageMetadata& metadata) {
    if (image.isNull() || path.isEmpty())
        return E_INVALIDARG;
    // The encoder is chosen by comparing class ids, so any id other than these two is
    // E_INVALIDARG.
    const bool jpeg = encoder == kJpegEncoder;
    if (!jpeg && encoder != kTiffEncoder)
        return E_INVALIDARG;
    // Encoded straight into the file, the headers with the metadata first.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The encoder asks for a band starting at `firstRow`. Rows are clamped so that the last,
    // shorter band stops at the picture's end: with a height of 1000, bands of 64 and a first row
    // of 960, 40 rows are copied. Each row copies the picture's full RGB32 line.
    auto copyRows = [&](int firstRow, QImage& band) {
        const int rows = std::min(band.height(), rgb.height() - firstRow);
        for (int y = 0; y < rows; ++y)
            std::memcpy(band.scanLine(y), rgb.constScanLine(firstRow + y),
                        static_cast<std::size_t>(rgb.bytesPerLine()));
    };
    int encoderFailed = 0;
    const HRESULT hr = WriteFileReplacing(path, [&](int fd) {
        const int error =
            jpeg ? WriteJpegBands(fd, rgb.width(), rgb.height(), quality.value_or(90), chroma,
                                  copyRows, metadata)
                 : WriteTiffBands(fd, rgb.width(), rgb.height(), copyRows, metadata);
        // EINVAL and ENOMEM count as encoder failures and become E_FAIL. Any other error passes
        // through as the HRESULT that WriteFileReplacing makes of it.
        encoderFailed = error == EINVAL || error == ENOMEM;
        return error;
    });
    return encoderFailed ? E_FAIL : hr;
}
