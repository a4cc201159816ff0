/*
 * Wraps TurboJPEG: reading a header's size, decoding at one of the library's scales into RGB32
 * within the pixel limit, picking the smallest halving scale that still covers a target, and
 * encoding to bytes. Every call takes its handle from Decompressor or Compressor, which create it
 * lazily once per thread, so threads never share a handle and no lock is needed. A decompressor
 * whose header read or decode fails is destroyed, so the next call on that thread starts with a
 * new one.
 */
#include "platform/imaging/Jpeg.h"

#include "platform/Logging.h"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>

namespace {
// One decompressor and one compressor per thread: creating them per frame
// costs more than a small decode.
struct TurboHandles {
    tjhandle decompressor = nullptr;
    tjhandle compressor = nullptr;
    // Runs when the thread ends, freeing whichever handles that thread created.
    ~TurboHandles() {
        if (decompressor)
            tjDestroy(decompressor);
        if (compressor)
            tjDestroy(compressor);
    }
};

TurboHandles& Handles() {
    thread_local TurboHandles handles;
    return handles;
}

tjhandle Decompressor() {
    auto& h = Handles();
    // Creation can fail and return null; every caller checks the handle before using it.
    if (!h.decompressor)
        h.decompressor = tjInitDecompress();
    return h.decompressor;
}

tjhandle Compressor() {
    auto& h = Handles();
    if (!h.compressor)
        h.compressor = tjInitCompress();
    return h.compressor;
}

// tjDecompressHeader3 leaves the decompressor inside the header when the
// header fails part-way (a size above 65500, a frame header cut short), and
// every later read on it fails too: one bad frame would blacken every
// picture after it on that thread. A handle that failed is replaced.
void DropDecompressor() {
    auto& h = Handles();
    if (h.decompressor)
        tjDestroy(h.decompressor);
    // Cleared so that the next Decompressor call creates a fresh handle.
    h.decompressor = nullptr;
}

bool SizeFits(std::size_t size) {
    // TurboJPEG takes sizes as unsigned long, so a size that would not fit, or zero, is refused
    // rather than truncated.
    return size > 0 && size <= std::numeric_limits<unsigned long>::max();
}
} // namespace

bool WithinDecodeLimit(int width, int height) {
    // The product is taken in 64 bits: 50000 × 50000 is 2.5 billion, which would overflow a 32-bit
    // int.
    return width > 0 && height > 0 &&
           static_cast<std::int64_t>(width) * height <= kMaxDecodedPixels;
}

bool ReadJpegSize(const std::uint8_t* data, std::size_t size, int* width, int* height) {
    tjhandle handle = Decompressor();
    if (!data || !SizeFits(size) || !handle)
        return false;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    // Reads only the header, with no pixels decoded; the output pointers are left untouched on
    // failure.
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                            &colorspace) != 0) {
        DropDecompressor();
        return false;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return true;
}

const std::vector<JpegScale>& JpegScalingFactors() {
    // Built once, largest scale first, compared by cross-multiplying: 1/2 against 3/8 gives 8 > 6,
    // so 1/2 comes first. If the library gives no list, the vector is empty and every DecodeJpeg
    // call fails.
    static const std::vector<JpegScale> factors = [] {
        int count = 0;
        const tjscalingfactor* list = tjGetScalingFactors(&count);
        std::vector<JpegScale> result;
        for (int i = 0; list && i < count; ++i)
            result.push_back({list[i].num, list[i].denom});
        std::sort(result.begin(), result.end(), [](const JpegScale& a, const JpegScale& b) {
            return a.num * b.denom > b.num * a.denom;
        });
        return result;
    }();
    return factors;
}

QImage DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegScale scale) {
    tjhandle handle = Decompressor();
    if (!data || !SizeFits(size) || !handle)
        return {};
    const auto& factors = JpegScalingFactors();
    // Only scales the library offers are accepted, compared as JpegScale's equality compares them.
    if (std::find(factors.begin(), factors.end(), scale) == factors.end())
        return {};
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                            &colorspace) != 0) {
        DropDecompressor();
        return {};
    }
    if (w <= 0 || h <= 0)
        return {};
    // The limit applies to the full-size picture, not the scaled one.
    if (!WithinDecodeLimit(w, h)) {
        qCDebug(lcImaging) << "JPEG of" << w << "x" << h << "not decoded: above the pixel limit";
        return {};
    }
    const int sw = scale.Apply(w);
    const int sh = scale.Apply(h);
    QImage image(sw, sh, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    // QImage RGB32 is 0xFFRRGGBB in native order: B, G, R, X bytes here.
    if (tjDecompress2(handle, data, static_cast<unsigned long>(size), image.bits(), sw,
                      static_cast<int>(image.bytesPerLine()), sh, TJPF_BGRX, 0) != 0) {
        // A truncated or slightly damaged stream still decodes with a warning;
        // only a real failure drops the picture.
        if (tjGetErrorCode(handle) != TJERR_WARNING) {
            DropDecompressor();
            return {};
        }
    }
    return image;
}

JpegScale CoveringJpegScale(int width, int height, QSize target) {
    // Starts at full size and tries 1/2, 1/4 and 1/8 in turn, keeping the last that still covers
    // both sides and stopping at the first that does not. For a 4000×3000 picture and an 800×600
    // target, with scaled sizes of 2000×1500, 1000×750 and 500×375, it picks 1/4. Any non-positive
    // size gives 1/1.
    JpegScale best{1, 1};
    if (width <= 0 || height <= 0 || target.width() <= 0 || target.height() <= 0)
        return best;
    for (const JpegScale& s : {JpegScale{1, 2}, JpegScale{1, 4}, JpegScale{1, 8}}) {
        if (s.Apply(width) >= target.width() && s.Apply(height) >= target.height())
            best = s;
        else
            break;
    }
    return best;
}

QImage DecodeJpegCovering(const std::uint8_t* data, std::size_t size, QSize target) {
    int w = 0, h = 0;
    // An unreadable header gives a null image, and a failed read has already replaced the handle.
    if (!ReadJpegSize(data, size, &w, &h))
        return {};
    return DecodeJpeg(data, size, CoveringJpegScale(w, h, target));
}

QByteArray EncodeJpeg(const QImage& image, int quality, JpegChroma chroma) {
    tjhandle handle = Compressor();
    if (image.isNull() || !handle)
        return {};
    // ARGB32 is passed as it is: its alpha byte sits where BGRX has X and is not encoded.
    const QImage rgb =
        image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
            ? image
            : image.convertToFormat(QImage::Format_RGB32);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // The quality is clamped, so 0 becomes 1 and 150 becomes 100.
    const int q = std::clamp(quality, 1, 100);
    if (tjCompress2(handle, rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()),
                    rgb.height(), TJPF_BGRX, &out, &outSize,
                    chroma == JpegChroma::Full444 ? TJSAMP_444 : TJSAMP_420, q, 0) != 0) {
        tjFree(out);
        return {};
    }
    // The library's buffer is copied into the array and then freed.
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
    tjFree(out);
    return result;
}
