#pragma once

#include "platform/com.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// One extension-unit property call as the device saw it.
struct VirtualKsCall {
    ULONG id = 0;
    ULONG flags = 0;
    ULONG nodeId = 0;
    ULONG dataLength = 0;
    bool hasData = false;
    HRESULT result = S_OK;
    ULONG bytesReturned = 0;
};

// One Set on a picture property.
struct VirtualPropertyWrite {
    int interfaceIndex = 0; // 0 proc amp, 1 camera control
    LONG property = 0;
    LONG value = 0;
    LONG flags = 0;
    HRESULT result = S_OK;
};

// What a virtual scanner did, kept for tests (read through
// VirtualScannerProbe). Its own lock, so reading it never holds up the
// device.
class VirtualRecorder {
public:
    void RecordKsCall(const VirtualKsCall& call);
    void RecordPropertyWrite(const VirtualPropertyWrite& write);
    void CountFrame();
    void CountStill();
    void CountTrigger();

    std::vector<VirtualKsCall> KsCalls() const;
    void ClearKsCalls();
    std::vector<VirtualPropertyWrite> PropertyWrites() const;
    void ClearPropertyWrites();
    int Frames() const;
    int Stills() const;
    int Triggers() const;
    // Bounded waits until the counter reaches `count`.
    bool WaitForFrames(int count, std::chrono::milliseconds timeout) const;
    bool WaitForStills(int count, std::chrono::milliseconds timeout) const;

private:
    bool WaitFor(const int& counter, int count, std::chrono::milliseconds timeout) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable counted_;
    std::vector<VirtualKsCall> ksCalls_;
    std::vector<VirtualPropertyWrite> writes_;
    int frames_ = 0;
    int stills_ = 0;
    int triggers_ = 0;
};
