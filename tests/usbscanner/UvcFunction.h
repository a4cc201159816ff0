#pragma once

#include "DeviceDescription.h"

#include "platform/devices/virtual/VirtualPicture.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The class requests of the video function: every GET (CUR, MIN, MAX, RES,
// LEN, INFO, DEF) and SET_CUR addressed to a unit's control or to the
// streaming interface's probe and commit, the identity query of the bridge
// chip, and the request error code the host reads after a stall. No USB in
// here: the gadget feeds it setup packets and sends back what it answers.
// Thread-safe.

struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

struct ControlReply {
    bool stall = false;
    std::uint8_t error = 0;          // the request error code that a stall leaves
    std::vector<std::uint8_t> data;  // IN requests: what goes back
    int delayMs = 0;                 // the answer is this late
    std::string record;              // one line for the record
};

// The streaming parameters both sides agreed on by the last commit.
struct StreamParameters {
    std::uint8_t formatIndex = 1; // 1-based, as on the wire
    std::uint8_t frameIndex = 1;
    std::uint32_t interval = 666666;
    std::uint32_t maxFrameBytes = 0;
    std::uint32_t maxPayload = 0;
};

// Size of the probe and commit block of UVC 1.1.
inline constexpr std::uint16_t kProbeLength = 34;

class UvcFunction {
public:
    explicit UvcFunction(DeviceDescription description);

    const DeviceDescription& Description() const { return description_; }

    // One class request to interface 0 or 1; `data` holds the OUT data.
    ControlReply Handle(const SetupPacket& setup, const std::vector<std::uint8_t>& data);

    // The picture settings that the controls stand for, and a number that
    // changes whenever they do.
    PictureSettings Settings(std::uint64_t* generation) const;
    // The last commit and its number (0: none yet); Stop forgets it.
    std::optional<StreamParameters> Committed(std::uint64_t* generation) const;
    void Stop();
    // Called (outside the lock) after each commit and stop.
    void SetStreamObserver(std::function<void()> observer);

    std::vector<std::uint8_t> CurrentValue(std::uint8_t unit, std::uint8_t selector) const;

private:
    ControlReply UnitRequest(const SetupPacket& setup, const std::vector<std::uint8_t>& data);
    ControlReply StreamingRequest(const SetupPacket& setup, const std::vector<std::uint8_t>& data);
    ControlReply Stall(std::uint8_t error, std::string record);
    void RunIdentityCommand(Unit& unit);
    std::vector<std::uint8_t> ProbeBytes(const StreamParameters& p) const;
    StreamParameters Negotiate(const std::vector<std::uint8_t>& wanted) const;
    const FrameSize* Frame(const StreamParameters& p) const;

    mutable std::mutex mutex_;
    DeviceDescription description_;
    std::uint8_t lastError_ = 0;
    std::uint64_t settingsGeneration_ = 1;
    StreamParameters probe_;
    std::optional<StreamParameters> committed_;
    std::uint64_t commitGeneration_ = 0;
    std::vector<std::uint8_t> stillProbe_;
    std::function<void()> streamObserver_;
};

const char* RequestName(std::uint8_t request);
