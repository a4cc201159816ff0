/*
 * Implements the stream configuration (IAMStreamConfig) of one virtual scanner output pin, either
 * capture or still, chosen by `still_`. The pin keeps no format of its own: it lists the device's
 * capabilities for its kind and stores or reads the chosen index in the device, so filters sharing
 * the device agree on the format. Every query first checks that the device is plugged and returns
 * DeviceNotConnected() if not. SetFormat is accepted only while the owner filter is stopped and
 * the pin is unconnected.
 */
#include "platform/devices/virtual/VirtualStreamPin.h"

#include "platform/Logging.h"
#include "platform/devices/virtual/VirtualScannerDevice.h"

#include <algorithm>
#include <cstring>
#include <limits>

VirtualStreamPin::VirtualStreamPin(BaseFilter* owner, const QString& name, const GUID& category,
                                   std::shared_ptr<VirtualScannerDevice> device, bool still)
    : BasePin(owner, name, PINDIR_OUTPUT, category), device_(std::move(device)), still_(still) {}

HRESULT VirtualStreamPin::QueryInterface(REFIID iid, void** object) {
    // A null `object` is passed on to BasePin rather than answered here; a match gets a reference
    // added, as COM requires of any interface handed out.
    if (object && iid == IID_IAMStreamConfig) {
        *object = static_cast<IAMStreamConfig*>(this);
        AddRef();
        return S_OK;
    }
    return BasePin::QueryInterface(iid, object);
}

HRESULT VirtualStreamPin::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    if (!device_->Plugged())
        return DeviceNotConnected();
    if (device_->Config().setFormatFails)
        return E_FAIL;
    // The checks run in this order, so an unplugged device reports that before a forced failure or
    // a wrong state.
    if (Owner()->State() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // The connection was made with the old format.
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    const auto& caps = device_->Caps(still_);
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const MediaType offered = VirtualScannerDevice::TypeOf(caps[i]);
        const AM_MEDIA_TYPE& o = offered.get();
        // Major type, subtype and format type must all equal the offered ones before any size is
        // compared.
        if (o.majortype != type->majortype || o.subtype != type->subtype ||
            o.formattype != type->formattype)
            continue;
        LONG w = 0, h = 0;
        const bool sized = GetVideoInfoSize(*type, &w, &h);
        // When the request carries a readable video size, only width and height decide (a 1280 x
        // 720 MJPEG request picks the MJPEG capability of that size whatever its other fields
        // hold); without one the whole type must match.
        if (sized ? (w == caps[i].width && h == caps[i].height) : MediaTypeMatches(o, *type)) {
            // Stored per pin kind in the shared device, where GetFormat, Current and the streaming
            // threads read it.
            device_->SetFormatIndex(still_, static_cast<int>(i));
            qCDebug(lcDevices) << "virtual scanner" << device_->Config().devicePath
                               << (still_ ? "still" : "capture") << "format set to" << caps[i].width
                               << "x" << caps[i].height;
            return S_OK;
        }
    }
    qCDebug(lcDevices) << "virtual scanner" << device_->Config().devicePath
                       << (still_ ? "still" : "capture") << "format refused";
    return VFW_E_INVALIDMEDIATYPE;
}

HRESULT VirtualStreamPin::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!device_->Plugged())
        return DeviceNotConnected();
    MediaType current;
    if (!Current(&current))
        return E_FAIL;
    *type = current.Copy();
    // Copy yields null when it cannot allocate, which is reported as E_OUTOFMEMORY.
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT VirtualStreamPin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size)
        return E_POINTER;
    if (!device_->Plugged())
        return DeviceNotConnected();
    *count = static_cast<int>(device_->Caps(still_).size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT VirtualStreamPin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!device_->Plugged())
        return DeviceNotConnected();
    const auto& list = device_->Caps(still_);
    // Past the end gives S_FALSE, so a caller can enumerate until it stops; a negative index is an
    // error.
    if (index < 0)
        return E_INVALIDARG;
    if (index >= static_cast<int>(list.size()))
        return S_FALSE;
    const VirtualCapability& cap = list[static_cast<std::size_t>(index)];
    *type = VirtualScannerDevice::TypeOf(cap).Copy();
    if (caps) {
        VIDEO_STREAM_CONFIG_CAPS c{};
        c.guid = cap.formatType;
        c.InputSize = {cap.width, cap.height};
        // One fixed size per capability: no cropping and no scaling.
        c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = c.InputSize;
        c.CropGranularityX = c.CropGranularityY = c.OutputGranularityX = c.OutputGranularityY = 1;
        // 666666 units of 100 ns is one frame at 15 frames a second.
        c.MinFrameInterval = c.MaxFrameInterval = 666666;
        // 12 bits a pixel at 15 frames a second, held at the field's limit
        // for the largest formats.
        const long long bitRate = 12LL * 15 * cap.width * cap.height;
        // 1920 x 1080 gives 373248000, which fits a LONG; 7680 x 4320 gives 5971968000 and is
        // clamped.
        c.MinBitsPerSecond = c.MaxBitsPerSecond =
            static_cast<LONG>(std::min<long long>(bitRate, std::numeric_limits<LONG>::max()));
        // `caps` must hold the size that GetNumberOfCapabilities reported.
        std::memcpy(caps, &c, sizeof c);
    }
    return *type ? S_OK : E_OUTOFMEMORY;
}

bool VirtualStreamPin::Current(MediaType* type) const {
    VirtualCapability cap;
    if (!CurrentCap(&cap))
        return false;
    *type = VirtualScannerDevice::TypeOf(cap);
    return true;
}

bool VirtualStreamPin::CurrentCap(VirtualCapability* cap) const {
    return device_->CurrentCap(still_, cap);
}
