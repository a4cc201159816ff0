#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One video frame cut into bulk payloads, each with the two-byte UVC payload
// header: the frame id bit (the same in every payload of a frame, toggled
// from frame to frame), end of header, and end of frame on the last one.
//
// A payload shorter than the largest one ends the host's transfer only if
// it ends in a short packet, so no payload but a full one is a multiple of
// the packet size: otherwise the host would run it into the next payload.
// (The payload header is two bytes, so a payload of one frame byte is
// never a whole packet.)

inline constexpr std::uint8_t kPayloadHeaderLength = 2;
inline constexpr std::uint8_t kHeaderFrameId = 0x01;
inline constexpr std::uint8_t kHeaderEndOfFrame = 0x02;
inline constexpr std::uint8_t kHeaderEndOfHeader = 0x80;

// The payload lengths (headers included) for a frame of `frameBytes`.
std::vector<std::size_t> PayloadLengths(std::size_t frameBytes, std::size_t maxPayload,
                                        std::size_t packetSize);

// The payloads themselves.
std::vector<std::vector<std::uint8_t>> Packetise(const std::uint8_t* frame, std::size_t size,
                                                 bool frameId, std::size_t maxPayload,
                                                 std::size_t packetSize);
