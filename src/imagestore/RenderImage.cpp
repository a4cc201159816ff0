/*
 * Renders a still into a fixed-size RGB32 bitmap. DecodeCoveringTargets decodes it once, at a
 * reduced JPEG scale just large enough for every target. RenderDecoded mirrors and turns that
 * picture and draws it bilinearly, on black, into the LetterboxRect of the record's oriented size.
 * RenderImage chains both steps for one target, while RenderRecordImages caches the decoded
 * picture in the record so later thumbnail and view renderings skip decoding.
 */
#include "imagestore/RenderImage.h"

#include "platform/imaging/Jpeg.h"
#include "platform/imaging/Scaling.h"

#include <algorithm>
#include <cstdint>

namespace {
// Indexed by mirrored × 4 + rotation. Mirroring first and then turning r
// times equals turning (4 − r) mod 4 times and flipping afterwards.
constexpr RotateFlipType kOrientationTable[8] = {
    RotateNoneFlipNone, Rotate90FlipNone, Rotate180FlipNone, Rotate270FlipNone,
    RotateNoneFlipX,    Rotate270FlipX,   Rotate180FlipX,    Rotate90FlipX,
};

bool Decodable(const std::uint8_t* bytes, int byteCount) {
    return bytes && byteCount > 0;
}
} // namespace

RotateFlipType OrientationType(int mirrored, int rotation) {
    // The masks keep any input in range: rotation 5 reads as 1, and mirrored 2 reads as
    // unmirrored.
    return kOrientationTable[(mirrored & 1) * 4 + (rotation & 3)];
}

QSize OrientedSize(int width, int height, int rotation) {
    return (rotation & 1) ? QSize(height, width) : QSize(width, height);
}

QRect LetterboxRect(int rw, int rh, int tw, int th) {
    if (rw <= 0 || rh <= 0 || tw <= 0 || th <= 0)
        return {};
    // Products in 64 bits: the same values as 32-bit arithmetic for every
    // real picture, without overflow for absurd ones.
    const auto w = static_cast<std::int64_t>(rw), h = static_cast<std::int64_t>(rh);
    int offX = 0, offY = 0;
    // Compares the picture's width-to-height ratio with the target's. A relatively wider picture
    // gets bars top and bottom; otherwise the bars go left and right, and equal ratios take the
    // second branch with zero bars. For example, 4000 × 3000 into 88 × 62: 45.5 < 48.4, so offX =
    // (88 − 248000/3000)/2 = (88 − 82)/2 = 3, giving (3, 0, 82, 62).
    if (static_cast<double>(rw) / tw - static_cast<double>(rh) / th > 0)
        offY = static_cast<int>((th - (h * tw) / w) / 2);
    else
        offX = static_cast<int>((tw - (w * th) / h) / 2);
    return QRect(offX, offY, tw - 2 * offX, th - 2 * offY);
}

QImage DecodeCoveringTargets(const std::uint8_t* bytes, int byteCount, int width, int height,
                             std::initializer_list<QSize> targets) {
    if (!Decodable(bytes, byteCount))
        return {};
    const auto size = static_cast<std::size_t>(byteCount);
    int fullWidth = 0, fullHeight = 0;
    if (!ReadJpegSize(bytes, size, &fullWidth, &fullHeight))
        return DecodeImage(bytes, size);
    // The decoded picture is drawn whole into the letterbox place, upright
    // or turned; its sides must cover that place's sides either way.
    QSize need(1, 1);
    for (const QSize& target : targets) {
        const QRect upright = LetterboxRect(width, height, target.width(), target.height());
        const QRect turned = LetterboxRect(height, width, target.width(), target.height());
        // The turned place is transposed because the picture is turned after decoding. For
        // example, 4000 × 3000 for 88 × 62 gives an upright place of 82 × 62 and a turned place of
        // 46 × 62, read as 62 × 46, so need is 82 × 62.
        need = need.expandedTo(upright.size()).expandedTo(turned.size().transposed());
    }
    const JpegScale scale = CoveringJpegScale(fullWidth, fullHeight, need);
    QImage decoded = DecodeJpeg(bytes, size, scale);
    // A failed scaled decode falls back to a full-size decode.
    return decoded.isNull() ? DecodeImage(bytes, size) : decoded;
}

HRESULT RenderDecoded(const QImage& decoded, int width, int height, QSize target, int mirrored,
                      int rotation, QImage* out) {
    if (!out)
        return E_INVALIDARG;
    *out = QImage();
    if (target.width() <= 0 || target.height() <= 0)
        return E_INVALIDARG;
    QImage bitmap(target, QImage::Format_RGB32);
    if (bitmap.isNull())
        return E_OUTOFMEMORY;
    // The fill comes first so the bars, and the whole bitmap when there is no picture, are black.
    bitmap.fill(Qt::black);
    if (!decoded.isNull()) {
        const QSize oriented = OrientedSize(width, height, rotation);
        // The place comes from the record's size, not the decoded picture's; the decoded picture
        // is stretched onto it whatever its own size.
        const QRect place =
            LetterboxRect(oriented.width(), oriented.height(), target.width(), target.height());
        if (!place.isEmpty()) {
            const QImage picture = RotateFlip(decoded, OrientationType(mirrored, rotation));
            DrawImageBilinear(picture, QRectF(picture.rect()), &bitmap, place);
        }
    }
    *out = std::move(bitmap);
    return S_OK;
}

HRESULT RenderImage(const std::uint8_t* bytes, int byteCount, int width, int height,
                    int targetWidth, int targetHeight, int mirrored, int rotation, QImage* out) {
    if (!out)
        return E_INVALIDARG;
    const QSize target(targetWidth, targetHeight);
    // The target is checked before decoding so an invalid target costs no decode.
    if (target.width() <= 0 || target.height() <= 0) {
        *out = QImage();
        return E_INVALIDARG;
    }
    const QImage decoded = DecodeCoveringTargets(bytes, byteCount, width, height, {target});
    return RenderDecoded(decoded, width, height, target, mirrored, rotation, out);
}

HRESULT RenderRecordImages(ImageRecord& record, QSize viewSize, bool thumbnailOnly) {
    const bool validView = viewSize.width() > 0 && viewSize.height() > 0;
    const bool withView = validView && !thumbnailOnly;
    // The still is decoded only once, and later calls reuse the result whatever viewSize they
    // pass. Without a valid view size, the thumbnail size is listed twice.
    if (record.reduced.isNull())
        record.reduced = DecodeCoveringTargets(
            reinterpret_cast<const std::uint8_t*>(record.bytes.constData()),
            static_cast<int>(record.bytes.size()), record.width, record.height,
            {kThumbnailSize, validView ? viewSize : kThumbnailSize});
    HRESULT hr = RenderDecoded(record.reduced, record.width, record.height, kThumbnailSize,
                               record.mirrored, record.rotation, &record.thumbnail);
    // The view is rendered only after a successful thumbnail. With thumbnailOnly or no valid view,
    // viewImage is left as it was.
    if (SUCCEEDED(hr) && withView)
        hr = RenderDecoded(record.reduced, record.width, record.height, viewSize, record.mirrored,
                           record.rotation, &record.viewImage);
    return hr;
}
