#include "imagestore/BatchSave.h"
#include "imagestore/SaveImage.h"
#include "platform/FileSystem.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/Jpeg.h"

#include "common/FileAccess.h"
#include "imagestore/StillPictures.h"
#include "platform/HostilePictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList FilesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

const QDateTime kSaveTime(QDate(2024, 3, 5), QTime(14, 30, 12));

TEST(SaveGeometry, OutputSizesAndCropOffsets) {
    EXPECT_EQ(OutputSizeFor(0, 0), QSize(2592, 1744));
    EXPECT_EQ(OutputSizeFor(0, 1), QSize(5184, 3480));
    EXPECT_EQ(OutputSizeFor(1, 0), QSize(2234, 2234));
    EXPECT_EQ(OutputSizeFor(1, 1), QSize(4245, 4245));
    EXPECT_TRUE(OutputSizeFor(2, 0).isEmpty());
    struct Case {
        int c, e, w, h, off;
    } cases[] = {
        {2592, 1944, 2592, 1744, 100},  // 135 Standard, unturned
        {1944, 2592, 1744, 2592, -148}, // the same turned once
        {1944, 1944, 2592, 1744, 0},    // a square picture is drawn whole
    };
    for (const Case& c : cases)
        EXPECT_EQ(CropOffset(c.c, c.e, c.w, c.h), c.off);
}

TEST(SaveImageFile, FindsEncodersByExactMimeType) {
    struct Case {
        const char* mime;
        int position;
    } cases[] = {{"image/jpeg", 0}, {"image/tiff", 1},   {"IMAGE/JPEG", -1},
                 {"image/jpg", -1}, {"image/tiff ", -1}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(FindEncoderClsid(QString::fromLatin1(c.mime), &clsid), c.position);
        if (c.position >= 0) {
            EXPECT_EQ(clsid, ImageEncoders()[static_cast<std::size_t>(c.position)].Clsid);
        }
    }
}

TEST(SaveImageFile, NamesCarryOneTimeStampAndThePosition) {
    EXPECT_EQ(SaveFileName("/home/u/Scans", kSaveTime, 1, kSaveTiff),
              "/home/u/Scans/20240305143012_01.tif");
    EXPECT_EQ(SaveFileName("/home/u/Scans/", kSaveTime, 2, kSaveJpg),
              "/home/u/Scans//20240305143012_02.jpg");
    EXPECT_EQ(SaveFileName("rel", QDateTime(QDate(987, 1, 2), QTime(3, 4, 5)), 7, kSaveJpg),
              "rel/09870102030405_07.jpg");

    ImageList list;
    const QByteArray still("x");
    for (int i = 0; i < 12; ++i)
        list.push_back(MakeImageRecord(Bytes(still), 1, i % 2, i / 6, 10, 10));
    const std::vector<SaveJob> jobs = MakeSaveJobs(list, -1, "/f", kSaveTime, kSaveJpg);
    ASSERT_EQ(jobs.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(jobs[static_cast<std::size_t>(i)].fileName,
                  QString("/f/20240305143012_%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(jobs[static_cast<std::size_t>(i)].output, OutputSizeFor(i % 2, i / 6));
    }
}

TEST(SaveImageFile, UnknownFormatWritesNothing) {
    QTemporaryDir dir;
    const QByteArray jpeg = EncodeJpeg(QuadrantPicture(64, 48), 90);
    for (int format : {-1, 2, 7}) {
        EXPECT_EQ(SaveImageFile(Bytes(jpeg), jpeg.size(), 64, 48, dir.filePath("a.jpg"), 2592, 1744,
                                0, 0, format),
                  E_INVALIDARG);
    }
    EXPECT_TRUE(FilesIn(dir.path()).isEmpty());
}

// The 135 Standard still, unturned: the middle 1744 rows, pixel for pixel.
// A PNG still and a TIFF file keep every pixel exact.
TEST(SaveImageFile, StandardCropKeepsTheMiddleRowsPixelForPixel) {
    const QImage still = NoisePicture(2592, 1944);
    const QByteArray png = Png(still);
    QTemporaryDir dir;
    const QString path = dir.filePath("crop.tif");
    ASSERT_EQ(SaveImageFile(Bytes(png), png.size(), 2592, 1944, path, 2592, 1744, 0, 0, kSaveTiff),
              S_OK);
    const TiffFile file = ReadTiff(path);
    EXPECT_EQ(file.bitsPerSample, 8);
    EXPECT_EQ(file.samplesPerPixel, 3);
    EXPECT_EQ(file.photometric, PHOTOMETRIC_RGB);
    EXPECT_TRUE(file.compression == COMPRESSION_LZW ||
                file.compression == COMPRESSION_ADOBE_DEFLATE);
    ASSERT_EQ(file.picture.size(), QSize(2592, 1744));
    EXPECT_EQ(file.picture, still.copy(0, 100, 2592, 1744));
}

// Turned once the still is drawn whole, scaled into 1744 × 2592, with black
// bands of 148 × 2592 / 2888 ≈ 132.8 rows above and below.
TEST(SaveImageFile, TurnedStillGetsBlackBands) {
    const QByteArray jpeg = EncodeJpeg(QuadrantPicture(2592, 1944), 90);
    QTemporaryDir dir;
    const QString path = dir.filePath("turned.jpg");
    ASSERT_EQ(SaveImageFile(Bytes(jpeg), jpeg.size(), 2592, 1944, path, 2592, 1744, 0, 1, kSaveJpg),
              S_OK);
    const JpegFile file = ReadJpeg(ReadAll(path));
    ASSERT_EQ(file.picture.size(), QSize(1744, 2592));
    EXPECT_EQ(file.subsampling, TJSAMP_444);
    auto rowIsBlack = [&](int y) {
        for (int x = 0; x < 1744; x += 7)
            if (ChannelDifference(file.picture.pixel(x, y), qRgb(0, 0, 0)) > 3)
                return false;
        return true;
    };
    for (int y : {0, 60, 131, 2461, 2591})
        EXPECT_TRUE(rowIsBlack(y)) << y;
    for (int y : {135, 1296, 2456})
        EXPECT_FALSE(rowIsBlack(y)) << y;
    // Turned clockwise: the still's bottom-left (blue) is now top left, its
    // top-left (red) top right, white bottom left, green bottom right.
    const int top = 133 + 2326 / 4, bottom = 133 + 3 * 2326 / 4;
    EXPECT_LE(ChannelDifference(file.picture.pixel(436, top), qRgb(30, 30, 220)), 6);
    EXPECT_LE(ChannelDifference(file.picture.pixel(1308, top), qRgb(220, 30, 30)), 6);
    EXPECT_LE(ChannelDifference(file.picture.pixel(436, bottom), qRgb(240, 240, 240)), 6);
    EXPECT_LE(ChannelDifference(file.picture.pixel(1308, bottom), qRgb(30, 200, 30)), 6);
}

// The crop is taken in the record's size: bytes that decode to 400 × 100
// for a 2592 × 1944 record fill the 2592 × 1744 file without bands, the
// red/blue edge (record row 972) landing on row 972 − 100 = 872.
TEST(SaveImageFile, RecordSizeGovernsWhenTheDecodedSizeDiffers) {
    const QByteArray png = Png(QuadrantPicture(400, 100));
    QTemporaryDir dir;
    const QString path = dir.filePath("stretched.tif");
    ASSERT_EQ(SaveImageFile(Bytes(png), png.size(), 2592, 1944, path, 2592, 1744, 0, 0, kSaveTiff),
              S_OK);
    const QImage picture = ReadTiff(path).picture;
    ASSERT_EQ(picture.size(), QSize(2592, 1744));
    struct Probe {
        int x, y;
        QRgb colour;
    } probes[] = {
        {648, 0, qRgb(220, 30, 30)},      {1944, 0, qRgb(30, 200, 30)},
        {648, 840, qRgb(220, 30, 30)},    {648, 905, qRgb(30, 30, 220)},
        {648, 1743, qRgb(30, 30, 220)},   {1944, 1743, qRgb(240, 240, 240)},
        {100, 436, qRgb(220, 30, 30)},    {2491, 1308, qRgb(240, 240, 240)},
    };
    for (const Probe& p : probes)
        EXPECT_LE(ChannelDifference(picture.pixel(p.x, p.y), p.colour), 6) << p.x << "," << p.y;
}

// A header above the pixel limit is an undecodable still: a black file at
// the table size.
TEST(SaveImageFile, PictureAboveTheLimitSavesBlack) {
    const QByteArray huge = WithJpegSize(EncodeJpeg(QuadrantPicture(64, 48), 90), 65500, 65500);
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.tif");
    ASSERT_EQ(
        SaveImageFile(Bytes(huge), huge.size(), 65500, 65500, path, 2592, 1744, 0, 0, kSaveTiff),
        S_OK);
    const QImage picture = ReadTiff(path).picture;
    ASSERT_EQ(picture.size(), QSize(2592, 1744));
    QImage black(picture.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_EQ(picture, black);
}

TEST(SaveImageFile, WritesEachFormatAtTheTableSize) {
    const QImage still = QuadrantPicture(2592, 1944);
    const QByteArray jpeg = EncodeJpeg(still, 90);
    QTemporaryDir dir;
    struct Case {
        int filmSize, resolution, mirrored, rotation, format;
        QSize size;
        QRgb topLeft; // at a quarter of the width and height
    } cases[] = {
        {1, 1, 0, 0, kSaveJpg, {4245, 4245}, qRgb(220, 30, 30)},
        {0, 1, 0, 0, kSaveJpg, {5184, 3480}, qRgb(220, 30, 30)},
        {0, 0, 1, 0, kSaveTiff, {2592, 1744}, qRgb(30, 200, 30)},
        {1, 0, 0, 3, kSaveTiff, {2234, 2234}, qRgb(30, 200, 30)},
        {0, 0, 1, 2, kSaveTiff, {2592, 1744}, qRgb(30, 30, 220)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filmSize << "/" << c.resolution << " m" << c.mirrored
                                        << " r" << c.rotation);
        const QSize out = OutputSizeFor(c.filmSize, c.resolution);
        const QString path = SaveFileName(dir.path(), kSaveTime, 1, c.format);
        ASSERT_EQ(SaveImageFile(Bytes(jpeg), jpeg.size(), 2592, 1944, path, out.width(),
                                out.height(), c.mirrored, c.rotation, c.format),
                  S_OK);
        QImage picture;
        if (c.format == kSaveJpg) {
            const JpegFile file = ReadJpeg(ReadAll(path));
            EXPECT_EQ(file.subsampling, TJSAMP_444);
            picture = file.picture;
        } else {
            picture = ReadTiff(path).picture;
        }
        ASSERT_EQ(picture.size(), c.size);
        // Black bands only where the picture is relatively taller (the
        // square outputs of a landscape still); the quarter point is inside.
        EXPECT_LE(ChannelDifference(picture.pixel(c.size.width() / 4, c.size.height() / 2 - 200),
                                    c.topLeft),
                  6);
        QFile::remove(path);
    }
}

TEST(SaveImageList, WritesEveryRecordAndReportsProgressOnTheCallingThread) {
    ImageList list;
    const QByteArray jpeg = EncodeJpeg(QuadrantPicture(640, 480), 90);
    for (int i = 0; i < 5; ++i)
        list.push_back(MakeImageRecord(Bytes(jpeg), jpeg.size(), 0, 0, 640, 480));
    QTemporaryDir dir;
    const QString folder = dir.filePath("new/levels/");
    std::vector<int> reports;
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;
    const std::vector<HRESULT> results =
        SaveImageList(list, 4, folder, kSaveTime, kSaveJpg, [&](int done, int total) {
            EXPECT_EQ(total, 4);
            otherThread = otherThread || std::this_thread::get_id() != caller;
            reports.push_back(done);
            // A still arriving meanwhile joins the strip, not this Save.
            if (reports.size() == 1)
                list.push_back(MakeImageRecord(Bytes(jpeg), jpeg.size(), 0, 0, 640, 480));
        });
    ASSERT_EQ(results.size(), 4u);
    for (HRESULT hr : results)
        EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 4);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    QStringList expected;
    for (int i = 1; i <= 4; ++i)
        expected << QString("20240305143012_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(FilesIn(dir.filePath("new/levels")), expected);
    EXPECT_EQ(ReadJpeg(ReadAll(dir.filePath("new/levels//20240305143012_03.jpg"))).width, 2592);

    EXPECT_EQ(RemoveSavedImages(list, results), -1);
    EXPECT_EQ(list.size(), 2u); // the fifth and the one that arrived
}

TEST(SaveImageList, FailedRecordsStayWithTheSystemsReason) {
    UnwritablePlaces places;
    ASSERT_TRUE(places.Ready());
    const QByteArray jpeg = EncodeJpeg(QuadrantPicture(640, 480), 90);
    for (const UnwritablePlaces::Case& c : places.Cases()) {
        SCOPED_TRACE(c.what);
        ImageList list;
        for (int i = 0; i < 3; ++i)
            list.push_back(MakeImageRecord(Bytes(jpeg), jpeg.size(), 0, i == 1, 640, 480));
        std::vector<HRESULT> results;
        {
            // Checks as an ordinary user on this thread, where the files
            // are then written.
            OrdinaryUserFileAccess ordinary;
            results = SaveImageList(list, -1, c.folder, kSaveTime, kSaveJpg, {}, 1);
        }
        ASSERT_EQ(results.size(), 3u);
        for (HRESULT hr : results)
            EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(SystemErrorMessage(results[0]), c.reason);
        EXPECT_EQ(RemoveSavedImages(list, results), 0);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1].resolution, 1); // in their order
    }
    EXPECT_TRUE(FilesIn(places.Locked()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(places.Locked() + "/Scans"));
}

// A write cut short by the file-size limit (as a full disk would cut it):
// that record fails with its reason, no partial file is left, the file that
// was there is kept, and the smaller ones are written.
TEST(SaveImageList, WriteCutShortLeavesNoPartialFile) {
    // Flat stills compress to little; the noisy one in the middle does not.
    QImage flat(640, 480, QImage::Format_RGB32);
    flat.fill(qRgb(90, 140, 200));
    const QByteArray small = EncodeJpeg(flat, 90);
    const QByteArray large = Png(NoisePicture(640, 480));
    constexpr qint64 kCap = 4 * 1024 * 1024;
    for (int format : {kSaveJpg, kSaveTiff}) {
        SCOPED_TRACE(format == kSaveJpg ? "JPG" : "TIFF");
        QTemporaryDir dir;
        ImageList list;
        for (const QByteArray* still : {&small, &large, &small})
            list.push_back(MakeImageRecord(Bytes(*still), still->size(), 0, 1, 640, 480));
        const QString largeName = SaveFileName(dir.path(), kSaveTime, 2, format);
        ASSERT_EQ(WriteFileReplacing(largeName, "older file"), S_OK);

        std::vector<HRESULT> results;
        {
            FileSizeCap cap(kCap);
            ASSERT_TRUE(cap.Active());
            results = SaveImageList(list, -1, dir.path(), kSaveTime, format);
        }
        ASSERT_EQ(results.size(), 3u);
        const qint64 flatSize = QFileInfo(SaveFileName(dir.path(), kSaveTime, 1, format)).size();
        ASSERT_LT(flatSize, kCap) << "the cap must let the flat stills through";
        EXPECT_EQ(results[0], S_OK);
        EXPECT_EQ(results[1], HRESULT_FROM_WIN32(223));
        EXPECT_EQ(SystemErrorMessage(results[1]), "File too large");
        EXPECT_EQ(results[2], S_OK);
        EXPECT_EQ(ReadAll(largeName), "older file");
        const QString ext = format == kSaveJpg ? "jpg" : "tif";
        EXPECT_EQ(FilesIn(dir.path()),
                  (QStringList{"20240305143012_01." + ext, "20240305143012_02." + ext,
                               "20240305143012_03." + ext}));
        EXPECT_EQ(RemoveSavedImages(list, results), 0);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].bytes, large);
    }
}

// Twelve records of one still, saved at 135 High.
std::vector<SaveJob> TwelveJobs(int format) {
    const QByteArray jpeg = EncodeJpeg(QuadrantPicture(640, 480), 90);
    ImageList list;
    for (int i = 0; i < 12; ++i)
        list.push_back(MakeImageRecord(Bytes(jpeg), jpeg.size(), 0, 1, 640, 480));
    return MakeSaveJobs(list, -1, QStringLiteral("/nonexistent"), kSaveTime, format);
}

// The files in flight: as many as the threads allow, no more than there
// are files, and no more than the memory budget holds at the largest file's
// peak, but always one.
TEST(SaveImages, FilesInFlightFollowTheThreadsTheFilesAndTheMemory) {
    const std::vector<SaveJob> jobs = TwelveJobs(kSaveTiff);
    const std::uint64_t peak = SavePeakBytes(jobs[0], kSaveTiff);
    struct Case {
        const char* what;
        std::size_t files;
        int threads;
        std::optional<std::uint64_t> budget;
        int expected;
    } cases[] = {
        {"no bound", 12, 4, std::nullopt, 4},
        {"fewer files than threads", 2, 12, std::nullopt, 2},
        {"room for three", 12, 12, 3 * peak, 3},
        {"a byte short of three", 12, 12, 3 * peak - 1, 2},
        {"room for more than the threads", 12, 5, 100 * peak, 5},
        {"room for less than one", 12, 12, peak / 2, 1},
        {"nothing available", 12, 12, std::uint64_t{0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SaveJob> some(jobs.begin(),
                                        jobs.begin() + static_cast<std::ptrdiff_t>(c.files));
        EXPECT_EQ(FilesInFlight(some, kSaveTiff, c.threads, c.budget), c.expected);
    }
    EXPECT_EQ(FilesInFlight({}, kSaveTiff, 12, std::nullopt), 0);

    // A larger file among smaller ones bounds them all: 126 High with 135
    // Standard.
    std::vector<SaveJob> mixed = TwelveJobs(kSaveTiff);
    for (SaveJob& job : mixed)
        job.output = OutputSizeFor(0, 0);
    mixed[5].output = OutputSizeFor(1, 1);
    const std::uint64_t largest = SavePeakBytes(mixed[5], kSaveTiff);
    EXPECT_LT(SavePeakBytes(mixed[0], kSaveTiff), largest);
    EXPECT_EQ(FilesInFlight(mixed, kSaveTiff, 12, 2 * largest), 2);
    // A TIFF, held whole, needs more than a JPEG written in bands.
    EXPECT_GT(SavePeakBytes(jobs[0], kSaveTiff), SavePeakBytes(jobs[0], kSaveJpg));
}

// Watches the writes of a batch: each holds until the test lets one go, so
// the number under way at once can be seen at its fullest.
class WriteGate {
public:
    HRESULT Write() {
        std::unique_lock lock(mutex_);
        ++inFlight_;
        most_ = std::max(most_, inFlight_);
        changed_.notify_all();
        // Bounded, so a broken batch fails the test instead of hanging it.
        const bool released =
            changed_.wait_for(lock, std::chrono::seconds(30), [&] { return permits_ > 0; });
        if (released)
            --permits_;
        --inFlight_;
        changed_.notify_all();
        return released ? S_OK : E_FAIL;
    }
    // Waits until `count` writes are under way, then lets one finish.
    bool ReleaseOneWhen(int count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inFlight_ >= count; }))
            return false;
        ++permits_;
        changed_.notify_all();
        return true;
    }
    // Lets every write finish.
    void ReleaseAll() {
        std::lock_guard lock(mutex_);
        permits_ = 1 << 20;
        changed_.notify_all();
    }
    int Most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int inFlight_ = 0;
    int most_ = 0;
    int permits_ = 0;
};

TEST(SaveImages, NeverWritesMoreFilesAtOnceThanTheMemoryHolds) {
    const std::vector<SaveJob> jobs = TwelveJobs(kSaveTiff);
    const std::uint64_t peak = SavePeakBytes(jobs[0], kSaveTiff);
    struct Case {
        const char* what;
        int threads;
        std::optional<std::uint64_t> budget;
        int atOnce;
    } cases[] = {
        {"one file's peak: one at a time", 12, peak, 1},
        {"three files' peak", 12, 3 * peak + peak / 2, 3},
        {"no bound: the threads", 4, std::nullopt, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteGate gate;
        std::vector<HRESULT> results;
        std::thread save([&] {
            results = SaveImages(jobs, kSaveTiff, {}, c.threads, c.budget,
                                 [&](const SaveJob&, int) { return gate.Write(); });
        });
        bool released = true;
        for (int left = static_cast<int>(jobs.size()); left > 0 && released; --left) {
            released = gate.ReleaseOneWhen(std::min(c.atOnce, left));
            EXPECT_TRUE(released) << left << " left";
        }
        gate.ReleaseAll();
        save.join();
        EXPECT_EQ(gate.Most(), c.atOnce);
        EXPECT_EQ(results, std::vector<HRESULT>(jobs.size(), S_OK));
    }
}

} // namespace
