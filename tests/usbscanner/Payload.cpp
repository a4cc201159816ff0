#include "Payload.h"

#include <algorithm>

std::vector<std::size_t> PayloadLengths(std::size_t frameBytes, std::size_t maxPayload,
                                        std::size_t packetSize) {
    const std::size_t room = maxPayload - kPayloadHeaderLength;
    std::vector<std::size_t> data; // bytes of the frame in each payload
    std::size_t left = frameBytes;
    do {
        const std::size_t n = std::min(left, room);
        data.push_back(n);
        left -= n;
    } while (left > 0);

    auto ends = [&](std::size_t dataBytes) {
        const std::size_t length = dataBytes + kPayloadHeaderLength;
        return length == maxPayload || length % packetSize != 0;
    };
    // Only the last payload can be short. When it would end on a packet
    // boundary, its last byte goes in a payload of its own (taking bytes
    // from the one before instead can push either past the largest size).
    if (!ends(data.back())) {
        --data.back();
        data.push_back(1);
    }
    std::vector<std::size_t> lengths;
    for (std::size_t n : data)
        lengths.push_back(n + kPayloadHeaderLength);
    return lengths;
}

std::vector<std::vector<std::uint8_t>> Packetise(const std::uint8_t* frame, std::size_t size,
                                                 bool frameId, std::size_t maxPayload,
                                                 std::size_t packetSize) {
    const std::vector<std::size_t> lengths = PayloadLengths(size, maxPayload, packetSize);
    std::vector<std::vector<std::uint8_t>> payloads;
    payloads.reserve(lengths.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::size_t n = lengths[i] - kPayloadHeaderLength;
        std::vector<std::uint8_t> p;
        p.reserve(lengths[i]);
        std::uint8_t info = kHeaderEndOfHeader | (frameId ? kHeaderFrameId : 0);
        if (i + 1 == lengths.size())
            info |= kHeaderEndOfFrame;
        p.push_back(kPayloadHeaderLength);
        p.push_back(info);
        p.insert(p.end(), frame + offset, frame + offset + n);
        offset += n;
        payloads.push_back(std::move(p));
    }
    return payloads;
}
