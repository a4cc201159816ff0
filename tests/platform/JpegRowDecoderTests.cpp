// Decoding a JPEG row by row: the same pixels as a whole decode, rows handed
// over only once they are final, and damaged data handled as a whole decode
// handles it.

#include "platform/imaging/Jpeg.h"
#include "platform/imaging/JpegRowDecoder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const std::uint8_t* Bytes(const QByteArray& a) {
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// A picture with fine colour detail and gradients, so that every chroma
// layout's upsampling shows in the pixels.
QImage Detailed(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y / 3) % 256,
                                      ((x / 3 + y / 5) % 2) * 200 + y % 50));
    return image;
}

QByteArray Encode(const QImage& image, int subsampling, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (!handle || tjCompress2(handle, image.constBits(), image.width(),
                               static_cast<int>(image.bytesPerLine()), image.height(), TJPF_BGRX,
                               &out, &size, subsampling, quality, 0) != 0)
        std::abort();
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    tjFree(out);
    tjDestroy(handle);
    return result;
}

struct Layout {
    const char* name;
    int subsampling;
    int width, height;
};

TEST(JpegRowDecoder, SamePixelsAsAWholeDecodeAndRowsFinalWhenHanded) {
    for (const Layout& layout : {Layout{"4:4:4", TJSAMP_444, 33, 17},
                                 Layout{"4:2:2", TJSAMP_422, 161, 97},
                                 Layout{"4:2:0", TJSAMP_420, 640, 480},
                                 Layout{"4:2:0 odd", TJSAMP_420, 75, 41},
                                 Layout{"grey", TJSAMP_GRAY, 100, 60},
                                 Layout{"one row", TJSAMP_420, 64, 1}}) {
        SCOPED_TRACE(layout.name);
        const QByteArray jpeg = Encode(Detailed(layout.width, layout.height),
                                       layout.subsampling, 85);
        const QImage whole = DecodeJpeg(Bytes(jpeg), jpeg.size());
        ASSERT_FALSE(whole.isNull());
        std::vector<int> handed;
        const QImage rows = DecodeJpegRows(Bytes(jpeg), jpeg.size(), [&](QImage& picture, int count) {
            ASSERT_EQ(picture.size(), whole.size());
            ASSERT_EQ(picture.format(), QImage::Format_RGB32);
            handed.push_back(count);
            // What is handed over is already the picture's.
            for (int y = 0; y < count; ++y)
                ASSERT_EQ(std::memcmp(picture.constScanLine(y), whole.constScanLine(y),
                                      static_cast<std::size_t>(whole.width()) * 4),
                          0)
                    << "row " << y << " of " << count;
        });
        ASSERT_EQ(rows.size(), whole.size());
        EXPECT_EQ(rows, whole);
        ASSERT_FALSE(handed.empty());
        EXPECT_EQ(handed.back(), layout.height);
        for (std::size_t i = 1; i < handed.size(); ++i)
            EXPECT_GT(handed[i], handed[i - 1]);
        if (layout.height > 40) {
            EXPECT_GT(handed.size(), 1u) << "handed over as it goes, not only at the end";
        }
    }
}

// Many UVC cameras send MJPEG frames without Huffman tables (the standard
// ones are implied): the frame without its DHT segments.
QByteArray WithoutHuffmanTables(const QByteArray& jpeg) {
    QByteArray out = jpeg.left(2);
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && static_cast<std::uint8_t>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
        const int length = (static_cast<std::uint8_t>(jpeg[at + 2]) << 8) |
                           static_cast<std::uint8_t>(jpeg[at + 3]);
        if (marker == 0xDA) // the scan: the rest as it is
            return out + jpeg.mid(at);
        if (marker != 0xC4)
            out += jpeg.mid(at, 2 + length);
        at += 2 + length;
    }
    return {};
}

TEST(JpegRowDecoder, FramesWithoutHuffmanTablesDecodeAsUvcCamerasSendThem) {
    // TurboJPEG's default tables are the standard ones, so the frame's data
    // need no tables of their own.
    const QByteArray jpeg = Encode(Detailed(96, 64), TJSAMP_422, 80);
    const QByteArray bare = WithoutHuffmanTables(jpeg);
    ASSERT_FALSE(bare.isEmpty());
    ASSERT_FALSE(bare.contains("\xFF\xC4"));
    const QImage rows = DecodeJpegRows(Bytes(bare), bare.size(), [](QImage&, int) {});
    ASSERT_FALSE(rows.isNull());
    EXPECT_EQ(rows, DecodeJpeg(Bytes(jpeg), jpeg.size()));
}

TEST(JpegRowDecoder, DamagedDataAsAWholeDecodeTakesIt) {
    const QByteArray jpeg = Encode(Detailed(128, 96), TJSAMP_420, 90);
    auto none = [](QImage&, int) {};
    // Cut short inside the scan: still a picture, as the whole decode gives.
    const QByteArray cut = jpeg.left(jpeg.size() * 2 / 3);
    const QImage partial = DecodeJpegRows(Bytes(cut), cut.size(), none);
    ASSERT_FALSE(partial.isNull());
    EXPECT_EQ(partial, DecodeJpeg(Bytes(cut), cut.size()));
    // No picture from a header alone, garbage, or nothing.
    const QByteArray header = jpeg.left(20);
    EXPECT_TRUE(DecodeJpegRows(Bytes(header), header.size(), none).isNull());
    const QByteArray garbage("\xFF\xD8 and then nothing at all");
    EXPECT_TRUE(DecodeJpegRows(Bytes(garbage), garbage.size(), none).isNull());
    EXPECT_TRUE(DecodeJpegRows(nullptr, 0, none).isNull());
    // A picture after a failure decodes as before.
    EXPECT_EQ(DecodeJpegRows(Bytes(jpeg), jpeg.size(), none), DecodeJpeg(Bytes(jpeg), jpeg.size()));
}

} // namespace
