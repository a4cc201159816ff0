#pragma once

#include <QByteArray>

#include <cstdint>

// Pictures whose headers lie about their size: made from a real, small
// picture by rewriting the size fields, so that everything but the size is
// well formed.

// The JPEG's frame header (baseline or progressive SOF) claiming another
// width and height.
inline QByteArray WithJpegSize(QByteArray jpeg, int width, int height) {
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<std::uint8_t>(jpeg[i + 1]);
        if (static_cast<std::uint8_t>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    return {};
}

// The CRC-32 of PNG chunks (ISO 3309), bit by bit.
inline std::uint32_t PngCrc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The PNG's IHDR claiming another width and height, its CRC made good.
inline QByteArray WithPngSize(QByteArray png, std::uint32_t width, std::uint32_t height) {
    constexpr qsizetype kIhdr = 8; // after the signature: length, "IHDR", 13 bytes, CRC
    auto put = [&](qsizetype at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            png[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
    };
    put(kIhdr + 8, width);
    put(kIhdr + 12, height);
    put(kIhdr + 8 + 13, PngCrc32(png.mid(kIhdr + 4, 4 + 13)));
    return png;
}
