/*
 * Collects what a virtual device did for tests to read: both call logs, frame, still and trigger
 * counters, and the times of refused runs, all under one mutex. Readers get copies. CountFrame and
 * CountStill notify the condition variable so WaitForFrames and WaitForStills can block until a
 * count is reached or the timeout passes.
 */
#include "platform/devices/virtual/VirtualRecorder.h"

void VirtualRecorder::RecordKsCall(const VirtualKsCall& call) {
    std::lock_guard lock(mutex_);
    ksCalls_.push_back(call);
}

void VirtualRecorder::RecordPropertyCall(const VirtualPropertyCall& call) {
    std::lock_guard lock(mutex_);
    propertyCalls_.push_back(call);
}

void VirtualRecorder::CountFrame() {
    std::lock_guard lock(mutex_);
    ++frames_;
    counted_.notify_all();
}

void VirtualRecorder::CountStill() {
    std::lock_guard lock(mutex_);
    ++stills_;
    counted_.notify_all();
}

// No notify: no wait watches this counter.
void VirtualRecorder::CountTrigger() {
    std::lock_guard lock(mutex_);
    ++triggers_;
}

// Returns a copy, so the caller reads it without the lock.
std::vector<VirtualKsCall> VirtualRecorder::KsCalls() const {
    std::lock_guard lock(mutex_);
    return ksCalls_;
}

void VirtualRecorder::ClearKsCalls() {
    std::lock_guard lock(mutex_);
    ksCalls_.clear();
}

std::vector<VirtualPropertyCall> VirtualRecorder::PropertyCalls() const {
    std::lock_guard lock(mutex_);
    return propertyCalls_;
}

// Keeps only Kind::Set calls, failed ones included with their result; GetRange and Get are left
// out.
std::vector<VirtualPropertyCall> VirtualRecorder::PropertyWrites() const {
    std::lock_guard lock(mutex_);
    std::vector<VirtualPropertyCall> writes;
    for (const VirtualPropertyCall& call : propertyCalls_)
        if (call.kind == VirtualPropertyCall::Kind::Set)
            writes.push_back(call);
    return writes;
}

void VirtualRecorder::ClearPropertyCalls() {
    std::lock_guard lock(mutex_);
    propertyCalls_.clear();
}

int VirtualRecorder::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int VirtualRecorder::Stills() const {
    std::lock_guard lock(mutex_);
    return stills_;
}

void VirtualRecorder::RecordRefusedRun() {
    std::lock_guard lock(mutex_);
    refusedRuns_.push_back(std::chrono::steady_clock::now());
}

std::vector<std::chrono::steady_clock::time_point> VirtualRecorder::RefusedRuns() const {
    std::lock_guard lock(mutex_);
    return refusedRuns_;
}

int VirtualRecorder::Triggers() const {
    std::lock_guard lock(mutex_);
    return triggers_;
}

bool VirtualRecorder::WaitForFrames(int count, std::chrono::milliseconds timeout) const {
    return WaitFor(frames_, count, timeout);
}

bool VirtualRecorder::WaitForStills(int count, std::chrono::milliseconds timeout) const {
    return WaitFor(stills_, count, timeout);
}

// `counter` refers to a member read by the predicate under the lock. The predicate is checked
// before waiting, so a count already reached returns true at once; false means the timeout passed
// first.
bool VirtualRecorder::WaitFor(const int& counter, int count,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return counted_.wait_for(lock, timeout, [&] { return counter >= count; });
}
