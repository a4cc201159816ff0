/*
 * Keeps one virtual scanner's state behind mutex_: plug flag, owning filter, busy fault, format
 * indices, film frame, a generation counter and the values of two property sets (index 0 proc amp,
 * 1 camera control). Property calls are checked through Find and logged in recorder_ after the
 * lock is released; KsProperty forwards to the extension unit. Settings snapshots the properties
 * with generation and frame, and Picture and Jpeg pass them to the pipeline, whose cache is keyed
 * by generation; every successful Set and AdvanceFilm bumps it.
 */
#include "platform/devices/virtual/VirtualScannerDevice.h"

#include "platform/devices/virtual/VirtualScannerFilter.h"

namespace {

// Manual (2) wins when both bits are set: capsFlags 3 gives 2, 1 gives 1, 0 gives 0.
LONG InitialFlags(const VirtualProperty& range) {
    return (range.capsFlags & 2) ? 2 : (range.capsFlags & 1);
}

} // namespace

VirtualScannerDevice::VirtualScannerDevice(VirtualScannerConfig config)
    : config_(std::move(config)), unit_(config_), busy_(config_.busy),
      captureIndex_(config_.captureFormatIndex), stillIndex_(config_.stillFormatIndex) {
    // Each property starts at its range's default.
    for (const auto& [id, range] : config_.procAmp)
        properties_[0][id] = {range, range.defaultValue, InitialFlags(range)};
    for (const auto& [id, range] : config_.cameraControl)
        properties_[1][id] = {range, range.defaultValue, InitialFlags(range)};
}

// The owner, if any, is woken with false while the lock is held; it is not cleared here.
void VirtualScannerDevice::Unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    if (owner_)
        owner_->Wake(false);
}

// One owner at a time: the same filter may acquire again, another gets a sharing violation until
// ReleaseOwner.
HRESULT VirtualScannerDevice::Acquire(VirtualScannerFilter* filter) {
    std::lock_guard lock(mutex_);
    if (!plugged_)
        return DeviceNotConnected();
    if (owner_ && owner_ != filter)
        return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    owner_ = filter;
    return S_OK;
}

// A release from a filter that is not the owner changes nothing.
void VirtualScannerDevice::ReleaseOwner(VirtualScannerFilter* filter) {
    std::lock_guard lock(mutex_);
    if (owner_ == filter)
        owner_ = nullptr;
}

bool VirtualScannerDevice::Busy() const {
    std::lock_guard lock(mutex_);
    if (!busy_)
        return false;
    // With busyFor 500 ms, a call 300 ms after the plug is busy and one at 600 ms is not; busyFor
    // 0 stays busy until SetBusy(false).
    return config_.busyFor.count() <= 0 ||
           std::chrono::steady_clock::now() < pluggedAt_ + config_.busyFor;
}

void VirtualScannerDevice::SetBusy(bool busy) {
    std::lock_guard lock(mutex_);
    busy_ = busy;
}

bool VirtualScannerDevice::RequestFrame() {
    std::lock_guard lock(mutex_);
    // False when there is nothing streaming to wake.
    if (!plugged_ || !owner_ || !owner_->Streaming())
        return false;
    owner_->Wake(true);
    return true;
}

// Needs mutex_ held by the caller. It checks in order: unplugged, unknown property
// (ERROR_NOT_FOUND), then the range's configured failure.
VirtualScannerDevice::PropertyState* VirtualScannerDevice::Find(int iface, LONG property,
                                                                HRESULT* hr) {
    *hr = S_OK;
    if (!plugged_) {
        *hr = DeviceNotConnected();
        return nullptr;
    }
    auto it = properties_[iface].find(property);
    if (it == properties_[iface].end()) {
        *hr = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        return nullptr;
    }
    if (FAILED(it->second.range.failure)) {
        *hr = it->second.range.failure;
        return nullptr;
    }
    return &it->second;
}

HRESULT VirtualScannerDevice::GetRange(int iface, LONG property, LONG* min, LONG* max, LONG* step,
                                       LONG* def, LONG* caps) {
    // Null pointers are rejected before locking and are not logged.
    if (!min || !max || !step || !def || !caps)
        return E_POINTER;
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(mutex_);
        if (const PropertyState* state = Find(iface, property, &hr)) {
            const VirtualProperty& r = state->range;
            *min = r.min;
            *max = r.max;
            *step = r.step;
            *def = r.defaultValue;
            *caps = r.capsFlags;
        }
    }
    // Logged after the lock is released, with value and flags 0.
    recorder_.RecordPropertyCall({iface, property, 0, 0, hr, VirtualPropertyCall::Kind::GetRange});
    return hr;
}

HRESULT VirtualScannerDevice::Get(int iface, LONG property, LONG* value, LONG* flags) {
    if (!value || !flags)
        return E_POINTER;
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(mutex_);
        if (const PropertyState* state = Find(iface, property, &hr)) {
            *value = state->value;
            *flags = state->flags;
        }
    }
    // On failure the outputs are left untouched and 0 is logged in their place.
    recorder_.RecordPropertyCall({iface, property, SUCCEEDED(hr) ? *value : 0,
                                  SUCCEEDED(hr) ? *flags : 0, hr, VirtualPropertyCall::Kind::Get});
    return hr;
}

HRESULT VirtualScannerDevice::Set(int iface, LONG property, LONG value, LONG flags) {
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(mutex_);
        PropertyState* state = Find(iface, property, &hr);
        // With Contrast's 0..100, Set(101, 2) fails, and Set(50, 1) fails too, since that range
        // lacks the auto bit; flags 0 passes. When Find fails, state is null but hr has already
        // failed, so it is never dereferenced.
        if (state && (value < state->range.min || value > state->range.max || (flags & ~3) != 0 ||
                      ((flags & 1) && !(state->range.capsFlags & 1))))
            hr = E_INVALIDARG;
        if (SUCCEEDED(hr)) {
            state->value = value;
            state->flags = flags;
            // Bumped even when the value is unchanged, so a cached picture is redrawn.
            ++generation_;
        }
    }
    recorder_.RecordPropertyCall(
        {iface, property, value, flags, hr, VirtualPropertyCall::Kind::Set});
    return hr;
}

// No plug check; an unknown property reads as 0.
LONG VirtualScannerDevice::PropertyValue(int iface, LONG property) const {
    std::lock_guard lock(mutex_);
    auto it = properties_[iface].find(property);
    return it == properties_[iface].end() ? 0 : it->second.value;
}

HRESULT VirtualScannerDevice::KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data,
                                         ULONG dataLength, ULONG* bytesReturned) {
    if (!property)
        return E_POINTER;
    if (propertyLength < sizeof(KSPROPERTY))
        return E_INVALIDARG;
    // Every call past the two argument checks is logged, unplugged ones included; the unit fills
    // nodeId.
    VirtualKsCall call;
    call.id = property->Id;
    call.flags = property->Flags;
    call.dataLength = dataLength;
    call.hasData = data != nullptr;
    ULONG returned = 0;
    const HRESULT hr = Plugged() ? unit_.Property(property, propertyLength, data, dataLength,
                                                  &returned, &call.nodeId)
                                 : DeviceNotConnected();
    call.result = hr;
    call.bytesReturned = returned;
    if (bytesReturned)
        *bytesReturned = returned;
    recorder_.RecordKsCall(call);
    return hr;
}

MediaType VirtualScannerDevice::TypeOf(const VirtualCapability& cap) {
    return MediaType::Video(cap.subtype, cap.width, cap.height, 666666, cap.formatType,
                            cap.formatSize);
}

// No range check here; CurrentCap rejects a bad index.
void VirtualScannerDevice::SetFormatIndex(bool still, int index) {
    std::lock_guard lock(mutex_);
    (still ? stillIndex_ : captureIndex_) = index;
}

bool VirtualScannerDevice::CurrentCap(bool still, VirtualCapability* cap) const {
    const auto& caps = Caps(still);
    int index = 0;
    {
        std::lock_guard lock(mutex_);
        index = still ? stillIndex_ : captureIndex_;
    }
    // Out of range returns false and leaves `cap` untouched.
    if (index < 0 || index >= static_cast<int>(caps.size()))
        return false;
    *cap = caps[static_cast<std::size_t>(index)];
    return true;
}

PictureSettings VirtualScannerDevice::Settings(std::uint64_t* generation, int* frame) const {
    std::lock_guard lock(mutex_);
    *generation = generation_;
    *frame = filmFrame_;
    // The fallbacks match PictureSettings' defaults, so a missing property leaves that setting as
    // PictureSettings starts it.
    auto value = [&](int iface, LONG id, LONG fallback) {
        auto it = properties_[iface].find(id);
        return it == properties_[iface].end() ? fallback : it->second.value;
    };
    PictureSettings s;
    s.brightness = value(0, VideoProcAmp_Brightness, 0);
    s.contrast = value(0, VideoProcAmp_Contrast, 50);
    s.saturation = value(0, VideoProcAmp_Saturation, 50);
    s.gamma = value(0, VideoProcAmp_Gamma, 300);
    s.red = value(1, CameraControl_Pan, 128);
    s.blue = value(1, CameraControl_Tilt, 128);
    s.green = value(1, CameraControl_Zoom, 128);
    // Without Roll nobody can tell the firmware the film type: it keeps the
    // one it powers up with (the film as it is, for most).
    s.filmType = value(1, CameraControl_Roll, config_.firmwareFilmType);
    return s;
}

// Settings holds the lock only for the snapshot, so drawing never holds up property calls.
QImage VirtualScannerDevice::Picture(int width, int height) {
    std::uint64_t generation = 0;
    int frame = 0;
    const PictureSettings settings = Settings(&generation, &frame);
    return pipeline_.Picture(frame, QSize(width, height), settings, generation);
}

int VirtualScannerDevice::FilmFrame() const {
    std::lock_guard lock(mutex_);
    return filmFrame_;
}

void VirtualScannerDevice::AdvanceFilm() {
    std::lock_guard lock(mutex_);
    ++filmFrame_;
    // The frame is not part of the picture cache's key, so the generation must change with it.
    ++generation_;
}

// Quality is not part of the cache key.
QByteArray VirtualScannerDevice::Jpeg(int width, int height, int quality) {
    std::uint64_t generation = 0;
    int frame = 0;
    const PictureSettings settings = Settings(&generation, &frame);
    return pipeline_.Jpeg(frame, QSize(width, height), settings, generation, quality);
}
