#include "platform/imaging/JpegRowDecoder.h"

#include "platform/Logging.h"
#include "platform/imaging/Jpeg.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <limits>

namespace {

// libjpeg's default error handler ends the process; this one jumps back.
// Warnings (a stream cut short, extra bytes) are not printed: such a frame
// still decodes, as DecodeJpeg decodes it.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void QuietMessage(j_common_ptr, int) {}
void QuietOutput(j_common_ptr) {}

// Rows handed over at a time: an MCU row of 4:2:0 or 4:2:2.
constexpr int kBandRows = 16;

enum class Outcome { Decoded, Failed, TooLarge };

// The libjpeg part alone: nothing with a destructor lives in this frame
// across a libjpeg call, so the jump back on an error skips nothing.
Outcome Decompress(const std::uint8_t* data, std::size_t size, QImage& picture,
                   const JpegRowsDecoded& decoded) {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnError;
    error.base.emit_message = QuietMessage;
    error.base.output_message = QuietOutput;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return Outcome::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return Outcome::Failed;
    }
    if (!WithinDecodeLimit(static_cast<int>(std::min<JDIMENSION>(info.image_width, 1u << 30)),
                           static_cast<int>(std::min<JDIMENSION>(info.image_height, 1u << 30)))) {
        jpeg_destroy_decompress(&info);
        return Outcome::TooLarge;
    }
    // QImage RGB32 is 0xFFRRGGBB in native order: B, G, R, X bytes here.
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    picture = QImage(width, height, QImage::Format_RGB32);
    if (picture.isNull()) {
        jpeg_destroy_decompress(&info);
        return Outcome::Failed;
    }
    std::uint8_t* bits = picture.bits();
    const std::ptrdiff_t stride = picture.bytesPerLine();
    JSAMPROW rows[kBandRows];
    int done = 0, handed = 0;
    while (done < height) {
        const int count = std::min(kBandRows, height - done);
        for (int i = 0; i < count; ++i)
            rows[i] = bits + stride * (done + i);
        const auto read = static_cast<int>(
            jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)));
        if (read <= 0)
            break; // suspended: cannot happen with the whole stream in memory
        done += read;
        if (done - handed >= kBandRows || done == height) {
            decoded(picture, done);
            handed = done;
        }
    }
    if (done < height) {
        jpeg_destroy_decompress(&info);
        return Outcome::Failed;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Outcome::Decoded;
}

} // namespace

QImage DecodeJpegRows(const std::uint8_t* data, std::size_t size, const JpegRowsDecoded& decoded) {
    if (!data || size == 0 || size > std::numeric_limits<unsigned long>::max())
        return {};
    QImage picture;
    const Outcome outcome = Decompress(data, size, picture, decoded);
    if (outcome == Outcome::TooLarge)
        qCDebug(lcImaging) << "JPEG not decoded: above the pixel limit";
    if (outcome != Outcome::Decoded)
        return {};
    return picture;
}
