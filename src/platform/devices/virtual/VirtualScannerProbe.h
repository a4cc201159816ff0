#pragma once

#include "platform/devices/virtual/VirtualRecorder.h"

#include <QByteArray>
#include <QImage>

#include <chrono>
#include <memory>
#include <vector>

class VirtualScanner;
class VirtualScannerDevice;

// What tests see of a plugged virtual scanner beyond the device model: the
// calls it received, the frames and stills it sent, its current state, and
// live frames on demand. The program itself never uses it.
class VirtualScannerProbe {
public:
    explicit VirtualScannerProbe(const VirtualScanner& scanner);

    // Live frames when frameInterval is 0: asks the capture pin's streaming
    // thread for one frame. Returns false when nothing streams.
    bool RequestFrame();

    // Waits (bounded) until that many frames / stills in all went out.
    bool WaitForFrames(int count, std::chrono::milliseconds timeout) const;
    bool WaitForStills(int count, std::chrono::milliseconds timeout) const;
    int FramesDelivered() const;
    int StillsDelivered() const;
    int TriggersReceived() const;
    // When each start was refused while the scanner was busy (held by
    // another application).
    std::vector<std::chrono::steady_clock::time_point> RefusedRuns() const;

    // Extension-unit calls and picture-property calls (all, or the Set
    // calls alone), in order.
    std::vector<VirtualKsCall> KsCalls() const;
    void ClearKsCalls();
    std::vector<VirtualPropertyCall> PropertyCalls() const;
    std::vector<VirtualPropertyCall> PropertyWrites() const;
    void ClearPropertyCalls();

    LONG PropertyValue(int interfaceIndex, LONG property) const;
    QByteArray UnitControlValue(ULONG id) const;
    // The current formats of the two pins (kept by the device, shared by
    // every filter bound to it).
    bool CurrentCaptureSize(LONG* width, LONG* height) const;
    bool CurrentStillSize(LONG* width, LONG* height) const;

    // The picture the device would send now at that size, properties applied.
    QImage RenderPicture(int width, int height) const;

    // The frame of the roll in the holder, and moving the next one in.
    int FilmFrame() const;
    void AdvanceFilm();

private:
    bool CurrentSize(bool still, LONG* width, LONG* height) const;

    std::shared_ptr<VirtualScannerDevice> device_;
};
