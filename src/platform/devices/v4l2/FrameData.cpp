/*
 * Turns raw capture buffers into usable data. It tells whether a buffer holds a whole JPEG,
 * inserts the standard Huffman tables into a JPEG that has none of its own, and converts packed
 * YUYV to RGB32. The JPEG side only walks the marker segments before the first scan and never
 * decodes. A buffer it cannot parse comes back as an unchanged copy, and a YUYV buffer with bad
 * geometry gives a null image.
 */
#include "platform/devices/v4l2/FrameData.h"

#include "platform/imaging/Jpeg.h"

#include <algorithm>
#include <array>

namespace {

// The standard Huffman tables of the JPEG standard (its annex K): for each
// table its class/id byte, the code counts per length 1..16, the symbols.
constexpr std::uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC tables share these twelve symbols; only their code counts differ.
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// One DHT segment holding the four tables.
std::vector<std::uint8_t> StandardHuffmanSegment() {
    std::vector<std::uint8_t> body;
    auto table = [&](std::uint8_t classAndId, const std::uint8_t(&bits)[16],
                     const std::uint8_t* values, std::size_t count) {
        body.push_back(classAndId);
        body.insert(body.end(), bits, bits + 16);
        body.insert(body.end(), values, values + count);
    };
    // The class/id byte holds the class in its high nibble (0 DC, 1 AC) and the table id in the
    // low one: luminance uses id 0, chrominance id 1.
    table(0x00, kDcLuminanceBits, kDcValues, std::size(kDcValues));
    table(0x10, kAcLuminanceBits, kAcLuminanceValues, std::size(kAcLuminanceValues));
    table(0x01, kDcChrominanceBits, kDcValues, std::size(kDcValues));
    table(0x11, kAcChrominanceBits, kAcChrominanceValues, std::size(kAcChrominanceValues));
    // The length counts its own two bytes but not the marker: 2 × (1 + 16 + 12) + 2 × (1 + 16 +
    // 162) + 2 = 418, written big-endian as 0x01 0xA2.
    const std::size_t length = body.size() + 2;
    std::vector<std::uint8_t> segment = {0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length & 0xFF)};
    segment.insert(segment.end(), body.begin(), body.end());
    return segment;
}

// Conversion results can leave 0..255. For example, Y 255 with U, V 128 gives (298 × 239 + 128) >>
// 8 = 278, which is clamped to 255.
int Clamp8(int v) {
    return std::clamp(v, 0, 255);
}

} // namespace

// Requires SOI at the start and EOI at the end, after zero bytes following the EOI are trimmed.
// Example: FF D8 … FF D9 00 00 counts as complete, while a buffer cut before its EOI does not.
bool IsCompleteJpeg(const std::uint8_t* data, std::size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // Keeping size at 4 or more stops the EOI test from reading the SOI bytes.
    while (size > 4 && data[size - 1] == 0x00)
        --size;
    return data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

std::vector<std::uint8_t> WithHuffmanTables(const std::uint8_t* data, std::size_t size) {
    if (!data)
        return {};
    // This copy is the answer for every case that cannot, or need not, be changed.
    std::vector<std::uint8_t> same(data, data + size);
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return same;
    std::size_t offset = 2;
    // Each step needs a marker and its two length bytes inside the buffer; a walk that runs out
    // returns the copy.
    while (offset + 4 <= size) {
        if (data[offset] != 0xFF)
            return same; // not a marker where one must be
        const std::uint8_t marker = data[offset + 1];
        if (marker == 0xFF) { // fill byte
            ++offset;
            continue;
        }
        if (marker == 0xC4)
            return same; // has its own tables
        // The tables go right before the first scan, and the rest of the input, scan data
        // included, follows unchanged.
        if (marker == 0xDA) {
            std::vector<std::uint8_t> out(data, data + offset);
            const std::vector<std::uint8_t> segment = StandardHuffmanSegment();
            out.insert(out.end(), segment.begin(), segment.end());
            out.insert(out.end(), data + offset, data + size);
            return out;
        }
        // SOI, TEM and the restart markers have no length field, so only their two marker bytes
        // are skipped.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            offset += 2; // markers without a length
            continue;
        }
        const std::size_t length =
            (static_cast<std::size_t>(data[offset + 2]) << 8) | data[offset + 3];
        // The length includes its own two bytes, so a value below 2 is malformed, and a segment
        // reaching past the buffer ends the walk.
        if (length < 2 || length > size - offset - 2)
            return same;
        // Example: an APP0 segment of length 16 at offset 2 moves the walk to offset 20.
        offset += 2 + length;
    }
    return same;
}

QImage ConvertYuyv(const std::uint8_t* data, std::size_t size, int width, int height,
                   int bytesPerLine) {
    // The geometry comes from the driver: no product may overflow.
    if (!data || width <= 0 || height <= 0 || (width & 1) ||
        bytesPerLine < static_cast<std::int64_t>(width) * 2 || !WithinDecodeLimit(width, height))
        return {};
    // The last row needs only width × 2 bytes, not a full stride. Example: 640 × 480 with 1280
    // bytes per line needs 1280 × 479 + 1280 = 614400 bytes.
    if (size < static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(height - 1) +
                   static_cast<std::size_t>(width) * 2)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    // A failed allocation yields a null QImage, which is passed on as the null result.
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = data + static_cast<std::size_t>(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Each 4-byte group holds Y0 U Y1 V: two pixels that share one chroma pair, which is why
        // the width must be even.
        for (int x = 0; x < width; x += 2, in += 4) {
            const int u = in[1] - 128;
            const int v = in[3] - 128;
            for (int k = 0; k < 2; ++k) {
                // Fixed-point BT.601 with luma 16..235, scaled by 256 (298 ≈ 1.164 × 256), where
                // the +128 rounds before the shift. Example: Y 235 with U, V 128 gives (298 × 219
                // + 128) >> 8 = 255 in each channel, and Y 16 gives 0.
                const int c = 298 * (in[k * 2] - 16);
                out[x + k] = qRgb(Clamp8((c + 409 * v + 128) >> 8),
                                  Clamp8((c - 100 * u - 208 * v + 128) >> 8),
                                  Clamp8((c + 516 * u + 128) >> 8));
            }
        }
    }
    return image;
}
