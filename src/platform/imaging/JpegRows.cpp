/*
 * Encodes a picture that arrives in bands as a JPEG written straight to a file descriptor.
 * WriteJpegBands checks the size, allocates one band and a 1 MB output buffer, and builds the
 * headers from the metadata. Compress then drives libjpeg, asking the producer for each band and
 * passing its rows to the encoder. libjpeg empties the buffer into the descriptor through
 * StartOutput, FlushFull and FlushRest. A failed write keeps its errno and raises a libjpeg error,
 * which OnError turns into a jump back into Compress, and that errno becomes the result.
 */
#include "platform/imaging/JpegRows.h"

#include "platform/FileSystem.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <vector>

namespace {
// libjpeg's default error handler ends the process; this one jumps back.
struct ErrorManager {
    // Must stay the first member: OnError casts libjpeg's error pointer back to this struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Encoded bytes go to the file through a buffer of 1 MB.
constexpr std::size_t kOutputBuffer = 1u << 20;
struct FileDestination {
    // Must stay the first member: DestinationOf casts info->dest back to this struct.
    jpeg_destination_mgr base;
    int fd;
    int error; // errno of a failed write
    std::vector<JOCTET> buffer;
};

FileDestination* DestinationOf(j_compress_ptr info) {
    return reinterpret_cast<FileDestination*>(info->dest);
}

// Hands libjpeg the whole buffer again, both when encoding starts and after every full flush.
void StartOutput(j_compress_ptr info) {
    FileDestination* d = DestinationOf(info);
    d->base.next_output_byte = d->buffer.data();
    d->base.free_in_buffer = d->buffer.size();
}

bool Flush(j_compress_ptr info, std::size_t count) {
    FileDestination* d = DestinationOf(info);
    if (!WriteAll(d->fd, reinterpret_cast<const char*>(d->buffer.data()),
                  static_cast<qsizetype>(count))) {
        // errno is read here, before ERREXIT jumps away, so WriteJpegBands can return it.
        d->error = errno;
        return false;
    }
    return true;
}

// libjpeg calls this only when the buffer is full, so the whole buffer is written whatever
// free_in_buffer says.
boolean FlushFull(j_compress_ptr info) {
    if (!Flush(info, DestinationOf(info)->buffer.size()))
        ERREXIT(info, JERR_FILE_WRITE);
    StartOutput(info);
    return TRUE;
}

void FlushRest(j_compress_ptr info) {
    FileDestination* d = DestinationOf(info);
    // Only the filled part goes out: with 300000 of 1048576 bytes free, 748576 are written.
    if (!Flush(info, d->buffer.size() - d->base.free_in_buffer))
        ERREXIT(info, JERR_FILE_WRITE);
}

[[noreturn]] void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Replaces emit_message, so warnings and trace messages are dropped instead of printed.
void Quiet(j_common_ptr, int) {}

// What goes into the headers besides the picture.
struct Headers {
    UINT16 xDensity = 0; // JFIF density in dots per inch; 0: none
    UINT16 yDensity = 0;
    const JOCTET* exif = nullptr; // APP1 payload
    unsigned int exifSize = 0;
    const JOCTET* icc = nullptr; // ICC profile, split into APP2 markers by libjpeg
    unsigned int iccSize = 0;
};

// Rounds and keeps the value in JFIF's range: 299.6 gives 300, 0.2 gives 1 and 70000 gives 65535.
UINT16 Density(double dpi) {
    return static_cast<UINT16>(std::clamp<long>(std::lround(dpi), 1, 65535));
}

// The libjpeg part alone: nothing with a destructor lives in this frame, so
// the jump back on an error skips nothing.
bool Compress(int width, int height, int quality, JpegChroma chroma,
              const JpegBandProducer& produce, QImage& band, const Headers& headers,
              FileDestination* destination) {
    jpeg_compress_struct info{};
    ErrorManager error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnError;
    error.base.emit_message = Quiet;
    // Returns nonzero again when OnError jumps back from any libjpeg call below, including a
    // failed write.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    destination->base.init_destination = StartOutput;
    destination->base.empty_output_buffer = FlushFull;
    destination->base.term_destination = FlushRest;
    info.dest = &destination->base;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // Four bytes per pixel; with BGRX the fourth byte is ignored.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX; // QImage RGB32 in memory order
    jpeg_set_defaults(&info);
    // TRUE limits the quantization tables to baseline values.
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    // TurboJPEG's choice, so the output is the same as EncodeJpeg's.
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    // The defaults sample colour at half resolution both ways; factor 1 on every component gives
    // full colour.
    if (chroma == JpegChroma::Full444) {
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    if (headers.xDensity > 0 && headers.yDensity > 0) {
        info.density_unit = 1; // dots per inch
        info.X_density = headers.xDensity;
        info.Y_density = headers.yDensity;
    }
    // The markers must follow jpeg_start_compress and come before the first scanline.
    jpeg_start_compress(&info, TRUE);
    if (headers.exifSize > 0)
        jpeg_write_marker(&info, JPEG_APP0 + 1, headers.exif, headers.exifSize);
    if (headers.iccSize > 0)
        jpeg_write_icc_profile(&info, headers.icc, headers.iccSize);
    JSAMPROW rows[kJpegBandRows];
    // With height 100: the bands start at 0, 32, 64 and 96, and the last one encodes only 4 of its
    // rows.
    for (int first = 0; first < height; first += kJpegBandRows) {
        const int count = std::min(kJpegBandRows, height - first);
        produce(first, band);
        for (int i = 0; i < count; ++i)
            rows[i] = band.scanLine(i);
        // jpeg_write_scanlines may accept fewer rows than asked, so it is called until all are
        // taken.
        for (int done = 0; done < count;)
            done += static_cast<int>(
                jpeg_write_scanlines(&info, rows + done, static_cast<JDIMENSION>(count - done)));
    }
    // Calls FlushRest through term_destination; a failed write jumps back to the setjmp.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}
} // namespace

int WriteJpegBands(int fd, int width, int height, int quality, JpegChroma chroma,
                   const JpegBandProducer& produce, const ImageMetadata& metadata) {
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION ||
        !produce)
        return EINVAL;
    // One band is reused for every call, which is why the producer finds the previous band in it.
    QImage band(width, kJpegBandRows, QImage::Format_RGB32);
    if (band.isNull())
        return ENOMEM;
    FileDestination destination{};
    destination.fd = fd;
    destination.buffer.resize(kOutputBuffer);
    // Headers only points at these bytes, so they must live until Compress returns.
    const QByteArray exif = ExifApp1Payload(metadata, QSize(width, height));
    Headers headers;
    if (metadata.HasResolution()) {
        headers.xDensity = Density(metadata.xDpi);
        headers.yDensity = Density(metadata.yDpi);
    }
    headers.exif = reinterpret_cast<const JOCTET*>(exif.constData());
    headers.exifSize = static_cast<unsigned int>(exif.size());
    if (metadata.srgb) {
        const QByteArray& profile = SrgbIccProfile();
        headers.icc = reinterpret_cast<const JOCTET*>(profile.constData());
        headers.iccSize = static_cast<unsigned int>(profile.size());
    }
    if (Compress(width, height, quality, chroma, produce, band, headers, &destination))
        return 0;
    // An encoder failure that records no errno is reported as ENOMEM.
    return destination.error != 0 ? destination.error : ENOMEM;
}
