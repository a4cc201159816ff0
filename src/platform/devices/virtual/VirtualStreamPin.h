#pragma once

#include "platform/devices/DeviceModel.h"
#include "platform/media/FilterBase.h"

#include <memory>

class VirtualScannerDevice;
struct VirtualCapability;

// An output pin of the virtual scanner (capture or still) with its stream
// configuration. The current format lives in the device, so every filter
// bound to it sees the same one.
class VirtualStreamPin : public BasePin, public IAMStreamConfig {
public:
    VirtualStreamPin(BaseFilter* owner, const QString& name, const GUID& category,
                     std::shared_ptr<VirtualScannerDevice> device, bool still);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return BasePin::AddRef(); }
    ULONG Release() override { return BasePin::Release(); }

    // IAMStreamConfig
    HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    bool IsStill() const { return still_; }
    bool Current(MediaType* type) const;
    bool CurrentCap(VirtualCapability* cap) const;

private:
    std::shared_ptr<VirtualScannerDevice> device_;
    bool still_;
};
