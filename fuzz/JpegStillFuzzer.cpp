// A still as the scanner sends it (any bytes; JPEG in the good case) through
// everything that reads it: the size in its header, the scaled decodes, the
// full decode, the renderings of the strip and the view, with the record's
// size as the still format gave it and as the header claims it.

#include "FuzzSupport.h"

#include "imagestore/ImageRecord.h"
#include "imagestore/RenderImage.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/Jpeg.h"

namespace {

// Full decodes of larger pictures are left to the reduced paths: they would
// only slow the fuzzer down without reaching other code.
constexpr std::int64_t kFullDecodePixels = 4'000'000;

void CheckRendering(const std::uint8_t* data, std::size_t size, int width, int height,
                    int mirrored, int rotation) {
    const int byteCount = static_cast<int>(size);
    QImage thumbnail;
    FUZZ_CHECK(RenderImage(data, byteCount, width, height, kThumbnailSize.width(),
                           kThumbnailSize.height(), mirrored, rotation, &thumbnail) == S_OK);
    FUZZ_CHECK(thumbnail.size() == kThumbnailSize);

    ImageRecord record = MakeImageRecord(data, byteCount, 0, 0, width, height);
    record.mirrored = mirrored;
    record.rotation = rotation;
    const QSize view(314, 213);
    FUZZ_CHECK(RenderRecordImages(record, view) == S_OK);
    FUZZ_CHECK(record.thumbnail.size() == kThumbnailSize);
    FUZZ_CHECK(record.viewImage.size() == view);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024 * 1024)
        return 0;
    int width = 0, height = 0;
    const bool jpeg = ReadJpegSize(data, size, &width, &height);
    const bool decodable = jpeg && WithinDecodeLimit(width, height);
    const bool small = decodable && std::int64_t{width} * height <= kFullDecodePixels;

    if (jpeg && !decodable)
        FUZZ_CHECK(DecodeJpeg(data, size).isNull());
    if (small) {
        for (const JpegScale& scale : JpegScalingFactors()) {
            const QImage decoded = DecodeJpeg(data, size, scale);
            FUZZ_CHECK(decoded.isNull() ||
                       decoded.size() == QSize(scale.Apply(width), scale.Apply(height)));
        }
    }
    const QImage covering = DecodeJpegCovering(data, size, kThumbnailSize);
    FUZZ_CHECK(covering.isNull() || (decodable && covering.width() <= width));

    if (!jpeg || small) {
        const QImage decoded = DecodeImage(data, size);
        FUZZ_CHECK(decoded.isNull() || (decoded.format() == QImage::Format_RGB32 &&
                                        WithinDecodeLimit(decoded.width(), decoded.height())));
    }

    // Whatever came before, a good picture still decodes on this thread.
    static const QByteArray good = [] {
        QImage picture(16, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return EncodeJpeg(picture, 90);
    }();
    const auto* goodBytes = reinterpret_cast<const std::uint8_t*>(good.constData());
    FUZZ_CHECK(ReadJpegSize(goodBytes, static_cast<std::size_t>(good.size()), nullptr, nullptr));
    FUZZ_CHECK(DecodeJpeg(goodBytes, static_cast<std::size_t>(good.size())).size() == QSize(16, 8));

    // The orientation from the input's length: every one is reached.
    const int mirrored = static_cast<int>(size / 4) & 1;
    const int rotation = static_cast<int>(size) & 3;
    if (jpeg)
        CheckRendering(data, size, width, height, mirrored, rotation);
    // The still format's size, which the picture need not have.
    CheckRendering(data, size, 2592, 1944, mirrored, rotation);
    return 0;
}
