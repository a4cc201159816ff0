#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

// A mutex whose holder runs at the priority of the most urgent thread waiting
// for it. The control endpoint's real-time thread takes the record's lock
// right after it has answered the host; when the writer thread held it and
// was preempted by an ordinary thread, the host could send two more requests
// meanwhile, and gadgetfs drops a setup nobody has read when the next comes.
class PriorityInheritingMutex {
public:
    PriorityInheritingMutex();
    ~PriorityInheritingMutex();
    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    pthread_mutex_t mutex_;
};

// The record of what the device was told and did, one line each, written by
// a thread of its own so that the control endpoint never waits for a disk:
//   <milliseconds since start> <what>
// Without a file the lines go nowhere (standard error with --verbose).
class Record {
public:
    Record(const std::string& path, bool echo);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void Line(const std::string& text);
    // Returns once every line so far is written.
    void Flush();

private:
    void Run(std::stop_token stop);

    int fd_ = -1;
    bool echo_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    PriorityInheritingMutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> lines_;
    bool writing_ = false;
    std::condition_variable_any written_;
    std::jthread thread_;
};
