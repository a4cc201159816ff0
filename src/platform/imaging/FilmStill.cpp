/*
 * Turns JPEG bytes from the film path into processed output: live frames go through the caller's
 * FilmProcessor, and stills are decoded, processed and encoded again.
 */
#include "platform/imaging/FilmStill.h"

#include "platform/imaging/Jpeg.h"

QImage DecodeFilmFrame(const std::uint8_t* data, std::size_t size, FilmProcessor& processor) {
    return processor.DecodeFrame(data, size);
}

QByteArray ProcessFilmStill(const std::uint8_t* data, std::size_t size,
                            const FilmRendering& rendering, FilmBaseRecord* base) {
    // A slide taken from raw film needs no processing, so its bytes are copied back unchanged;
    // null data gives an empty array.
    if (rendering.mode == FilmMode::Slide && rendering.source == FilmSource::Film)
        return data ? QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
                    : QByteArray();
    QImage picture = DecodeJpeg(data, size);
    if (picture.isNull())
        return {};
    ProcessFilmPicture(picture, rendering, base);
    return EncodeJpeg(picture, 100, JpegChroma::Full444);
}
