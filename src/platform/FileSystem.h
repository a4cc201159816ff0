#pragma once

#include "platform/hresult.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Files and folders with the system's reason for a failure kept in the
// result: a failed call returns HRESULT_FROM_WIN32 of the Win32 code that
// matches the errno, and SystemErrorMessage() gives its text.

// The failure result for an errno value (0 gives S_OK).
HRESULT HResultFromErrno(int error);

// A readable reason for a result ("Permission denied", "No space left on
// device", ...); empty for a success.
QString SystemErrorMessage(HRESULT hr);

// Creates the folder and every missing level above it. S_OK when it exists
// afterwards (also when it was there already).
HRESULT CreateDirectoryPath(const QString& path);

// Writes the bytes to a file beside `path` and renames it over `path`, so a
// failed write leaves neither a torn file nor a stray one, and a file that
// was there is kept.
HRESULT WriteFileReplacing(const QString& path, const QByteArray& bytes);

// The same with the contents written by `write` into the open file
// descriptor; it returns 0 or the errno of its failure.
HRESULT WriteFileReplacing(const QString& path, const std::function<int(int fd)>& write);

// Writes all of `data` to the file descriptor; false with errno set when
// that fails.
bool WriteAll(int fd, const char* data, qsizetype size);
