#include "imagestore/BatchSave.h"
#include "imagestore/SaveImage.h"
#include "platform/imaging/Jpeg.h"

#include "imagestore/StillPictures.h"
#include "platform/SavedMetadata.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

namespace {

const QDateTime kSaveTime(QDate(2024, 3, 5), QTime(14, 30, 12));
const QString kSaveTimeText = QStringLiteral("2024:03:05 14:30:12");
// From the build's project() line, handed to the test by CMake.
const QString kSoftware = QStringLiteral("Quillet " QUILLET_TEST_VERSION);

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SavedMetadata ReadMetadata(const QString& path, int format) {
    return format == kSaveJpg ? ReadJpegMetadata(path) : ReadTiffMetadata(path);
}

// Qt's own ICC parser recognises the profile as sRGB.
bool IsSrgbProfile(const QByteArray& icc) {
    return !icc.isEmpty() && QColorSpace::fromIccProfile(icc) == QColorSpace(QColorSpace::SRgb);
}

// What every reader finds in both formats: the EXIF facts with the ICC
// profile of sRGB.
void ExpectCommonFields(const SavedMetadata& m) {
    ASSERT_TRUE(m.read);
    EXPECT_EQ(m.dateTime, kSaveTimeText);
    EXPECT_EQ(m.digitized, kSaveTimeText);
    EXPECT_EQ(m.software, kSoftware);
    EXPECT_EQ(m.unit, RESUNIT_INCH);
    EXPECT_EQ(m.exifVersion, "0230");
    EXPECT_EQ(m.flashpixVersion, "0100");
    EXPECT_EQ(m.colorSpace, 1); // sRGB
    EXPECT_TRUE(IsSrgbProfile(m.icc)) << m.icc.size() << " bytes of ICC profile";
}

// One Save of records of every film size, film type and orientation: every
// file records the Save's time, the program, the frame's true resolution
// (135: 36 × 24 mm, 126: 28 × 28 mm, turned with the picture), the film,
// sRGB as EXIF colour space and as ICC profile; the JPEG's EXIF the pixel
// size and component order, the TIFF its compression and strips. Read back
// through Exiv2 and libjpeg or libtiff, and the JPEG through QImageReader.
TEST(SavedFileMetadata, RecordsTimeProgramFrameResolutionAndFilm) {
    constexpr double kInch = 25.4;
    struct Case {
        int filmSize, resolution, rotation, filmType;
        double xDpi, yDpi;
        int width, height; // of the saved picture
        const char* film;
        const char* type;
    } cases[] = {
        {0, 0, 0, 1, 1828.8, 1744 * kInch / 24, 2592, 1744, "135", "Negative"},
        {1, 0, 0, 0, 2234 * kInch / 28, 2234 * kInch / 28, 2234, 2234, "126", "Slide"},
        {0, 0, 1, 2, 1744 * kInch / 24, 1828.8, 1744, 2592, "135", "Black & White"},
        {0, 1, 2, 0, 5184 * kInch / 36, 3480 * kInch / 24, 5184, 3480, "135", "Slide"},
        {1, 1, 3, 1, 4245 * kInch / 28, 4245 * kInch / 28, 4245, 4245, "126", "Negative"},
    };
    const QByteArray still = EncodeJpeg(QuadrantPicture(640, 480), 90);
    ImageList list;
    for (const Case& c : cases) {
        list.push_back(MakeImageRecord(Bytes(still), still.size(), c.filmSize, c.resolution, 640,
                                       480));
        list.back().rotation = c.rotation;
        list.back().filmType = c.filmType;
    }
    for (int format : {kSaveJpg, kSaveTiff}) {
        SCOPED_TRACE(format == kSaveJpg ? "JPG" : "TIFF");
        QTemporaryDir dir;
        // Several threads at once, as the Save command writes them.
        const std::vector<HRESULT> results =
            SaveImageList(list, -1, dir.path(), kSaveTime, format, {}, 3);
        ASSERT_EQ(results.size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::Message() << c.film << " " << c.type << " r" << c.rotation);
            ASSERT_EQ(results[i], S_OK);
            const QString path = SaveFileName(dir.path(), kSaveTime, static_cast<int>(i) + 1,
                                              format);
            const SavedMetadata m = ReadMetadata(path, format);
            ExpectCommonFields(m);
            EXPECT_NEAR(m.xDpi, c.xDpi, 0.01);
            EXPECT_NEAR(m.yDpi, c.yDpi, 0.01);
            if (format == kSaveJpg) {
                EXPECT_EQ(m.jfifUnit, 1); // dots per inch
                EXPECT_EQ(m.jfifX, std::lround(c.xDpi));
                EXPECT_EQ(m.jfifY, std::lround(c.yDpi));
                EXPECT_EQ(m.pixelX, c.width);
                EXPECT_EQ(m.pixelY, c.height);
                EXPECT_EQ(m.components, "1 2 3 0"); // Y, Cb, Cr
                EXPECT_EQ(m.ycbcrPositioning, 1);   // centred
                // Exiv2 finds the same profile as libjpeg.
                EXPECT_EQ(ReadExifMetadata(path).icc, m.icc);
                QImageReader reader(path);
                const QImage picture = reader.read();
                EXPECT_EQ(picture.size(), QSize(c.width, c.height));
                EXPECT_EQ(picture.colorSpace(), QColorSpace(QColorSpace::SRgb));
            } else {
                EXPECT_EQ(m.compression, COMPRESSION_LZW);
                EXPECT_EQ(m.predictor, PREDICTOR_HORIZONTAL);
                // Strips of at most 64 KB that one more row would overflow.
                const std::int64_t rowBytes = std::int64_t{c.width} * 3;
                EXPECT_LE(m.rowsPerStrip * rowBytes, 65536);
                EXPECT_GT((m.rowsPerStrip + 1) * rowBytes, 65536);
                EXPECT_EQ(m.strips, (c.height + m.rowsPerStrip - 1) / m.rowsPerStrip);
                // Exiv2 reads the same facts from the TIFF's IFDs.
                const SavedMetadata exiv2 = ReadExifMetadata(path);
                ExpectCommonFields(exiv2);
                EXPECT_EQ(exiv2.description, m.description);
                EXPECT_NEAR(exiv2.xDpi, c.xDpi, 0.01);
                EXPECT_NEAR(exiv2.yDpi, c.yDpi, 0.01);
                EXPECT_EQ(exiv2.icc, m.icc);
            }
            EXPECT_TRUE(m.description.contains(QString::fromLatin1(c.film) + " film"))
                << m.description.toStdString();
            EXPECT_TRUE(m.description.contains(QString::fromLatin1(c.type)))
                << m.description.toStdString();
        }
    }
}

// The headers change, the picture does not: the file decodes to the same
// pixels as without the metadata, and as the output encoded on its own.
TEST(SavedFileMetadata, LeavesThePixelsAsTheyWere) {
    const QImage picture = NoisePicture(2592, 1944);
    const QByteArray png = Png(picture);
    const QImage expected = picture.copy(0, 100, 2592, 1744); // the 135 Standard crop
    const StillDetails details{kSaveTime, 0, 1};
    QTemporaryDir dir;
    for (int format : {kSaveJpg, kSaveTiff}) {
        SCOPED_TRACE(format == kSaveJpg ? "JPG" : "TIFF");
        const QString with = SaveFileName(dir.path(), kSaveTime, 1, format);
        const QString without = SaveFileName(dir.path(), kSaveTime, 2, format);
        ASSERT_EQ(SaveImageFile(Bytes(png), png.size(), 2592, 1944, with, 2592, 1744, 0, 0, format,
                                details),
                  S_OK);
        ASSERT_EQ(SaveImageFile(Bytes(png), png.size(), 2592, 1944, without, 2592, 1744, 0, 0,
                                format),
                  S_OK);
        EXPECT_EQ(ReadMetadata(with, format).dateTime, kSaveTimeText);
        EXPECT_TRUE(ReadMetadata(without, format).dateTime.isEmpty());
        if (format == kSaveJpg) {
            const JpegFile file = ReadJpeg(ReadAll(with));
            ASSERT_FALSE(file.picture.isNull());
            EXPECT_EQ(file.picture, ReadJpeg(ReadAll(without)).picture);
            // TurboJPEG on its own, from the same pixels at the same settings.
            EXPECT_EQ(file.picture,
                      ReadJpeg(EncodeJpeg(expected, 100, JpegChroma::Full444)).picture);
        } else {
            EXPECT_EQ(ReadTiff(with).picture, expected);
        }
    }
}

} // namespace
