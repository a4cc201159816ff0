#pragma once

// What the soak tests measure of the whole process: its threads and its
// resident memory, read from /proc.

#include <QDir>
#include <QFile>

#include <cstddef>

#ifdef QUILLET_SANITIZED
// From the sanitizer runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Soak lengths: the sanitizers slow everything several times over.
#ifdef QUILLET_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

inline int ThreadCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Resident set in kilobytes (VmRSS), or -1.
inline long ResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

// The memory the process holds for its data. Under AddressSanitizer freed
// blocks wait in its quarantine and swell the resident set, so there it is
// the heap in use, as the sanitizer's allocator counts it.
inline long MemoryInUseKb() {
#ifdef QUILLET_SANITIZED
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return ResidentKb();
#endif
}
