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
