#include "common/FileAccess.h"
#include "platform/HostilePictures.h"
#include "platform/FileSystem.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/Jpeg.h"
#include "platform/imaging/Tiff.h"

#include "platform/SavedMetadata.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>

namespace {

QImage TestPicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 90));
    QPainter p(&image);
    p.fillRect(0, 0, w / 4, h / 4, Qt::white);
    return image;
}

int MaxDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

const std::uint8_t* Bytes(const QByteArray& a) {
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

TEST(Jpeg, RoundTripKeepsSizeAndColours) {
    const QImage picture = TestPicture(160, 120);
    const QByteArray jpeg = EncodeJpeg(picture, 95);
    ASSERT_FALSE(jpeg.isEmpty());
    int w = 0, h = 0;
    ASSERT_TRUE(ReadJpegSize(Bytes(jpeg), jpeg.size(), &w, &h));
    EXPECT_EQ(QSize(w, h), QSize(160, 120));
    const QImage decoded = DecodeJpeg(Bytes(jpeg), jpeg.size());
    ASSERT_EQ(decoded.format(), QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), picture.size());
    EXPECT_LT(MaxDifference(decoded, picture), 40);
    EXPECT_EQ(decoded.pixel(5, 5), qRgb(255, 255, 255));
    // Other inputs are converted, not rejected.
    EXPECT_FALSE(EncodeJpeg(picture.convertToFormat(QImage::Format_RGB888)).isEmpty());
}

TEST(Jpeg, ScaledDecodeSizes) {
    const QByteArray jpeg = EncodeJpeg(TestPicture(1280, 960));
    struct Case {
        JpegScale scale;
        QSize size;
    };
    for (const Case& c :
         {Case{{1, 1}, {1280, 960}}, Case{{1, 2}, {640, 480}}, Case{{1, 4}, {320, 240}},
          Case{{1, 8}, {160, 120}}, Case{{3, 8}, {480, 360}}}) {
        SCOPED_TRACE(c.scale.num * 100 / c.scale.denom);
        EXPECT_EQ(DecodeJpeg(Bytes(jpeg), jpeg.size(), c.scale).size(), c.size);
    }
    EXPECT_TRUE(DecodeJpeg(Bytes(jpeg), jpeg.size(), {1, 3}).isNull()); // not offered
}

TEST(Jpeg, CoveringScaleNeverFallsShortOfTheTarget) {
    struct Case {
        int w, h;
        QSize target;
        JpegScale expected;
    };
    const Case cases[] = {
        {1280, 960, {640, 480}, {1, 2}}, {1280, 960, {641, 480}, {1, 1}},
        {1280, 960, {320, 240}, {1, 4}}, {1280, 960, {100, 50}, {1, 8}},
        {1280, 960, {0, 0}, {1, 1}},     {1600, 1600, {400, 300}, {1, 4}},
        {1281, 961, {321, 241}, {1, 4}}, {1281, 961, {322, 241}, {1, 2}},
        {1281, 961, {160, 120}, {1, 8}}, {200, 100, {400, 200}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 into %3x%4")
                         .arg(c.w)
                         .arg(c.h)
                         .arg(c.target.width())
                         .arg(c.target.height())
                         .toStdString());
        const JpegScale s = CoveringJpegScale(c.w, c.h, c.target);
        EXPECT_EQ(s, c.expected);
    }
    const QByteArray jpeg = EncodeJpeg(TestPicture(1281, 961));
    const QImage covered = DecodeJpegCovering(Bytes(jpeg), jpeg.size(), {322, 241});
    EXPECT_EQ(covered.size(), QSize(641, 481));
    EXPECT_GE(covered.width(), 322);
    EXPECT_GE(covered.height(), 241);
}

TEST(Jpeg, GarbageAndTruncationAreHandled) {
    const QByteArray garbage("definitely not a picture");
    EXPECT_FALSE(ReadJpegSize(Bytes(garbage), garbage.size(), nullptr, nullptr));
    EXPECT_TRUE(DecodeJpeg(Bytes(garbage), garbage.size()).isNull());
    EXPECT_TRUE(DecodeJpeg(nullptr, 0).isNull());
    EXPECT_TRUE(DecodeImage(Bytes(garbage), garbage.size()).isNull());
    // A file cut short still gives its size and a picture of it.
    const QByteArray jpeg = EncodeJpeg(TestPicture(256, 256));
    const QByteArray cut = jpeg.left(jpeg.size() * 3 / 4);
    const QImage partial = DecodeJpeg(Bytes(cut), cut.size());
    EXPECT_EQ(partial.size(), QSize(256, 256));
    const QByteArray header = jpeg.left(20);
    EXPECT_TRUE(DecodeJpeg(Bytes(header), header.size()).isNull());
}

// Headers that claim more than 100 megapixels are refused before anything
// of that size is allocated: 12000 × 9000 (108 MP, 432 MB as RGB32) would
// decode otherwise; 65500 × 65500 would ask for 17 GB.
TEST(ImageCodecs, PicturesAboveTheLimitAreNotDecoded) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        TestPicture(30, 20).save(&buffer, "PNG");
    }
    const QByteArray jpeg = EncodeJpeg(TestPicture(64, 48), 90);
    struct Case {
        const char* what;
        QByteArray bytes;
        QSize claimed; // as a JPEG header gives it; empty when it cannot be read
    } cases[] = {
        // libjpeg itself refuses sides above 65500.
        {"JPEG 65535 x 65535", WithJpegSize(jpeg, 65535, 65535), {}},
        {"JPEG 65500 x 65500", WithJpegSize(jpeg, 65500, 65500), {65500, 65500}},
        {"JPEG 12000 x 9000", WithJpegSize(jpeg, 12000, 9000), {12000, 9000}},
        {"JPEG one column too many", WithJpegSize(jpeg, 10001, 10000), {10001, 10000}},
        {"PNG 65535 x 65535", WithPngSize(png, 65535, 65535), {}},
        {"PNG 12000 x 9000", WithPngSize(png, 12000, 9000), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        if (!c.claimed.isEmpty()) {
            int w = 0, h = 0;
            ASSERT_TRUE(ReadJpegSize(Bytes(c.bytes), c.bytes.size(), &w, &h));
            EXPECT_EQ(QSize(w, h), c.claimed); // the size is read, only the decode refused
            EXPECT_TRUE(DecodeJpeg(Bytes(c.bytes), c.bytes.size()).isNull());
            EXPECT_TRUE(DecodeJpeg(Bytes(c.bytes), c.bytes.size(), {1, 8}).isNull());
            EXPECT_TRUE(DecodeJpegCovering(Bytes(c.bytes), c.bytes.size(), {88, 62}).isNull());
        }
        EXPECT_TRUE(DecodeImage(Bytes(c.bytes), c.bytes.size()).isNull());
    }
    // The limit itself: 100 000 000 pixels pass, one row more does not.
    EXPECT_TRUE(WithinDecodeLimit(10000, 10000));
    EXPECT_FALSE(WithinDecodeLimit(10000, 10001));
    EXPECT_FALSE(WithinDecodeLimit(65535, 65535));
    EXPECT_FALSE(WithinDecodeLimit(0, 10));
    // The unchanged pictures still decode.
    EXPECT_EQ(DecodeImage(Bytes(png), png.size()).size(), QSize(30, 20));
    EXPECT_EQ(DecodeImage(Bytes(jpeg), jpeg.size()).size(), QSize(64, 48));
}

// A JPEG cut short anywhere, in a buffer of exactly its length (so that the
// sanitizer sees a read past the end): no picture while the header is
// incomplete; after that the full size, with the rows that arrived as in
// the whole picture and the rest grey (libjpeg's fill for missing data).
TEST(Jpeg, CutShortDecodesAsFarAsTheDataGo) {
    QImage picture(256, 256, QImage::Format_RGB32);
    {
        QPainter p(&picture);
        p.fillRect(0, 0, 256, 128, QColor(220, 30, 30));
        p.fillRect(0, 128, 256, 128, QColor(240, 240, 240));
    }
    const QByteArray jpeg = EncodeJpeg(picture, 90);
    const qsizetype scan = jpeg.indexOf("\xFF\xDA");
    ASSERT_GT(scan, 0);
    const QImage whole = DecodeJpeg(Bytes(jpeg), jpeg.size());
    for (qsizetype length = 1; length < jpeg.size(); length += length < scan + 20 ? 7 : 23) {
        SCOPED_TRACE(length);
        const std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + length);
        const QImage partial = DecodeJpeg(cut.data(), cut.size());
        const QImage viaDecodeImage = DecodeImage(cut.data(), cut.size());
        if (length < scan) {
            EXPECT_TRUE(partial.isNull());
            continue;
        }
        if (partial.isNull())
            continue; // cut inside the scan header: nothing to show, black
        ASSERT_EQ(partial.size(), QSize(256, 256));
        EXPECT_EQ(viaDecodeImage, partial);
        if (length > scan + (jpeg.size() - scan) * 3 / 5) {
            // The top half (red) is there in full.
            EXPECT_EQ(partial.copy(0, 0, 256, 64), whole.copy(0, 0, 256, 64));
        }
        if (length < scan + (jpeg.size() - scan) / 3) {
            // The bottom rows never arrived: grey, not white.
            EXPECT_LE(MaxDifference(partial.copy(0, 248, 256, 8),
                                    [] {
                                        QImage grey(256, 8, QImage::Format_RGB32);
                                        grey.fill(qRgb(128, 128, 128));
                                        return grey;
                                    }()),
                      3);
        }
    }
}

// A header that fails part-way used to leave the thread's decompressor
// stuck inside it: every later JPEG on that thread failed, so one bad frame
// blackened every still rendered after it.
TEST(Jpeg, BadHeaderDoesNotSpoilLaterPictures) {
    const QByteArray good = EncodeJpeg(TestPicture(64, 48), 90);
    const qsizetype frame = good.indexOf("\xFF\xC0");
    ASSERT_GT(frame, 0);
    const QByteArray bad[] = {
        WithJpegSize(good, 65535, 65535), // above libjpeg's largest side
        WithJpegSize(good, 0, 48),        // no width
        good.left(frame + 6),             // frame header cut short
        good.left(frame),                 // no frame header at all
        QByteArray("\xFF\xD8\xFF\xD8\xFF\xD8", 6),
    };
    for (const QByteArray& bytes : bad) {
        SCOPED_TRACE(bytes.toHex().left(40).toStdString());
        ReadJpegSize(Bytes(bytes), bytes.size(), nullptr, nullptr);
        int w = 0, h = 0;
        EXPECT_TRUE(ReadJpegSize(Bytes(good), good.size(), &w, &h));
        EXPECT_EQ(QSize(w, h), QSize(64, 48));
        DecodeJpeg(Bytes(bytes), bytes.size());
        EXPECT_EQ(DecodeJpeg(Bytes(good), good.size()).size(), QSize(64, 48));
        EXPECT_EQ(DecodeImage(Bytes(good), good.size()).size(), QSize(64, 48));
    }
}

TEST(ImageCodecs, DecodesOtherFormatsToRgb32) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        TestPicture(30, 20).save(&buffer, "PNG");
    }
    const QImage decoded = DecodeImage(Bytes(png), png.size());
    EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
    EXPECT_EQ(decoded, TestPicture(30, 20));
}

TEST(ImageCodecs, RotateFlipTurnsThenFlips) {
    // A 2 x 1 picture: red on the left, blue on the right.
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 0, 255));
    const QRgb R = qRgb(255, 0, 0), B = qRgb(0, 0, 255);
    struct Case {
        RotateFlipType type;
        QSize size;
        QRgb first; // pixel (0, 0)
    };
    const Case cases[] = {
        {RotateNoneFlipNone, {2, 1}, R}, {Rotate90FlipNone, {1, 2}, R},
        {Rotate180FlipNone, {2, 1}, B},  {Rotate270FlipNone, {1, 2}, B},
        {RotateNoneFlipX, {2, 1}, B},    {Rotate90FlipX, {1, 2}, R},
        {Rotate180FlipX, {2, 1}, R},     {Rotate270FlipX, {1, 2}, B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const QImage out = RotateFlip(image, c.type);
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(out.pixel(0, 0), c.first);
    }
}

TEST(ImageCodecs, EncoderListAndSaving) {
    const auto& encoders = ImageEncoders();
    ASSERT_EQ(encoders.size(), 2u);
    EXPECT_EQ(encoders[0].MimeType, "image/jpeg");
    EXPECT_EQ(encoders[1].MimeType, "image/tiff");
    EXPECT_NE(encoders[0].Clsid, encoders[1].Clsid);

    QTemporaryDir dir;
    const QImage picture = TestPicture(90, 60);
    const QString jpegPath = dir.filePath("a.jpg");
    ASSERT_EQ(SaveImageToFile(picture, jpegPath, encoders[0].Clsid, 90), S_OK);
    QFile file(jpegPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(DecodeJpeg(Bytes(bytes), bytes.size()).size(), QSize(90, 60));

    const QString tiffPath = dir.filePath("a.tif");
    ASSERT_EQ(SaveImageToFile(picture, tiffPath, encoders[1].Clsid), S_OK);
    EXPECT_EQ(LoadTiff(tiffPath), picture); // lossless

    EXPECT_EQ(SaveImageToFile(picture, dir.filePath("b.x"), GUID_NULL), E_INVALIDARG);
    EXPECT_EQ(SaveImageToFile(QImage(), dir.filePath("c.jpg"), encoders[0].Clsid), E_INVALIDARG);
    for (const auto& encoder : encoders) {
        const QString bad = dir.filePath("missing/d.out");
        const HRESULT hr = SaveImageToFile(picture, bad, encoder.Clsid);
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(3)); // ERROR_PATH_NOT_FOUND
        EXPECT_EQ(SystemErrorMessage(hr), "No such file or directory");
        EXPECT_FALSE(QFile::exists(bad));
    }
    EXPECT_TRUE(LoadTiff(dir.filePath("none.tif")).isNull());
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Both encoders put the metadata into their headers and leave the picture as
// it is without them.
TEST(ImageCodecs, SavingRecordsTheMetadata) {
    ImageMetadata metadata;
    metadata.digitized = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58));
    metadata.software = "Scanner 2.5";
    metadata.description = "Film scan: 126 film, Slide";
    metadata.xDpi = 300.5;
    metadata.yDpi = 150;
    const QImage picture = TestPicture(120, 80);
    QTemporaryDir dir;
    const auto& encoders = ImageEncoders();
    const QString jpeg = dir.filePath("a.jpg"), tiff = dir.filePath("a.tif");
    ASSERT_EQ(SaveImageToFile(picture, jpeg, encoders[0].Clsid, 90, JpegChroma::Subsampled420,
                              metadata),
              S_OK);
    ASSERT_EQ(SaveImageToFile(picture, tiff, encoders[1].Clsid, {}, {}, metadata), S_OK);
    for (const SavedMetadata& m : {ReadJpegMetadata(jpeg), ReadTiffMetadata(tiff)}) {
        ASSERT_TRUE(m.read);
        EXPECT_EQ(m.dateTime, "2025:12:31 23:59:58");
        EXPECT_EQ(m.software, "Scanner 2.5");
        EXPECT_EQ(m.description, "Film scan: 126 film, Slide");
        EXPECT_NEAR(m.xDpi, 300.5, 1e-3);
        EXPECT_NEAR(m.yDpi, 150, 1e-3);
        EXPECT_EQ(m.unit, 2); // inch
        EXPECT_EQ(m.digitized, "2025:12:31 23:59:58");
        // Pixels not known to be sRGB: EXIF says uncalibrated, no profile.
        EXPECT_EQ(m.colorSpace, 0xFFFF);
        EXPECT_TRUE(m.icc.isEmpty());
    }
    const SavedMetadata jpegMetadata = ReadJpegMetadata(jpeg);
    EXPECT_EQ(jpegMetadata.digitized, "2025:12:31 23:59:58");
    EXPECT_EQ(jpegMetadata.jfifUnit, 1);
    EXPECT_EQ(jpegMetadata.jfifX, 301); // whole dots only
    EXPECT_EQ(jpegMetadata.jfifY, 150);

    // Without metadata the file is TurboJPEG's own encoding, byte for byte.
    const QByteArray reference = EncodeJpeg(picture, 90);
    const QString plain = dir.filePath("plain.jpg");
    ASSERT_EQ(SaveImageToFile(picture, plain, encoders[0].Clsid, 90), S_OK);
    EXPECT_EQ(ReadAll(plain), reference);
    const QByteArray bytes = ReadAll(jpeg);
    EXPECT_EQ(DecodeJpeg(Bytes(bytes), bytes.size()),
              DecodeJpeg(Bytes(reference), reference.size()));
    EXPECT_EQ(LoadTiff(tiff), picture);
}

// TIFF files are written in strips of about 64 KB from bands of whole
// strips: the last band, the last strip and a row longer than a strip all
// come back pixel for pixel.
TEST(ImageCodecs, TiffStripsAndBandsKeepEveryPixel) {
    const struct {
        int width, height;
        std::uint32_t rowsPerStrip;
    } cases[] = {
        {1, 1, 1},            // one pixel
        {3000, 37, 7},        // 7 rows a strip, bands of 35: a short band and strip last
        {2592, 1744, 8},      // a 135 Standard file: bands of 32 rows, 1744 = 54.5 bands
        {21846, 3, 1},        // a row longer than 64 KB: one row a strip
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("strips.tif");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        QImage picture = TestPicture(c.width, c.height);
        // A different value in every column and row, so a row or strip out of
        // place shows.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; x += 7)
                picture.setPixel(x, y, qRgb((x * 31 + y * 17) & 255, (y * 7) & 255, x & 255));
        ASSERT_EQ(SaveImageToFile(picture, path, ImageEncoders()[1].Clsid), S_OK);
        const SavedMetadata m = ReadTiffMetadata(path);
        EXPECT_EQ(m.rowsPerStrip, c.rowsPerStrip);
        EXPECT_EQ(m.strips, (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip);
        EXPECT_EQ(LoadTiff(path), picture);
    }
}

TEST(ImageCodecs, FailedWriteIsReportedAndKeepsTheFileThatWasThere) {
    const QImage picture = TestPicture(256, 192);
    for (const auto& encoder : ImageEncoders()) {
        SCOPED_TRACE(encoder.MimeType.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath("picture");
        ASSERT_EQ(SaveImageToFile(picture, path, encoder.Clsid), S_OK);
        const auto fullSize = static_cast<rlim_t>(QFileInfo(path).size());
        ASSERT_GT(fullSize, 1000u);

        const QByteArray previous("the picture saved before");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(previous);
        }
        HRESULT capped = S_OK;
        {
            // Room for all but the last byte. Checked once the cap is gone, so
            // that a failure report is not cut short too.
            FileSizeCap cap(fullSize - 1);
            ASSERT_TRUE(cap.Active());
            capped = SaveImageToFile(picture, path, encoder.Clsid);
        }
        EXPECT_EQ(capped, HRESULT_FROM_WIN32(223)); // ERROR_FILE_TOO_LARGE
        EXPECT_EQ(SystemErrorMessage(capped), "File too large");
        EXPECT_EQ(ReadAll(path), previous);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"picture"});
    }
}

} // namespace
