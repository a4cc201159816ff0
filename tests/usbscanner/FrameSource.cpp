#include "FrameSource.h"

#include <algorithm>
#include <cmath>

std::vector<std::uint8_t> ToYuyv(const QImage& source) {
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width() & ~1;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * rgb.height() * 2);
    auto y = [](QRgb p) {
        return std::clamp(static_cast<int>(std::lround(16 + 0.257 * qRed(p) + 0.504 * qGreen(p) +
                                                       0.098 * qBlue(p))),
                          16, 235);
    };
    std::size_t o = 0;
    for (int row = 0; row < rgb.height(); ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
        for (int x = 0; x < w; x += 2) {
            const QRgb a = line[x];
            const QRgb b = line[x + 1];
            const double r = (qRed(a) + qRed(b)) / 2.0;
            const double g = (qGreen(a) + qGreen(b)) / 2.0;
            const double bl = (qBlue(a) + qBlue(b)) / 2.0;
            const int u = std::clamp(static_cast<int>(std::lround(128 - 0.148 * r - 0.291 * g +
                                                                  0.439 * bl)),
                                     16, 240);
            const int v = std::clamp(static_cast<int>(std::lround(128 + 0.439 * r - 0.368 * g -
                                                                  0.071 * bl)),
                                     16, 240);
            out[o++] = static_cast<std::uint8_t>(y(a));
            out[o++] = static_cast<std::uint8_t>(u);
            out[o++] = static_cast<std::uint8_t>(y(b));
            out[o++] = static_cast<std::uint8_t>(v);
        }
    }
    return out;
}

std::shared_ptr<const std::vector<std::uint8_t>>
FrameSource::Frame(PixelFormat pixels, int width, int height, const PictureSettings& settings,
                   std::uint64_t generation) {
    if (last_ && pixels == lastPixels_ && width == lastWidth_ && height == lastHeight_ &&
        generation == lastGeneration_)
        return last_;
    const QSize size(width, height);
    std::vector<std::uint8_t> bytes;
    if (pixels == PixelFormat::Mjpeg) {
        const QByteArray jpeg = pipeline_.Jpeg(size, settings, generation, quality_);
        bytes.assign(jpeg.begin(), jpeg.end());
    } else {
        bytes = ToYuyv(pipeline_.Picture(size, settings, generation));
    }
    last_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    lastPixels_ = pixels;
    lastWidth_ = width;
    lastHeight_ = height;
    lastGeneration_ = generation;
    return last_;
}
