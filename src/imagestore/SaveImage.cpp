#include "imagestore/SaveImage.h"

#include "imagestore/RenderImage.h"
#include "platform/FileSystem.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/JpegRows.h"
#include "platform/imaging/Scaling.h"

#include <QImage>

QSize OutputSizeFor(int filmSize, int resolution) {
    if (filmSize < 0 || filmSize > 1 || resolution < 0 || resolution > 1)
        return {};
    return OutputSizeTable[filmSize][resolution];
}

int CropOffset(int c, int e, int w, int h) {
    if (c == e || w <= 0)
        return 0;
    return static_cast<int>((e - static_cast<std::int64_t>(c) * h / w) / 2);
}

int FindEncoderClsid(const QString& mimeType, CLSID* clsid) {
    const auto& encoders = ImageEncoders();
    for (std::size_t i = 0; i < encoders.size(); ++i) {
        // QString comparison is exact and case-sensitive.
        if (encoders[i].MimeType == mimeType) {
            if (clsid)
                *clsid = encoders[i].Clsid;
            return static_cast<int>(i);
        }
    }
    return -1;
}

HRESULT SaveImageFile(const std::uint8_t* bytes, int byteCount, int width, int height,
                      const QString& fileName, int outputWidth, int outputHeight, int mirrored,
                      int rotation, int format) {
    if ((format != kSaveJpg && format != kSaveTiff) || outputWidth <= 0 || outputHeight <= 0 ||
        fileName.isEmpty())
        return E_INVALIDARG;
    CLSID encoder{};
    if (FindEncoderClsid(format == kSaveJpg ? QStringLiteral("image/jpeg")
                                            : QStringLiteral("image/tiff"),
                         &encoder) < 0)
        return E_FAIL;

    const QSize output =
        (rotation & 1) ? QSize(outputHeight, outputWidth) : QSize(outputWidth, outputHeight);

    // A still that cannot be decoded draws nothing: the file is black.
    const QImage decoded =
        bytes && byteCount > 0 ? DecodeImage(bytes, static_cast<std::size_t>(byteCount)) : QImage();
    const QSize oriented = OrientedSize(width, height, rotation);
    QImage picture;
    QRectF source;
    if (!decoded.isNull() && oriented.width() > 0 && oriented.height() > 0) {
        picture = RotateFlip(decoded, OrientationType(mirrored, rotation));
        const int c = oriented.width(), e = oriented.height();
        const int off = CropOffset(c, e, output.width(), output.height());
        // The crop is in the record's picture size; the decoded picture is
        // stretched onto that size.
        const double sx = static_cast<double>(picture.width()) / c;
        const double sy = static_cast<double>(picture.height()) / e;
        source = QRectF(0, off * sy, c * sx, (e - 2.0 * off) * sy);
    }
    BilinearScaler scaler(picture, source, output);
    const bool covered = !picture.isNull() && scaler.CoversTarget();
    // Black first where the picture leaves bands (or is missing).
    auto draw = [&](QImage* target, int firstRow) {
        if (!covered)
            target->fill(Qt::black);
        scaler.Draw(target, QPoint(0, -firstRow));
    };

    if (format == kSaveJpg) {
        // The JPEG encoder found above, fed band by band: the output never
        // exists whole.
        return WriteFileReplacing(fileName, [&](int fd) {
            return WriteJpegBands(fd, output.width(), output.height(), 100, JpegChroma::Full444,
                                  [&](int firstRow, QImage& band) { draw(&band, firstRow); });
        });
    }
    QImage bitmap(output, QImage::Format_RGB32);
    if (bitmap.isNull())
        return E_OUTOFMEMORY;
    draw(&bitmap, 0);
    return SaveImageToFile(bitmap, fileName, encoder, 100);
}

QString SaveFileName(const QString& folder, const QDateTime& time, int position, int format) {
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d_%02d.", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second(), position)
        .prepend(folder + QLatin1Char('/'))
        .append(format == kSaveTiff ? QStringLiteral("tif") : QStringLiteral("jpg"));
}
