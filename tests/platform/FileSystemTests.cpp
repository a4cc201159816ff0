/*
 * Tests directory creation, file replacement that leaves no stray files, and the mapping of
 * failures to HRESULTs and system messages, using temporary directories and a helper listing
 * places the user cannot write.
 */
#include "common/FileAccess.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares unequal to any
// written text.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FileSystem, CreateDirectoryPathMakesEveryLevel) {
    QTemporaryDir dir;
    // The doubled and trailing slashes must be tolerated; repeating the call, or naming the
    // existing root, still succeeds.
    const QString deep = dir.filePath("a/b//c/");
    EXPECT_EQ(CreateDirectoryPath(deep), S_OK);
    EXPECT_TRUE(QFileInfo(dir.filePath("a/b/c")).isDir());
    EXPECT_EQ(CreateDirectoryPath(deep), S_OK); // already there
    EXPECT_EQ(CreateDirectoryPath(dir.path()), S_OK);
}

TEST(FileSystem, FailuresCarryTheSystemsReason) {
    UnwritablePlaces places;
    ASSERT_TRUE(places.Ready());
    OrdinaryUserFileAccess ordinary;
    for (const UnwritablePlaces::Case& c : places.Cases()) {
        SCOPED_TRACE(c.what);
        // A folder that is there takes no file; one that is not cannot be made.
        const HRESULT hr =
            c.exists ? WriteFileReplacing(c.folder + "/f", "bytes") : CreateDirectoryPath(c.folder);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(SystemErrorMessage(hr), c.reason);
    }
    // The failed writes must leave nothing behind in the locked folder, hidden files included.
    EXPECT_TRUE(QDir(places.Locked())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(SystemErrorMessage(S_OK).isEmpty());
    EXPECT_EQ(SystemErrorMessage(HResultFromErrno(ENOSPC)), "No space left on device");
}

TEST(FileSystem, WriteReplacesAndLeavesNothingElse) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f.bin");
    ASSERT_EQ(WriteFileReplacing(path, "first"), S_OK);
    ASSERT_EQ(WriteFileReplacing(path, "second"), S_OK);
    EXPECT_EQ(ReadAll(path), "second");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.bin"});
    // New files get the usual permissions, not a temporary file's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(QFileInfo(path).permission(QFile::ReadOther), (mask & 0004) == 0);
}

} // namespace
