#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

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
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> lines_;
    bool writing_ = false;
    std::condition_variable_any written_;
    std::jthread thread_;
};
