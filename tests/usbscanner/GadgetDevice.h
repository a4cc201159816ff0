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
    int ep0_ = -1;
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
