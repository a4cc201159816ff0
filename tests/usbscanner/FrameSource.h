#pragma once

#include "DeviceDescription.h"

#include "platform/devices/virtual/VirtualPicture.h"

#include <cstdint>
#include <memory>
#include <vector>

// The pictures the emulated device sends: the virtual scanner's film with
// the device's settings applied, as JPEG or as YUYV 4:2:2. The last frame
// is kept while size and settings stay the same.
class FrameSource {
public:
    explicit FrameSource(int jpegQuality) : quality_(jpegQuality) {}

    std::shared_ptr<const std::vector<std::uint8_t>> Frame(PixelFormat pixels, int width,
                                                           int height,
                                                           const PictureSettings& settings,
                                                           std::uint64_t generation);

private:
    int quality_;
    VirtualPicturePipeline pipeline_;
    PixelFormat lastPixels_ = PixelFormat::Mjpeg;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
    std::uint64_t lastGeneration_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> last_;
};

// BT.601 limited-range YUYV of an RGB picture (two pixels share U and V).
std::vector<std::uint8_t> ToYuyv(const QImage& picture);
