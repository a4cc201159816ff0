#include "platform/devices/v4l2/FrameData.h"

#include "platform/imaging/Jpeg.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

namespace {

std::vector<std::uint8_t> Bytes(const QByteArray& a) {
    return {a.begin(), a.end()};
}

QImage TestPicture() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 200));
    QPainter p(&image);
    p.fillRect(8, 8, 24, 16, QColor(250, 200, 20));
    p.fillRect(40, 20, 16, 20, QColor(10, 160, 60));
    return image;
}

// The frame as UVC cameras send it: every DHT segment taken out.
std::vector<std::uint8_t> WithoutHuffmanTables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const std::size_t length = (std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDA) {
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
            return out;
        }
        if (jpeg[at + 1] != 0xC4)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    return out;
}

bool HasMarker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return true;
    return false;
}

TEST(FrameData, CompleteJpegNeedsBothMarkers) {
    const std::vector<std::uint8_t> jpeg = Bytes(EncodeJpeg(TestPicture()));
    EXPECT_TRUE(IsCompleteJpeg(jpeg.data(), jpeg.size()));
    std::vector<std::uint8_t> padded = jpeg;
    padded.insert(padded.end(), 7, 0x00); // bytesused rounded up by the device
    EXPECT_TRUE(IsCompleteJpeg(padded.data(), padded.size()));
    EXPECT_FALSE(IsCompleteJpeg(jpeg.data(), jpeg.size() - 10));    // cut short
    EXPECT_FALSE(IsCompleteJpeg(jpeg.data() + 2, jpeg.size() - 2)); // no start
    EXPECT_FALSE(IsCompleteJpeg(jpeg.data(), 3));
    EXPECT_FALSE(IsCompleteJpeg(nullptr, 0));
}

// The standard tables put back make the frame decode exactly like the
// original, which carried the same tables (TurboJPEG writes the standard
// ones when it does not optimise).
TEST(FrameData, StandardHuffmanTablesGoBackInBeforeTheScan) {
    const std::vector<std::uint8_t> original = Bytes(EncodeJpeg(TestPicture(), 90));
    const std::vector<std::uint8_t> stripped = WithoutHuffmanTables(original);
    ASSERT_FALSE(HasMarker(stripped, 0xC4));
    const std::vector<std::uint8_t> repaired = WithHuffmanTables(stripped.data(), stripped.size());
    EXPECT_TRUE(HasMarker(repaired, 0xC4));
    const QImage expected = DecodeJpeg(original.data(), original.size());
    // The preview's decoder takes the frame as the camera sent it.
    EXPECT_EQ(DecodeJpegCovering(stripped.data(), stripped.size(), QSize(64, 48)), expected);
    const QImage got = DecodeJpeg(repaired.data(), repaired.size());
    ASSERT_FALSE(got.isNull());
    EXPECT_EQ(got, expected);
    // Qt's own reader takes the repaired file too.
    QImage viaQt;
    ASSERT_TRUE(viaQt.loadFromData(repaired.data(), static_cast<int>(repaired.size()), "JPEG"));
    EXPECT_EQ(viaQt.convertToFormat(QImage::Format_RGB32), expected);
}

TEST(FrameData, FramesWithTablesOrUnwalkableAreLeftAlone) {
    const std::vector<std::uint8_t> original = Bytes(EncodeJpeg(TestPicture()));
    EXPECT_EQ(WithHuffmanTables(original.data(), original.size()), original);
    std::vector<std::uint8_t> broken = WithoutHuffmanTables(original);
    broken[4] = 0xFF; // the first segment's length now runs past the end
    broken[5] = 0xFF;
    EXPECT_EQ(WithHuffmanTables(broken.data(), broken.size()), broken);
    const std::vector<std::uint8_t> notJpeg = {0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(WithHuffmanTables(notJpeg.data(), notJpeg.size()), notJpeg);
}

// BT.601 limited range: reference values of the standard's colour bars.
TEST(FrameData, YuyvBecomesRgb) {
    struct Case {
        std::uint8_t y, u, v;
        int r, g, b;
    };
    const Case cases[] = {
        {235, 128, 128, 255, 255, 255}, // white
        {16, 128, 128, 0, 0, 0},        // black
        {81, 90, 240, 255, 0, 0},       // red
        {145, 54, 34, 0, 255, 0},       // green
        {41, 240, 110, 0, 0, 255},      // blue
    };
    for (const Case& c : cases) {
        const std::uint8_t pixels[] = {c.y, c.u, c.y, c.v, 0, 0, 0, 0};
        const QImage image = ConvertYuyv(pixels, sizeof pixels, 2, 1, 8);
        ASSERT_FALSE(image.isNull());
        for (int x = 0; x < 2; ++x) {
            const QRgb p = image.pixel(x, 0);
            EXPECT_NEAR(qRed(p), c.r, 2) << int(c.y);
            EXPECT_NEAR(qGreen(p), c.g, 2) << int(c.y);
            EXPECT_NEAR(qBlue(p), c.b, 2) << int(c.y);
        }
    }
    const std::uint8_t few[6] = {};
    EXPECT_TRUE(ConvertYuyv(few, sizeof few, 2, 2, 4).isNull()); // needs 8 bytes
    EXPECT_TRUE(ConvertYuyv(few, sizeof few, 3, 1, 6).isNull()); // odd width
}

} // namespace
