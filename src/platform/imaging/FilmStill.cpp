#include "platform/imaging/FilmStill.h"

#include "platform/imaging/Jpeg.h"

#include <turbojpeg.h>

#include <algorithm>

namespace {

// One compressor per thread, created on first use: creating one per still
// costs more than it needs to.
struct Compressor {
    tjhandle handle = tjInitCompress();
    ~Compressor() {
        if (handle)
            tjDestroy(handle);
    }
};

} // namespace

QByteArray EncodeJpeg444(const QImage& image, int quality) {
    thread_local Compressor compressor;
    if (image.isNull() || !compressor.handle)
        return {};
    const QImage rgb =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(QImage::Format_RGB32);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    if (tjCompress2(compressor.handle, rgb.constBits(), rgb.width(),
                    static_cast<int>(rgb.bytesPerLine()), rgb.height(), TJPF_BGRX, &out, &outSize,
                    TJSAMP_444, std::clamp(quality, 1, 100), 0) != 0) {
        tjFree(out);
        return {};
    }
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
    tjFree(out);
    return result;
}

QImage DecodeFilmFrame(const std::uint8_t* data, std::size_t size, FilmProcessor& processor) {
    QImage frame = DecodeJpeg(data, size);
    processor.ProcessFrame(frame);
    return frame;
}

QByteArray ProcessFilmStill(const std::uint8_t* data, std::size_t size, FilmMode mode) {
    if (mode == FilmMode::Slide)
        return data ? QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
                    : QByteArray();
    QImage picture = DecodeJpeg(data, size);
    if (picture.isNull())
        return {};
    ProcessFilmPicture(picture, mode);
    return EncodeJpeg444(picture, 100);
}
