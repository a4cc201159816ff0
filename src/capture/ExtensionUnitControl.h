#pragma once

#include "platform/com.h"
#include "platform/devices/DeviceModel.h"
#include "platform/devices/ScannerProtocol.h"

#include <array>
#include <chrono>
#include <cstdint>

struct IBaseFilter;

// The open extension unit of one device.
struct ExtensionUnitControl {
    static constexpr ULONG kMaxControls = 32;
    // Support-flag bits, as the unit reports them.
    static constexpr ULONG kCanGet = KSPROPERTY_TYPE_GET;
    static constexpr ULONG kCanSet = KSPROPERTY_TYPE_SET;
    // Length queries answered "not ready" are repeated up to this many
    // requests in all, one pause before each repeat.
    static constexpr int kLengthQueryAttempts = 10;
    static constexpr std::chrono::milliseconds kLengthQueryPause{100};
    // Identity queries answered with nothing but zeros, or refused by the
    // chip, are asked again, this many times in all, a pause apart.
    static constexpr int kIdentityAttempts = 3;
    static constexpr std::chrono::milliseconds kIdentityPause{100};

    struct ControlEntry {
        ULONG support = 0; // kCanGet / kCanSet bits; 0 = the control is absent
        ULONG length = 0;  // bytes; 0 = not learned
    };

    ComPtr<IKsControl> ksControl;
    LONG nodeId = -1;
    std::array<ControlEntry, kMaxControls> controls{}; // control id n at index n - 1

    // Finds the unit on the device's filter and learns its controls. A
    // failure means the device has no usable extension unit.
    HRESULT Open(IUnknown* filter);
    // Reads a control of 1, 2, 4 or 8 bytes, sign-extended to 64 bits.
    HRESULT Get(ULONG controlId, std::int64_t* value) const;
    // Writes the low bytes of `value` that the control's length covers.
    HRESULT Set(ULONG controlId, std::int64_t value) const;

    bool IsOpen() const { return static_cast<bool>(ksControl); }
    // The entry of a control id, or nullptr outside 1..32.
    const ControlEntry* Entry(ULONG controlId) const;

    // The pause between length queries. Tests replace it to run fast and to
    // count the requests; nullptr restores the real sleep. Returns the one it
    // replaced.
    using PauseFunction = void (*)(std::chrono::milliseconds);
    static PauseFunction SetPauseFunction(PauseFunction pause);

private:
    HRESULT Property(ULONG controlId, ULONG flags, void* data, ULONG dataLength,
                     ULONG* bytesReturned) const;
};

// The identity query (see ScannerProtocol.h): true when the unit answers as
// the scanner's chip.
bool IsScannerChip(const ExtensionUnitControl& unit);
