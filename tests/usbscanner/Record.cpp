/*
 * Queues timestamped lines from any thread and writes them on a thread of its own, to an
 * append-only file and, with echo, to standard error. Line stamps and pushes a line, then wakes
 * the writer; Run swaps the whole queue out under the lock and writes outside it, so callers hold
 * the lock only for a push. Flush waits until the queue is empty and no batch is in flight. After
 * a stop request Run still drains the queue before returning.
 */
#include "Record.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

PriorityInheritingMutex::PriorityInheritingMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

PriorityInheritingMutex::~PriorityInheritingMutex() {
    pthread_mutex_destroy(&mutex_);
}

void PriorityInheritingMutex::lock() {
    pthread_mutex_lock(&mutex_);
}

void PriorityInheritingMutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}

bool PriorityInheritingMutex::try_lock() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

// A failed open is reported and leaves fd_ at -1, so lines then reach only standard error, and
// only with echo.
Record::Record(const std::string& path, bool echo) : echo_(echo) {
    if (!path.empty()) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0)
            std::perror(path.c_str());
    }
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

Record::~Record() {
    thread_.request_stop();
    thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void Record::Line(const std::string& text) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::to_string(ms) + " " + text + "\n");
    }
    wake_.notify_one();
}

void Record::Flush() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return lines_.empty() && !writing_; });
}

void Record::Run(std::stop_token stop) {
    for (;;) {
        std::deque<std::string> batch;
        {
            std::unique_lock lock(mutex_);
            // Cleared and announced at the top of every pass, after the previous batch is written,
            // so Flush cannot return while a batch is still going out.
            writing_ = false;
            written_.notify_all();
            wake_.wait(lock, stop, [this] { return !lines_.empty(); });
            batch.swap(lines_);
            if (batch.empty() && stop.stop_requested())
                return;
            writing_ = true;
        }
        std::string text;
        for (const std::string& line : batch)
            text += line;
        if (fd_ >= 0) {
            std::size_t done = 0;
            // write may take only part of the text, so the loop resumes at done; an error or a
            // zero-byte write drops the rest of this batch.
            while (done < text.size()) {
                const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
        }
        if (echo_)
            std::fputs(text.c_str(), stderr);
    }
}
