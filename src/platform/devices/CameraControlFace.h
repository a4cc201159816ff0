#pragma once

#include "platform/devices/DeviceModel.h"

#include <memory>

// IAMCameraControl has the same signatures as IAMVideoProcAmp, so one
// filter class cannot implement both. The filter answers the camera control
// with this small object instead: its calls go to the device's
// camera-control table (interface index 1), everything else goes back to
// the filter, as one object would answer.
template <class Device> class CameraControlFace : public ComObject<IAMCameraControl> {
public:
    CameraControlFace(ComPtr<IBaseFilter> filter, std::shared_ptr<Device> device)
        : filter_(std::move(filter)), device_(std::move(device)) {}

    HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps) override {
        return device_->GetRange(1, property, min, max, step, def, caps);
    }
    HRESULT Set(LONG property, LONG value, LONG flags) override {
        return device_->Set(1, property, value, flags);
    }
    HRESULT Get(LONG property, LONG* value, LONG* flags) override {
        return device_->Get(1, property, value, flags);
    }

protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override {
        return filter_->QueryInterface(iid, object);
    }

private:
    ComPtr<IBaseFilter> filter_;
    std::shared_ptr<Device> device_;
};
