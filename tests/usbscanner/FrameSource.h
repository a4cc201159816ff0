#pragma once

#include "DeviceDescription.h"

#include "platform/devices/virtual/VirtualPicture.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The pictures the emulated device sends: the virtual scanner's film with
// the device's settings applied, as JPEG or as YUYV 4:2:2.
//
// Drawing a 2592 × 1944 still from scratch takes half a second on a fast
// machine and several in the virtual machine, far longer than a scanner's
// chip needs, so the other sizes are drawn ahead (Prepare) by a thread at
// idle priority with a pipeline of its own, once the settings have held
// still for a moment. Frame() takes a finished one when it is there.
class FrameSource {
public:
    explicit FrameSource(int jpegQuality);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

    Bytes Frame(PixelFormat pixels, int width, int height, const PictureSettings& settings,
                std::uint64_t generation);

    struct Size {
        PixelFormat pixels;
        int width, height;
    };
    // Draws these ahead for these settings (a later call replaces an
    // earlier one that has not started).
    void Prepare(std::vector<Size> sizes, const PictureSettings& settings,
                 std::uint64_t generation);
    // Whether that frame is drawn and kept.
    bool Has(PixelFormat pixels, int width, int height, std::uint64_t generation) {
        return Find(pixels, width, height, generation) != nullptr;
    }

private:
    struct Entry {
        PixelFormat pixels;
        int width, height;
        std::uint64_t generation;
        Bytes bytes;
    };
    Bytes Find(PixelFormat pixels, int width, int height, std::uint64_t generation);
    void Keep(Entry entry);
    Bytes Render(VirtualPicturePipeline& pipeline, PixelFormat pixels, int width, int height,
                 const PictureSettings& settings, std::uint64_t generation);
    void PrepareLoop(std::stop_token stop);

    int quality_;
    VirtualPicturePipeline pipeline_;
    VirtualPicturePipeline preparePipeline_;

    std::mutex mutex_;
    std::deque<Entry> cache_;
    std::condition_variable_any wake_;
    std::vector<Size> wanted_;
    PictureSettings wantedSettings_;
    std::uint64_t wantedGeneration_ = 0;
    std::uint64_t requests_ = 0;
    std::jthread preparer_;
};

// BT.601 limited-range YUYV of an RGB picture (two pixels share U and V).
std::vector<std::uint8_t> ToYuyv(const QImage& picture);
