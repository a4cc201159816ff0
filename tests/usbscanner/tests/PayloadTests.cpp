// Frames cut into bulk payloads and put together again the way the host
// does it: a transfer ends at a short packet or when it holds the largest
// payload, and each transfer starts with a payload header.

#include "Payload.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(std::size_t size) {
    Bytes b(size);
    std::iota(b.begin(), b.end(), std::uint8_t{7});
    return b;
}

// The bytes on the wire in packets, and the host's transfers cut from them.
std::vector<Bytes> HostTransfers(const std::vector<Bytes>& payloads, std::size_t maxPayload,
                                 std::size_t packet) {
    std::vector<Bytes> packets;
    for (const Bytes& p : payloads) {
        for (std::size_t o = 0; o < p.size(); o += packet)
            packets.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(o),
                                 p.begin() + static_cast<std::ptrdiff_t>(std::min(o + packet, p.size())));
        if (p.empty())
            packets.emplace_back();
    }
    std::vector<Bytes> transfers;
    Bytes current;
    for (const Bytes& packetBytes : packets) {
        current.insert(current.end(), packetBytes.begin(), packetBytes.end());
        if (packetBytes.size() < packet || current.size() >= maxPayload) {
            transfers.push_back(current);
            current.clear();
        }
    }
    if (!current.empty())
        transfers.push_back(current); // left open: the host would still be waiting
    return transfers;
}

struct Cut {
    std::size_t frame;
    std::size_t maxPayload;
    std::size_t packet;
};

class UsbScannerPayloads : public ::testing::TestWithParam<Cut> {};

TEST_P(UsbScannerPayloads, TheHostGetsTheFrameBackWithHeaders) {
    const Cut c = GetParam();
    const Bytes frame = Frame(c.frame);
    for (bool fid : {false, true}) {
        SCOPED_TRACE(fid);
        const auto payloads = Packetise(frame.data(), frame.size(), fid, c.maxPayload, c.packet);
        const auto transfers = HostTransfers(payloads, c.maxPayload, c.packet);
        ASSERT_EQ(transfers.size(), payloads.size()) << "a payload ran into the next";
        Bytes joined;
        for (std::size_t i = 0; i < transfers.size(); ++i) {
            const Bytes& t = transfers[i];
            ASSERT_GE(t.size(), 2u);
            ASSERT_LE(t.size(), c.maxPayload);
            EXPECT_EQ(t[0], 2); // header length
            const std::uint8_t info = t[1];
            EXPECT_TRUE(info & 0x80) << "end of header";
            EXPECT_EQ(bool(info & 0x01), fid) << "frame id, payload " << i;
            EXPECT_EQ(bool(info & 0x02), i + 1 == transfers.size()) << "end of frame, payload " << i;
            EXPECT_EQ(info & 0x7C, 0) << "no PTS, SCR, still or error bits";
            joined.insert(joined.end(), t.begin() + 2, t.end());
        }
        EXPECT_EQ(joined, frame);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UsbScannerPayloads,
    ::testing::Values(Cut{0, 32768, 512}, Cut{1, 32768, 512}, Cut{100, 32768, 512},
                      Cut{510, 32768, 512},         // alone, it would be a whole packet
                      Cut{32766, 32768, 512},       // exactly one full payload
                      Cut{32767, 32768, 512},       // one byte into a second
                      Cut{32766 + 510, 32768, 512}, // the second lands on a packet boundary
                      Cut{32766 * 2, 32768, 512}, Cut{1000003, 32768, 512},
                      Cut{1022, 512, 512}, // full payloads of exactly one packet
                      Cut{511 + 510, 513, 512}, // the one before is 513, the last 512
                      Cut{126, 64, 64}, Cut{62 * 3 + 62, 64, 64}),
    [](const ::testing::TestParamInfo<Cut>& info) {
        return "frame" + std::to_string(info.param.frame) + "_max" +
               std::to_string(info.param.maxPayload) + "_packet" +
               std::to_string(info.param.packet);
    });

TEST(UsbScannerPayloads, OnlyTheLastPayloadIsShort) {
    const auto lengths = PayloadLengths(100000, 32768, 512);
    ASSERT_EQ(lengths.size(), 4u);
    EXPECT_EQ(lengths[0], 32768u);
    EXPECT_EQ(lengths[1], 32768u);
    EXPECT_EQ(lengths[2], 32768u);
    EXPECT_EQ(lengths[3], 100000u - 3 * 32766 + 2);
}

} // namespace
