#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>

// JPEG decoding that hands the picture over row by row, so that work on its
// pixels (a live frame's film processing) meets each row while it is still in
// the cache instead of reading the whole picture back from memory.

// Called as rows arrive: rows 0 .. rows - 1 of `picture` hold their pixels.
// Every few rows, and once more when the last row has come.
using JpegRowsDecoded = std::function<void(QImage& picture, int rows)>;

// A JPEG decoded at full size into Format_RGB32: the same pixels as
// DecodeJpeg. Null when the bytes do not decode (the callback may have seen
// part of the picture by then) or the picture is above the decode limit.
QImage DecodeJpegRows(const std::uint8_t* data, std::size_t size, const JpegRowsDecoded& decoded);

// Rows of B, G, R bytes, row y at bytes + (y % rows) * stride; the decoder
// hands them over at most `atOnce` (up to 16) at a time, so that those the
// caller still reads stay in the ring.
struct JpegRing {
    std::uint8_t* bytes = nullptr;
    std::ptrdiff_t stride = 0;
    int rows = 0;
    int atOnce = 16;
};

// A JPEG of width x height decoded into a ring of rows (the same pixels as
// DecodeJpeg), `decoded` called as they arrive with the rows decoded so far.
// False when the bytes do not decode or the picture has another size.
bool DecodeJpegBgrRows(const std::uint8_t* data, std::size_t size, int width, int height,
                       const JpegRing& ring, const std::function<void(int rows)>& decoded);
