#pragma once

#include "platform/devices/virtual/VirtualExtensionUnit.h"
#include "platform/devices/virtual/VirtualPicture.h"
#include "platform/devices/virtual/VirtualRecorder.h"
#include "platform/devices/virtual/VirtualScannerConfig.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

class VirtualScannerFilter;

inline HRESULT DeviceNotConnected() {
    return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
}

// The state of one plugged virtual scanner, shared by every capture filter
// bound to it: whether it is plugged, which filter streams, the picture
// properties, the pins' current formats, the extension unit and the record
// of what was asked of it. Thread-safe.
class VirtualScannerDevice {
public:
    explicit VirtualScannerDevice(VirtualScannerConfig config);

    const VirtualScannerConfig& Config() const { return config_; }
    bool Plugged() const { return plugged_.load(); }
    // Ends the streams of the filter that runs it; every call fails from
    // then on.
    void Unplug();

    // Streaming ownership: one filter at a time may run the device.
    HRESULT Acquire(VirtualScannerFilter* filter);
    void ReleaseOwner(VirtualScannerFilter* filter);
    bool Busy() const;
    void SetBusy(bool busy);
    // Asks the running filter's capture thread for one live frame; false
    // when nothing streams.
    bool RequestFrame();

    // Picture properties; `iface` 0 is the proc amp, 1 the camera control.
    HRESULT GetRange(int iface, LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps);
    HRESULT Get(int iface, LONG property, LONG* value, LONG* flags);
    HRESULT Set(int iface, LONG property, LONG value, LONG flags);
    LONG PropertyValue(int iface, LONG property) const;

    // Extension unit and topology.
    std::vector<GUID> Nodes(ULONG* unitNode) const { return unit_.Nodes(unitNode); }
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned);
    QByteArray UnitControlValue(ULONG id) const { return unit_.ControlValue(id); }
    void SetIdentityAnswer(const QByteArray& answer) { unit_.SetIdentityAnswer(answer); }

    // Formats.
    const std::vector<VirtualCapability>& Caps(bool still) const {
        return still ? config_.stillCaps : config_.captureCaps;
    }
    static MediaType TypeOf(const VirtualCapability& cap);
    void SetFormatIndex(bool still, int index);
    // The pin's current capability; false when the index is outside the list.
    bool CurrentCap(bool still, VirtualCapability* cap) const;

    // The picture at that size with the current properties applied.
    QImage Picture(int width, int height);
    QByteArray Jpeg(int width, int height, int quality);

    // The frame of the roll in the holder; the next one comes in after every
    // still and on AdvanceFilm.
    int FilmFrame() const;
    void AdvanceFilm();

    VirtualRecorder& Recorder() { return recorder_; }
    const VirtualRecorder& Recorder() const { return recorder_; }

private:
    struct PropertyState {
        VirtualProperty range;
        LONG value = 0;
        LONG flags = 0;
    };

    // The property, or null with the failure to answer (under the lock).
    PropertyState* Find(int iface, LONG property, HRESULT* hr);
    // The settings the properties make now, and which set they are.
    PictureSettings Settings(std::uint64_t* generation, int* frame) const;

    const VirtualScannerConfig config_;
    std::atomic<bool> plugged_{true};
    VirtualExtensionUnit unit_;
    VirtualPicturePipeline pipeline_;
    VirtualRecorder recorder_;

    mutable std::mutex mutex_; // guards the fields below
    bool busy_ = false;
    const std::chrono::steady_clock::time_point pluggedAt_ = std::chrono::steady_clock::now();
    VirtualScannerFilter* owner_ = nullptr;
    std::map<LONG, PropertyState> properties_[2];
    int captureIndex_ = 0;
    int stillIndex_ = 0;
    std::uint64_t generation_ = 0;
    int filmFrame_ = 0;
};
