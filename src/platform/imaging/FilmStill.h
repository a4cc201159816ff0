#pragma once

#include "platform/imaging/FilmProcessor.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

// The JPEG ends of film processing: what a scanner's firmware hands on when it
// processes the film itself.

// A live MJPEG frame decoded at full size and processed by `processor` (its
// levels follow the stream). Format_RGB32; null when the bytes do not decode.
QImage DecodeFilmFrame(const std::uint8_t* data, std::size_t size, FilmProcessor& processor);

// A still decoded, processed by `rendering` with its own levels (and the film
// base of `base`, when given) and encoded again at quality 100, 4:4:4. A slide
// of raw film comes back as it is, not re-encoded. Empty when the bytes do not
// decode or the encode fails.
QByteArray ProcessFilmStill(const std::uint8_t* data, std::size_t size,
                            const FilmRendering& rendering, FilmBaseRecord* base = nullptr);
inline QByteArray ProcessFilmStill(const std::uint8_t* data, std::size_t size, FilmMode mode) {
    return ProcessFilmStill(data, size, FilmRendering{mode, FilmSource::Film, {}, false});
}
