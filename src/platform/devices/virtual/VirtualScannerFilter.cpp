/*
 * Puts the virtual scanner's capture filter in front of the shared device. The constructor adds a
 * capture pin, and a still pin when the configuration asks for one. Format, extension-unit,
 * topology and proc-amp calls forward to the device, with proc amp as interface 0. Still triggers
 * arrive through SetMode and live-frame requests through Wake; both raise a counter under
 * streamMutex_ and signal streamWake_ so the streaming threads pick the work up.
 */
#include "platform/devices/virtual/VirtualScannerFilter.h"

#include "platform/Logging.h"
#include "platform/devices/CameraControlFace.h"
#include "platform/devices/virtual/VirtualScannerDevice.h"
#include "platform/devices/virtual/VirtualStreamPin.h"

VirtualScannerFilter::VirtualScannerFilter(std::shared_ptr<VirtualScannerDevice> device)
    : device_(std::move(device)) {
    capture_ = AddPin(std::make_unique<VirtualStreamPin>(this, QStringLiteral("Capture"),
                                                         PIN_CATEGORY_CAPTURE, device_, false));
    if (device_->Config().hasStillPin)
        still_ = AddPin(std::make_unique<VirtualStreamPin>(this, QStringLiteral("Still"),
                                                           PIN_CATEGORY_STILL, device_, true));
}

VirtualScannerFilter::~VirtualScannerFilter() {
    // The call runs while the derived object is still whole, so virtual calls made during the
    // stop, such as OnStop, still reach this class's overrides.
    BaseFilter::Stop();
}

void VirtualScannerFilter::Wake(bool frame) {
    // The counter changes under the same mutex the streaming threads wait on, so a wake-up cannot
    // slip between their check and their wait; Wake(false) only rouses them, as after an unplug.
    std::lock_guard lock(streamMutex_);
    if (frame)
        ++frameRequests_;
    streamWake_.notify_all();
}

bool VirtualScannerFilter::Streaming() const {
    // True only while the filter is in the running state and its capture thread is alive as well.
    return State() == State_Running && captureThread_.Running();
}

HRESULT VirtualScannerFilter::CheckMediaType(BasePin* pin, const AM_MEDIA_TYPE& type) {
    MediaType current;
    // Only the pin's current format is accepted; a pin with no current format, or any other type,
    // gets S_FALSE rather than an error.
    return static_cast<VirtualStreamPin*>(pin)->Current(&current) &&
                   MediaTypeMatches(current.get(), type)
               ? S_OK
               : S_FALSE;
}

HRESULT VirtualScannerFilter::ProposeMediaType(BasePin* pin, int index, MediaType* type) {
    // Exactly one type is offered, the pin's current format at index 0; any other index, or a pin
    // with no current format, ends the list.
    if (index != 0 || !static_cast<VirtualStreamPin*>(pin)->Current(type))
        return VFW_S_NO_MORE_ITEMS;
    return S_OK;
}

HRESULT VirtualScannerFilter::KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data,
                                         ULONG dataLength, ULONG* bytesReturned) {
    return device_->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
}

HRESULT VirtualScannerFilter::get_NumNodes(DWORD* count) {
    if (!count)
        return E_POINTER;
    ULONG unit = 0;
    *count = static_cast<DWORD>(device_->Nodes(&unit).size());
    return S_OK;
}

HRESULT VirtualScannerFilter::get_NodeType(DWORD index, GUID* type) {
    if (!type)
        return E_POINTER;
    ULONG unit = 0;
    const auto nodes = device_->Nodes(&unit);
    // The index is unsigned, so every value past the end fails here.
    if (index >= nodes.size())
        return E_INVALIDARG;
    *type = nodes[index];
    return S_OK;
}

HRESULT VirtualScannerFilter::GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                                       LONG* caps) {
    // Interface 0 of the device is the proc amp; camera-control calls reach interface 1 through
    // CameraControlFace.
    return device_->GetRange(0, property, min, max, step, def, caps);
}

HRESULT VirtualScannerFilter::Set(LONG property, LONG value, LONG flags) {
    return device_->Set(0, property, value, flags);
}

HRESULT VirtualScannerFilter::Get(LONG property, LONG* value, LONG* flags) {
    return device_->Get(0, property, value, flags);
}

VirtualScannerFilter::PinRole VirtualScannerFilter::RoleOf(IPin* pin) const {
    if (still_ && pin == static_cast<IPin*>(still_))
        return PinRole::Still;
    // Any pin this filter does not own is Foreign.
    return pin == static_cast<IPin*>(capture_) ? PinRole::Capture : PinRole::Foreign;
}

HRESULT VirtualScannerFilter::SetMode(IPin* pin, LONG mode) {
    if (!pin)
        return E_POINTER;
    // The capture pin accepts only mode 0; a foreign pin, or any flag on the capture pin, gives
    // E_INVALIDARG, and only the still pin goes on.
    if (const PinRole role = RoleOf(pin); role != PinRole::Still)
        return role == PinRole::Capture && mode == 0 ? S_OK : E_INVALIDARG;
    if (!device_->Plugged())
        return DeviceNotConnected();
    // Without the trigger flag the still pin just accepts the mode and nothing is recorded.
    if (!(mode & VideoControlFlag_Trigger))
        return S_OK;
    // The trigger is counted before the running check, so the recorder also sees triggers that are
    // then refused.
    device_->Recorder().CountTrigger();
    if (State() != State_Running || !stillThread_.Running()) {
        qCDebug(lcDevices) << "virtual scanner" << device_->Config().devicePath
                           << "still triggered while not running";
        return VFW_E_NOT_RUNNING;
    }
    qCDebug(lcDevices) << "virtual scanner" << device_->Config().devicePath << "still triggered";
    {
        std::lock_guard lock(streamMutex_);
        ++triggers_;
    }
    // The notify comes after the lock is released, so a woken still thread need not wait for this
    // call to unlock.
    streamWake_.notify_all();
    return S_OK;
}

HRESULT VirtualScannerFilter::QueryOtherInterface(REFIID iid, void** object) {
    void* face = nullptr;
    // Each face is a base of this filter and shares its reference count, hence the AddRef on the
    // filter; IAMVideoControl is offered only when the configuration has it.
    if (iid == IID_IKsControl)
        face = static_cast<IKsControl*>(this);
    else if (iid == IID_IKsTopologyInfo)
        face = static_cast<IKsTopologyInfo*>(this);
    else if (iid == IID_IAMVideoProcAmp)
        face = static_cast<IAMVideoProcAmp*>(this);
    else if (iid == IID_IAMVideoControl && device_->Config().hasVideoControl)
        face = static_cast<IAMVideoControl*>(this);
    else if (iid == IID_IAMCameraControl) {
        // IAMCameraControl shares its signatures with IAMVideoProcAmp, so a separate object
        // holding the filter and the device answers it, and its own QueryInterface fills object.
        auto control =
            MakeCom<CameraControlFace<VirtualScannerDevice>>(ComPtr<IBaseFilter>(this), device_);
        return control->QueryInterface(iid, object);
    }
    if (!face)
        return E_NOINTERFACE;
    *object = face;
    AddRef();
    return S_OK;
}
