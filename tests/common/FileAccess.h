#pragma once

#include "platform/hresult.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <vector>

// Test helpers for failed writes.

// Caps the size of files this process writes, as a full disk would: a write
// past the cap fails with EFBIG instead of raising SIGXFSZ.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = saved_;
        capped.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    bool Active() const { return active_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool active_ = false;
};

// File access checks of the calling thread as an ordinary user: a test run
// as root would otherwise write into read-only folders. Does nothing when
// the process is not root.
class OrdinaryUserFileAccess {
public:
    OrdinaryUserFileAccess() {
        if (::geteuid() == 0) {
            setfsgid(65534);
            setfsuid(65534);
            switched_ = true;
        }
    }
    ~OrdinaryUserFileAccess() {
        if (switched_) {
            setfsuid(0);
            setfsgid(0);
        }
    }
    OrdinaryUserFileAccess(const OrdinaryUserFileAccess&) = delete;
    OrdinaryUserFileAccess& operator=(const OrdinaryUserFileAccess&) = delete;

private:
    bool switched_ = false;
};

// Folders an ordinary user cannot write files into, in a temporary folder
// open to that user: a read-only folder, a folder to be made inside it, and
// paths through a plain file.
class UnwritablePlaces {
public:
    struct Case {
        const char* what;
        QString folder;
        bool exists;      // the folder is there (only writing into it fails)
        HRESULT expected; // the failure, as the system's reason
        const char* reason;
    };

    UnwritablePlaces() {
        locked_ = dir_.filePath("locked");
        plainFile_ = dir_.filePath("plain");
        QFile file(plainFile_);
        ready_ = dir_.isValid() && QDir().mkdir(locked_) &&
                 QFile::setPermissions(dir_.path(), kOpen | QFile::WriteOwner) &&
                 QFile::setPermissions(locked_, kOpen) && file.open(QIODevice::WriteOnly) &&
                 file.write("x") == 1;
    }
    ~UnwritablePlaces() { QFile::setPermissions(locked_, kOpen | QFile::WriteOwner); }
    UnwritablePlaces(const UnwritablePlaces&) = delete;
    UnwritablePlaces& operator=(const UnwritablePlaces&) = delete;

    bool Ready() const { return ready_; }
    const QString& Locked() const { return locked_; }

    std::vector<Case> Cases() const {
        const HRESULT denied = HRESULT_FROM_WIN32(5);   // ERROR_ACCESS_DENIED
        const HRESULT notDir = HRESULT_FROM_WIN32(267); // ERROR_DIRECTORY
        return {
            {"folder that cannot be created", locked_ + "/Scans/2024", false, denied,
             "Permission denied"},
            {"read-only folder", locked_, true, denied, "Permission denied"},
            {"folder path that is a file", plainFile_, false, notDir, "Not a directory"},
            {"folder below a file", plainFile_ + "/sub", false, notDir, "Not a directory"},
        };
    }

private:
    static constexpr QFile::Permissions kOpen =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    QTemporaryDir dir_;
    QString locked_, plainFile_;
    bool ready_ = false;
};
