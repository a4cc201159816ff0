// Saved files as photo tools and archives see them: ExifTool's validator and
// libtiff's own reader are run on files written by a Save. Both programs are
// test dependencies (scripts/install-deps.sh); a missing one fails the test.

#include "imagestore/BatchSave.h"
#include "imagestore/SaveImage.h"
#include "platform/imaging/Jpeg.h"

#include "imagestore/StillPictures.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QDateTime kSaveTime(QDate(2024, 3, 5), QTime(14, 30, 12));

struct ToolRun {
    bool started = false;
    int exitCode = -1;
    QString out, err;
};

ToolRun RunTool(const QString& program, const QStringList& arguments) {
    ToolRun run;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return run;
    run.started = true;
    process.waitForFinished(60000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString Tool(const char* name, const char* package) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        ADD_FAILURE() << name << " is not installed: the saved files cannot be validated "
                      << "(Debian package " << package << ", see scripts/install-deps.sh)";
    return path;
}

// A still of 135 film and one of 126 film turned once, saved by one Save in
// the given format; the paths of the files.
QStringList SaveTwoStills(const QString& folder, int format) {
    const QByteArray still = EncodeJpeg(NoisePicture(640, 480), 90);
    ImageList list;
    list.push_back(MakeImageRecord(Bytes(still), still.size(), 0, 0, 640, 480));
    list.back().filmType = 1;
    list.push_back(MakeImageRecord(Bytes(still), still.size(), 1, 0, 640, 480));
    list.back().rotation = 1;
    list.back().filmType = 0;
    const std::vector<HRESULT> results = SaveImageList(list, -1, folder, kSaveTime, format);
    QStringList paths;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], S_OK);
        paths << SaveFileName(folder, kSaveTime, static_cast<int>(i) + 1, format);
    }
    return paths;
}

// ExifTool checks the structure and every tag a JPEG's or TIFF's EXIF must
// carry; its verdict on a sound file is exactly "OK", with no warning, and
// it reads Qt's sRGB profile by its description.
TEST(SavedFileValidation, ExifToolFindsNothingToWarnAbout) {
    const QString exiftool = Tool("exiftool", "libimage-exiftool-perl");
    ASSERT_FALSE(exiftool.isEmpty());
    for (int format : {kSaveJpg, kSaveTiff}) {
        SCOPED_TRACE(format == kSaveJpg ? "JPG" : "TIFF");
        QTemporaryDir dir;
        for (const QString& path : SaveTwoStills(dir.path(), format)) {
            SCOPED_TRACE(path.toStdString());
            const ToolRun validate =
                RunTool(exiftool, {"-validate", "-warning", "-error", "-a", "-s", path});
            ASSERT_TRUE(validate.started);
            EXPECT_EQ(validate.exitCode, 0) << validate.err.toStdString();
            EXPECT_EQ(validate.out.trimmed(), "Validate                        : OK")
                << validate.out.toStdString();
            const ToolRun profile = RunTool(exiftool, {"-s3", "-ProfileDescription", path});
            EXPECT_EQ(profile.out.trimmed(), "sRGB");
            const ToolRun space = RunTool(exiftool, {"-s3", "-ColorSpace", path});
            EXPECT_EQ(space.out.trimmed(), "sRGB");
        }
    }
}

// libtiff's own dump reads every directory, the Exif IFD included, and the
// data of every strip without a complaint.
TEST(SavedFileValidation, TiffinfoReadsTheFileWithoutComplaint) {
    const QString tiffinfo = Tool("tiffinfo", "libtiff-tools");
    ASSERT_FALSE(tiffinfo.isEmpty());
    QTemporaryDir dir;
    for (const QString& path : SaveTwoStills(dir.path(), kSaveTiff)) {
        SCOPED_TRACE(path.toStdString());
        const ToolRun dump = RunTool(tiffinfo, {"-D", path});
        ASSERT_TRUE(dump.started);
        EXPECT_EQ(dump.exitCode, 0);
        EXPECT_TRUE(dump.err.isEmpty()) << dump.err.toStdString();
        EXPECT_TRUE(dump.out.contains("Compression Scheme: LZW"));
        EXPECT_TRUE(dump.out.contains("Predictor: horizontal differencing"));
        EXPECT_TRUE(dump.out.contains("EXIFIFDOffset:"));
    }
}

} // namespace
