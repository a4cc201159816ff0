#pragma once

#include "Descriptors.h"
#include "FrameSource.h"
#include "Record.h"
#include "UvcFunction.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

// Blocking writes to a gadgetfs endpoint that another thread can abandon.
//
// A write to an endpoint file returns only when the host has taken the data.
// The host's driver does not tell a bulk device that streaming stopped (the
// controller answers its clear-halt itself), so a write of the old stream can
// wait for good; a new commit must drop it so that the next stream starts on
// a frame boundary. A signal interrupts the write, and gadgetfs then takes
// the USB request back itself. (Linux AIO writes can be cancelled too, but
// io_cancel gives the request back from inside the AIO context's lock on
// dummy_hcd, a path few drivers exercise; a plain thread with a signal needs
// no AIO context and one write in flight is plenty for these rates.) Each
// write carries a
// token; Allow() names the one token whose writes may go on. A thread of its
// own keeps signalling the writer until a write of any other token has
// returned, so a write that had not quite started yet is caught too.
class InterruptibleWriter {
public:
    InterruptibleWriter();
    ~InterruptibleWriter();
    InterruptibleWriter(const InterruptibleWriter&) = delete;
    InterruptibleWriter& operator=(const InterruptibleWriter&) = delete;

    // On the writing thread: the bytes written, -ECANCELED when the token
    // was or became disallowed, or -errno.
    ssize_t Write(int fd, const void* data, std::size_t size, std::uint64_t token);
    // Any thread.
    void Allow(std::uint64_t token);
    // Allows `token` for `limit`, then disallows it.
    void AllowFor(std::uint64_t token, std::chrono::milliseconds limit);

private:
    void Run(std::stop_token stop);

    std::atomic<std::uint64_t> allowed_{0};
    std::atomic<std::uint64_t> writing_{0};
    std::atomic<pthread_t> writer_{};
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::uint64_t deadlineToken_ = 0;
    std::jthread thread_;
};

// Installs the (empty) handler of the signal that interrupts endpoint I/O.
void InstallInterruptSignal();

// The data stage of a control OUT request as ep0 gave it.
//
// gadgetfs queues the data stage as the setup arrives and hands it to the
// first read after the setup event, and dummy_hcd completes the host's
// transfer without waiting for us. When the host sends its next request
// before we have read the data, gadgetfs queues the next request's data
// stage in the same buffer, and the blocked read returns that one's data (or
// waits for good, when the next request has no data stage); the next read
// after it reports the abort (EIDRM). So the data counts only when it came
// in time, with the setup's length, and with no newer request behind it.
enum class DataStage {
    Taken,       // the request's own data
    WrongLength, // another length than the setup's wLength
    Replaced,    // the host had sent its next request: the data may be that one's
    Lost,        // nothing came in time, or ep0 reported an error
};

struct DataStageRead {
    DataStage stage = DataStage::Lost;
    std::vector<std::uint8_t> data;
    int error = 0;            // errno of a failed read
    bool completed = false;   // ep0 has left the request's data stage
};

// On the thread that reads ep0: reads `length` bytes of data stage, waiting
// at most `limit` (a timer signal interrupts the read; InstallInterruptSignal
// must have run).
DataStageRead ReadDataStage(int fd, std::size_t length, std::chrono::milliseconds limit);
const char* DataStageName(DataStage stage);

struct GadgetOptions {
    std::string gadgetDir = "/dev/gadget";
    std::string controller = "dummy_udc";
    bool realtime = true;
};

// The device on gadgetfs: the controller file with the descriptors written
// to it and its event loop (ep0), the video and status endpoint files, and
// the threads that send frames and button presses. It lives until the
// process ends: closing the controller file is the unplug.
class GadgetDevice {
public:
    GadgetDevice(UvcFunction& function, Record& record, GadgetOptions options);

    bool Start(std::string* error);
    // Pulls the plug now: the host sees the device go at once, however long
    // the rest of the process takes to end. Any thread; once.
    void Unplug();
    // A press and a release of the scanner's button (or only one of them).
    void Button(bool press, bool release);

private:
    void ControlLoop();
    void HandleSetup(const SetupPacket& setup);
    void Standard(const SetupPacket& setup);
    void Class(const SetupPacket& setup);
    void Reply(const SetupPacket& setup, const std::vector<std::uint8_t>& data);
    void StallRequest(const SetupPacket& setup);
    void Acknowledge();
    void LeaveDataStage();
    bool ConfigureEndpoints();
    int OpenEndpoint(const std::string& file, const std::vector<std::uint8_t>& full,
                     const std::vector<std::uint8_t>& high);
    void StreamChanged();
    void PrepareFrames();
    void StreamLoop(std::stop_token stop);
    void StatusLoop(std::stop_token stop);

    UvcFunction& function_;
    Record& record_;
    GadgetOptions options_;
    std::atomic<int> ep0_{-1};
    std::atomic<bool> controlEnded_{false};
    std::atomic<int> videoFd_{-1};
    std::atomic<int> statusFd_{-1};
    UsbSpeed speed_ = UsbSpeed::High;

    FrameSource frames_;
    std::uint64_t preparedGeneration_ = 0; // the stream thread's (and Start's, before it)
    InterruptibleWriter videoWriter_;
    InterruptibleWriter statusWriter_;

    std::mutex streamMutex_;
    std::condition_variable_any streamWake_;
    std::uint64_t streamChanges_ = 0;

    std::mutex statusMutex_;
    std::condition_variable_any statusWake_;
    struct ButtonState {
        std::uint8_t pressed;
        std::chrono::steady_clock::time_point queued;
    };
    std::deque<ButtonState> buttonStates_;
    std::uint64_t statusToken_ = 0;

    std::jthread control_;
    std::jthread stream_;
    std::jthread status_;
};
