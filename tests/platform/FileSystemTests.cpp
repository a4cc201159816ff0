#include "common/FileAccess.h"
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FileSystem, CreateDirectoryPathMakesEveryLevel) {
    QTemporaryDir dir;
    const QString deep = dir.filePath("a/b//c/");
    EXPECT_EQ(CreateDirectoryPath(deep), S_OK);
    EXPECT_TRUE(QFileInfo(dir.filePath("a/b/c")).isDir());
    EXPECT_EQ(CreateDirectoryPath(deep), S_OK); // already there
    EXPECT_EQ(CreateDirectoryPath(dir.path()), S_OK);
}

TEST(FileSystem, FailuresCarryTheSystemsReason) {
    QTemporaryDir dir;
    const QString file = dir.filePath("plain");
    ASSERT_EQ(WriteFileReplacing(file, "x"), S_OK);
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // The temporary folder must be open to the ordinary user for the checks.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    OrdinaryUserFileAccess ordinary;

    struct Case {
        const char* what;
        QString folder;
        HRESULT expected;
        const char* reason;
    } cases[] = {
        {"a file on the way", file + "/sub", HRESULT_FROM_WIN32(267), "Not a directory"},
        {"the path is a file", file, HRESULT_FROM_WIN32(267), "Not a directory"},
        {"read-only parent", locked + "/new", HRESULT_FROM_WIN32(5), "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HRESULT hr = CreateDirectoryPath(c.folder);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(SystemErrorMessage(hr), c.reason);
    }
    const HRESULT hr = WriteFileReplacing(locked + "/f", "bytes");
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(5));
    EXPECT_TRUE(QDir(locked).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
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
