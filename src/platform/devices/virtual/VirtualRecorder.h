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

// One call on a picture property: GetRange, Get or Set. `value` and `flags`
// are what a Get answered or a Set asked for.
struct VirtualPropertyCall {
    enum class Kind { GetRange, Get, Set };
    int interfaceIndex = 0; // 0 proc amp, 1 camera control
    LONG property = 0;
    LONG value = 0;
    LONG flags = 0;
    HRESULT result = S_OK;
    Kind kind = Kind::Set;
};
using VirtualPropertyWrite = VirtualPropertyCall;

// What a virtual scanner did, kept for tests (read through
// VirtualScannerProbe). Its own lock, so reading it never holds up the
// device.
class VirtualRecorder {
public:
    void RecordKsCall(const VirtualKsCall& call);
    void RecordPropertyCall(const VirtualPropertyCall& call);
    void CountFrame();
    void CountStill();
    void CountTrigger();
    void RecordRefusedRun();

    std::vector<VirtualKsCall> KsCalls() const;
    void ClearKsCalls();
    // Every property call, and the Set calls alone.
    std::vector<VirtualPropertyCall> PropertyCalls() const;
    std::vector<VirtualPropertyCall> PropertyWrites() const;
    void ClearPropertyCalls();
    int Frames() const;
    int Stills() const;
    int Triggers() const;
    // When each start was refused because another application held the device.
    std::vector<std::chrono::steady_clock::time_point> RefusedRuns() const;
    // Bounded waits until the counter reaches `count`.
    bool WaitForFrames(int count, std::chrono::milliseconds timeout) const;
    bool WaitForStills(int count, std::chrono::milliseconds timeout) const;

private:
    bool WaitFor(const int& counter, int count, std::chrono::milliseconds timeout) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable counted_;
    std::vector<VirtualKsCall> ksCalls_;
    std::vector<VirtualPropertyCall> propertyCalls_;
    int frames_ = 0;
    int stills_ = 0;
    int triggers_ = 0;
    std::vector<std::chrono::steady_clock::time_point> refusedRuns_;
};
