#pragma once

#include "platform/devices/v4l2/V4l2Node.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

struct v4l2_buffer;

// Timing of the still made by a format switch (tests shorten the give-up).
struct V4l2StillTiming {
    int warmupFrames = 3;                   // frames dropped after the switch
    std::chrono::milliseconds giveUp{4000}; // no still by then: back to the preview
};
V4l2StillTiming& StillTiming();

// The one V4L2 stream of a node: mmap buffers, a poll thread that hands
// preview frames on, and the still made by switching the stream to the
// still format for one good frame and back. A device that vanishes
// (ENODEV) ends the thread quietly.
class V4l2Stream {
public:
    // Called on the poll thread; the bytes are valid during the call.
    using PreviewSink = std::function<void(const std::uint8_t* bytes, std::size_t size,
                                           const V4l2Format& format, int bytesPerLine)>;
    using StillSink = std::function<void(std::vector<std::uint8_t> jpeg)>;

    explicit V4l2Stream(std::shared_ptr<V4l2Node> node);
    ~V4l2Stream();
    V4l2Stream(const V4l2Stream&) = delete;
    V4l2Stream& operator=(const V4l2Stream&) = delete;

    // Sets the capture format and starts streaming; EBUSY on the way is the
    // sharing-violation code.
    HRESULT Start(const V4l2Format& capture, std::optional<V4l2Format> still, PreviewSink preview,
                  StillSink stillSink);
    void Stop();
    // Asks for one still; VFW_E_NOT_RUNNING when nothing streams.
    HRESULT RequestStill();
    bool Running() const { return thread_.joinable() && !ended_.load(); }

private:
    int Configure(const V4l2Format& format); // 0 or -errno; tears down on failure
    void Teardown();
    bool ResumePreview();
    void Loop(std::stop_token stop);
    void HandleFrame(const std::uint8_t* bytes, std::size_t size, bool damaged);
    // Not damaged, not empty and, for MJPEG, a whole JPEG file.
    bool IsGoodFrame(const v4l2_buffer& b) const;
    // Dequeues every other filled buffer; leaves the newest complete frame
    // (or, with none, the newest) in `newest` and requeues the rest.
    // False when the device has gone.
    bool TakeNewest(v4l2_buffer* newest);
    void LogStillTaken() const;

    struct Buffer {
        void* address = nullptr;
        std::size_t length = 0;
    };
    enum class Mode { Preview, Still, StillSameFormat };

    std::shared_ptr<V4l2Node> node_;
    V4l2Format capture_;
    std::optional<V4l2Format> still_;
    V4l2Format current_;
    int bytesPerLine_ = 0;
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    PreviewSink preview_;
    StillSink stillSink_;
    Mode mode_ = Mode::Preview;
    int warmupLeft_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    int staleFrames_ = 0; // live frames given back undecoded since the start
    // When the still under way was asked for (UI thread, steady clock ticks)
    // and how it went (poll thread), for the debug log.
    std::atomic<std::chrono::steady_clock::rep> stillAskedAt_{0};
    struct StillClock {
        std::chrono::steady_clock::time_point asked, begun, switched;
        int dropped = 0;
    } stillClock_;
    std::atomic<bool> stillRequested_{false};
    std::atomic<bool> ended_{false};
    std::jthread thread_;
};
