// A frame as the V4L2 backend takes it from the driver: the completeness
// check, the Huffman tables put into a still, the live picture's reduced
// decode (as the MJPEG decoder filter does it), and the same bytes read as
// a YUYV frame with a geometry the driver might report.

#include "FuzzSupport.h"

#include "platform/devices/v4l2/FrameData.h"
#include "platform/imaging/Jpeg.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024 * 1024)
        return 0;
    const bool complete = IsCompleteJpeg(data, size);
    FUZZ_CHECK(!complete || (size >= 4 && data[0] == 0xFF && data[1] == 0xD8));

    // The tables go in before the scan; nothing else changes.
    const std::vector<std::uint8_t> still = WithHuffmanTables(data, size);
    FUZZ_CHECK(still.size() >= size);
    if (still.size() > size) {
        // An insertion: what the two share at the front and at the back
        // covers the whole frame.
        const std::size_t added = still.size() - size;
        std::size_t front = 0, back = 0;
        while (front < size && still[front] == data[front])
            ++front;
        while (back < size && still[still.size() - 1 - back] == data[size - 1 - back])
            ++back;
        FUZZ_CHECK(front + back >= size && added > 4);
    }

    for (const QSize window : {QSize(320, 240), QSize(1280, 960)}) {
        const QImage live = DecodeJpegCovering(still.data(), still.size(), window);
        FUZZ_CHECK(live.isNull() || live.format() == QImage::Format_RGB32);
    }

    // YUYV: the first bytes give the geometry, the whole frame the pixels.
    FuzzInput input(data, size);
    const int width = static_cast<std::int16_t>(input.U16());
    const int height = static_cast<std::int16_t>(input.U16());
    const int bytesPerLine = static_cast<std::int32_t>(input.U32());
    const QImage yuyv = ConvertYuyv(data, size, width, height, bytesPerLine);
    FUZZ_CHECK(yuyv.isNull() || yuyv.size() == QSize(width, height));
    return 0;
}
