#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <vector>

// What the backend does to frame bytes before they leave it.

// A complete JPEG: it starts with SOI and, padding zeros aside, ends with
// EOI. UVC cameras send damaged or cut frames without one or the other.
bool IsCompleteJpeg(const std::uint8_t* data, std::size_t size);

// UVC MJPEG frames usually leave out their Huffman tables (the standard
// ones are implied). A still leaves the program as a JPEG file, so the
// standard tables are put in before the scan when the frame has none; a
// frame that has them, or that cannot be walked up to its scan, is returned
// unchanged.
std::vector<std::uint8_t> WithHuffmanTables(const std::uint8_t* data, std::size_t size);

// YUYV 4:2:2 (Y0 U Y1 V per two pixels, BT.601 limited range) to RGB32. A
// null image when the buffer is shorter than the picture.
QImage ConvertYuyv(const std::uint8_t* data, std::size_t size, int width, int height,
                   int bytesPerLine);
