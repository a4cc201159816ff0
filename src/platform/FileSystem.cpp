/*
 * Creates folders and replaces files through POSIX calls, and reports each failure as
 * HRESULT_FROM_WIN32 of the Win32 code that kErrnoCodes pairs with the errno. SystemErrorMessage
 * reads that table backwards to get the system text. WriteFileReplacing writes into a uniquely
 * named hidden file in the target's directory, closes it, and renames it over the target,
 * unlinking it on any failure. CreateDirectoryPath creates the path one level at a time, from the
 * top down.
 */
#include "platform/FileSystem.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace {
// errno values a file write can meet, with the Win32 code of the same
// meaning. The first row of a code gives its text back.
struct ErrnoCode {
    int error;
    std::uint32_t win32;
};
// Reverse lookup takes the first row with a code, so row order decides the text. Code 5 reads as
// EACCES, never as EPERM.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, 3},         // ERROR_PATH_NOT_FOUND
    {EACCES, 5},         // ERROR_ACCESS_DENIED
    {EPERM, 5},          //
    {EMFILE, 4},         // ERROR_TOO_MANY_OPEN_FILES
    {ENOMEM, 8},         // ERROR_NOT_ENOUGH_MEMORY
    {EROFS, 19},         // ERROR_WRITE_PROTECT
    {ENXIO, 21},         // ERROR_NOT_READY
    {ENODEV, 21},        //
    {EIO, 29},           // ERROR_WRITE_FAULT
    {EINVAL, 87},        // ERROR_INVALID_PARAMETER
    {ENOSPC, 112},       // ERROR_DISK_FULL
    {EEXIST, 183},       // ERROR_ALREADY_EXISTS
    {ENAMETOOLONG, 206}, // ERROR_FILENAME_EXCED_RANGE
    {EFBIG, 223},        // ERROR_FILE_TOO_LARGE
    {ENOTDIR, 267},      // ERROR_DIRECTORY
    {EISDIR, 336},       // ERROR_DIRECTORY_NOT_SUPPORTED
    {ELOOP, 1921},       // ERROR_CANT_RESOLVE_FILENAME
    {EDQUOT, 1295},      // ERROR_DISK_QUOTA_EXCEEDED
};
// Every errno missing from the table maps here, so its message becomes the EIO text from the EIO
// row.
constexpr std::uint32_t kUnknownWriteFault = 29; // ERROR_WRITE_FAULT

QString ErrnoText(int error) {
    // A null result, for a value the C library does not know, gives "Error N" instead.
    const char* text = strerrordesc_np(error);
    return text ? QString::fromUtf8(text) : QStringLiteral("Error %1").arg(error);
}

std::string NativePath(const QString& path) {
    // The path is converted to the local filesystem encoding that the POSIX calls expect.
    return QFile::encodeName(path).toStdString();
}

} // namespace

bool WriteAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        // A short write advances data and retries for the rest. A size of 0 returns true without
        // calling write.
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(size));
        if (written < 0) {
            // A signal interrupting the call is not a failure: the same write is repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

HRESULT HResultFromErrno(int error) {
    if (error == 0)
        return S_OK;
    for (const ErrnoCode& row : kErrnoCodes)
        if (row.error == error)
            return HRESULT_FROM_WIN32(row.win32);
    return HRESULT_FROM_WIN32(kUnknownWriteFault);
}

QString SystemErrorMessage(HRESULT hr) {
    if (SUCCEEDED(hr))
        return {};
    if (hr == E_OUTOFMEMORY)
        return ErrnoText(ENOMEM);
    if (hr == E_INVALIDARG)
        return ErrnoText(EINVAL);
    // Only results built by HRESULT_FROM_WIN32 are looked up. For example, 0x80070070 holds code
    // 112 and gives the ENOSPC text.
    if ((static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) {
        const std::uint32_t code = static_cast<std::uint32_t>(hr) & 0xFFFFu;
        for (const ErrnoCode& row : kErrnoCodes)
            if (row.win32 == code)
                return ErrnoText(row.error);
    }
    return QStringLiteral("Error 0x%1")
        .arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'));
}

HRESULT CreateDirectoryPath(const QString& path) {
    if (path.isEmpty())
        return HResultFromErrno(ENOENT);
    const std::string native = NativePath(path);
    // Each level from the top: mkdir, and an existing entry must be a folder.
    for (std::size_t end = 1; end <= native.size(); ++end) {
        // Each prefix ending before a separator, and the whole path, is one level. "/a/b" tries
        // "/a" and then "/a/b", while "/" alone tries nothing and returns S_OK.
        if (end != native.size() && native[end] != '/')
            continue;
        // This skips the empty prefix of "/a//b" at the second slash and the repeat of "/a/" at
        // its end.
        if (native[end - 1] == '/')
            continue; // a doubled or trailing separator
        const std::string level = native.substr(0, end);
        if (::mkdir(level.c_str(), 0777) == 0)
            continue;
        // errno is saved because the stat below may overwrite it.
        const int error = errno;
        struct stat info {};
        // mkdir can answer EACCES or EROFS for a level that already exists, so stat decides
        // whether it is a folder to continue through.
        if (error == EEXIST || error == EACCES || error == EROFS) {
            if (::stat(level.c_str(), &info) == 0) {
                if (S_ISDIR(info.st_mode))
                    continue;
                return HResultFromErrno(ENOTDIR);
            }
        }
        return HResultFromErrno(error);
    }
    return S_OK;
}

HRESULT WriteFileReplacing(const QString& path, const QByteArray& bytes) {
    // The lambda reads errno right after WriteAll fails, before any other call can change it.
    return WriteFileReplacing(path, [&bytes](int fd) {
        return WriteAll(fd, bytes.constData(), bytes.size()) ? 0 : errno;
    });
}

HRESULT WriteFileReplacing(const QString& path, const std::function<int(int fd)>& write) {
    // The counter is shared by all calls and threads in the process, and the pid separates
    // processes.
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(path);
    // A path ending in a separator has no file name.
    if (info.fileName().isEmpty())
        return HResultFromErrno(EISDIR);
    // Created with 0666 so the umask applies as to any new file.
    int fd = -1;
    std::string temporary;
    // O_EXCL makes an existing name fail with EEXIST, and the next counter value is tried, up to
    // 100 times. Any other error returns at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // For example, "/d/f.txt" in process 42 with counter 0 gives "/d/.f.txt.42.0.part".
        // Keeping it in the same directory keeps the rename on one filesystem.
        temporary = NativePath(info.path() + QStringLiteral("/.") + info.fileName() +
                               QStringLiteral(".%1.%2.part").arg(::getpid()).arg(counter++));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return HResultFromErrno(errno);
    }
    if (fd < 0)
        return HResultFromErrno(EEXIST);
    // A null callback counts as EINVAL, so the empty file is still closed and removed.
    int error = write ? write(fd) : EINVAL;
    // A close failure is recorded only when writing succeeded, so the first error is the one
    // reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), NativePath(path).c_str()) != 0)
        error = errno;
    // The target is never touched on failure; only the temporary is removed.
    if (error != 0) {
        ::unlink(temporary.c_str());
        return HResultFromErrno(error);
    }
    return S_OK;
}
