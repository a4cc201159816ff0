/*
 * Writes one still as a JPEG or TIFF file at a fixed output size. SaveImageFile decodes the still,
 * mirrors and turns it, and crops rows equally from top and bottom so the aspect matches the
 * output. A bilinear scaler then produces the output band by band for the band writer. The
 * metadata records the digitised time, the program, a film description from StillDescription and
 * the resolution FrameDpi derives from the film frame, and SaveFileName gives the file its
 * time-stamped name.
 */
#include "imagestore/SaveImage.h"

#include "imagestore/RenderImage.h"
#include "platform/FileSystem.h"
#include "platform/ProgramInfo.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/JpegRows.h"
#include "platform/imaging/Scaling.h"
#include "platform/imaging/Tiff.h"

#include <QImage>
#include <QStringList>

QSize OutputSizeFor(int filmSize, int resolution) {
    // Only film sizes and resolutions of 0 or 1 index the table; any other value gives an empty
    // size.
    if (filmSize < 0 || filmSize > 1 || resolution < 0 || resolution > 1)
        return {};
    return OutputSizeTable[filmSize][resolution];
}

QSizeF FilmFrameMillimetres(int filmSize) {
    switch (filmSize) {
    case 0:
        return {36.0, 24.0};
    case 1:
        return {28.0, 28.0};
    default:
        return {};
    }
}

QSizeF FrameDpi(int filmSize, int rotation, QSize output) {
    QSizeF frame = FilmFrameMillimetres(filmSize);
    if (frame.isEmpty() || output.isEmpty())
        return {0.0, 0.0};
    // Odd turns swap the frame's sides to match the output, which SaveImageFile swaps the same
    // way.
    if (rotation & 1)
        frame.transpose();
    constexpr double kMillimetresPerInch = 25.4;
    // For example, 135 film with a 3600 × 2400 output gives 3600 × 25.4 / 36 = 2540 and 2400 ×
    // 25.4 / 24 = 2540 dpi.
    return {output.width() * kMillimetresPerInch / frame.width(),
            output.height() * kMillimetresPerInch / frame.height()};
}

QString StillDescription(int filmSize, int filmType) {
    const QSizeF frame = FilmFrameMillimetres(filmSize);
    QStringList parts;
    if (!frame.isEmpty())
        parts << QStringLiteral("%1 film (%2 x %3 mm)")
                     .arg(filmSize == 0 ? 135 : 126)
                     .arg(frame.width())
                     .arg(frame.height());
    static const char* const kFilmTypes[] = {"Slide", "Negative", "Black & White"};
    if (filmType >= 0 && filmType < 3)
        parts << QString::fromLatin1(kFilmTypes[filmType]);
    // For example, film size 0 and type 1 give "Film scan: 135 film (36 x 24 mm), Negative"; an
    // unknown size and type give "Film scan".
    return parts.isEmpty() ? QStringLiteral("Film scan")
                           : QStringLiteral("Film scan: ") + parts.join(QStringLiteral(", "));
}

namespace {
ImageMetadata MetadataFor(const StillDetails& details, int rotation, QSize output) {
    ImageMetadata metadata;
    metadata.digitized = details.saved;
    metadata.software =
        QStringLiteral("%1 %2").arg(QLatin1String(kProgramName), QLatin1String(kProgramVersion));
    metadata.description = StillDescription(details.filmSize, details.filmType);
    const QSizeF dpi = FrameDpi(details.filmSize, rotation, output);
    metadata.xDpi = dpi.width();
    metadata.yDpi = dpi.height();
    // Stills come from the scanner as sRGB and are drawn without conversion.
    metadata.srgb = true;
    return metadata;
}
} // namespace

int CropOffset(int c, int e, int w, int h) {
    // A square picture, or a non-positive output width, gets no crop.
    if (c == e || w <= 0)
        return 0;
    // Returns the rows to cut from each of top and bottom so the c-wide picture keeps the output's
    // aspect. For example, c 4000, e 3000 and an output of 3600 × 2400 keep 4000 × 2400 / 3600 =
    // 2666 rows and cut (3000 − 2666)/2 = 167.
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
                      int rotation, int format, const StillDetails& details) {
    // outputWidth and outputHeight are the unturned size; they are swapped below for odd turns.
    if ((format != kSaveJpg && format != kSaveTiff) || outputWidth <= 0 || outputHeight <= 0 ||
        fileName.isEmpty())
        return E_INVALIDARG;
    CLSID encoder{};
    // Returns E_FAIL when no encoder of that MIME type is listed.
    if (FindEncoderClsid(format == kSaveJpg ? QStringLiteral("image/jpeg")
                                            : QStringLiteral("image/tiff"),
                         &encoder) < 0)
        return E_FAIL;

    const QSize output =
        (rotation & 1) ? QSize(outputHeight, outputWidth) : QSize(outputWidth, outputHeight);

    const ImageMetadata metadata = MetadataFor(details, rotation, output);

    // A still that cannot be decoded draws nothing: the file is black.
    const QImage decoded =
        bytes && byteCount > 0 ? DecodeImage(bytes, static_cast<std::size_t>(byteCount)) : QImage();
    const QSize oriented = OrientedSize(width, height, rotation);
    QImage picture;
    QRectF source;
    // Without a decoded picture or a positive size, the source stays empty and the picture null,
    // so the file is written all black.
    if (!decoded.isNull() && oriented.width() > 0 && oriented.height() > 0) {
        picture = RotateFlip(decoded, OrientationType(mirrored, rotation));
        const int c = oriented.width(), e = oriented.height();
        const int off = CropOffset(c, e, output.width(), output.height());
        // The crop is in the record's picture size; the decoded picture is
        // stretched onto that size.
        const double sx = static_cast<double>(picture.width()) / c;
        const double sy = static_cast<double>(picture.height()) / e;
        // For example, a decoded picture of the record's size, 4000 × 3000, with off 167 gives
        // source (0, 167, 4000, 2666).
        source = QRectF(0, off * sy, c * sx, (e - 2.0 * off) * sy);
    }
    BilinearScaler scaler(picture, source, output);
    // When the scaler fills the whole target, each band's black fill is skipped.
    const bool covered = !picture.isNull() && scaler.CoversTarget();
    // Black first where the picture leaves bands (or is missing).
    auto draw = [&](QImage* target, int firstRow) {
        if (!covered)
            target->fill(Qt::black);
        // Shifting by -firstRow maps the band's row 0 onto output row firstRow.
        scaler.Draw(target, QPoint(0, -firstRow));
    };

    // The encoder found above, fed band by band: the output never exists
    // whole.
    auto produce = [&](int firstRow, QImage& band) { draw(&band, firstRow); };
    return WriteFileReplacing(fileName, [&](int fd) {
        // JPEG is written at quality 100 with full 4:4:4 chroma.
        return format == kSaveJpg
                   ? WriteJpegBands(fd, output.width(), output.height(), 100,
                                    JpegChroma::Full444, produce, metadata)
                   : WriteTiffBands(fd, output.width(), output.height(), produce, metadata);
    });
}

QString SaveFileName(const QString& folder, const QDateTime& time, int position, int format) {
    const QDate d = time.date();
    const QTime t = time.time();
    // The name is the time stamp from year to second, then an underscore and a two-digit position,
    // so position 3 ends in "_03.jpg". Any format other than kSaveTiff gets "jpg".
    return QString::asprintf("%04d%02d%02d%02d%02d%02d_%02d.", d.year(), d.month(), d.day(),
                             t.hour(), t.minute(), t.second(), position)
        .prepend(folder + QLatin1Char('/'))
        .append(format == kSaveTiff ? QStringLiteral("tif") : QStringLiteral("jpg"));
}
