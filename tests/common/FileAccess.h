#pragma once

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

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
