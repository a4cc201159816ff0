#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <vector>

// JPEG through TurboJPEG. Decoded pictures are QImage::Format_RGB32.

// No picture above this many pixels is decoded, whatever its format: its
// header comes from the device or a file and may claim 65535 × 65535, which
// would cost gigabytes. Such a picture counts as undecodable.
constexpr std::int64_t kMaxDecodedPixels = 100'000'000;
bool WithinDecodeLimit(int width, int height);

struct JpegScale {
    int num = 1;
    int denom = 1;
    int Apply(int size) const { return (size * num + denom - 1) / denom; }
    friend bool operator==(const JpegScale&, const JpegScale&) = default;
};

// Size of the picture in the header (as claimed, even above the decode
// limit); false for bytes that are not a JPEG.
bool ReadJpegSize(const std::uint8_t* data, std::size_t size, int* width, int* height);

// Full decode at `scale` (one of JpegScalingFactors()); a null image when the
// bytes cannot be decoded, the picture is above kMaxDecodedPixels or the
// scale is not offered. A stream cut short decodes as far as it goes (the
// rest comes out grey): the data are never read past their end.
QImage DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegScale scale = {});

// The scaling factors the library offers, largest first.
const std::vector<JpegScale>& JpegScalingFactors();

// The cheapest decode that still covers `target` (both sides at least the
// target's, or full size when the picture is smaller). Only the power-of-two
// factors 1, 1/2, 1/4, 1/8 are considered: their reduced inverse transforms
// are cheaper than the other factors, which cost about as much as a full
// decode plus the extra scaling.
JpegScale CoveringJpegScale(int width, int height, QSize target);
QImage DecodeJpegCovering(const std::uint8_t* data, std::size_t size, QSize target);

enum class JpegChroma {
    Subsampled420, // colour at half resolution both ways: live frames, small files
    Full444,       // colour at full resolution: saved scans
};

// Encodes an image (any format; converted to RGB32 first) as a baseline JPEG.
// Empty on failure.
QByteArray EncodeJpeg(const QImage& image, int quality = 90,
                      JpegChroma chroma = JpegChroma::Subsampled420);
