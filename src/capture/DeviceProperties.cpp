/*
 * Keeps a table of the scanner's picture properties, one row per property of IAMVideoProcAmp and
 * IAMCameraControl, indexed by the property's enum value. The constructor marks the six slider
 * rows and the Roll radio-group row as bound. Read takes both interfaces from the device filter
 * and fills each bound row's range, default and current value. ApplyDefaults writes defaults back
 * through Send, which answers E_NOINTERFACE before Read or after Release. Until Read has enabled
 * rows, ApplyDefaults sends nothing, and the rows outlive Release, so the last values read stay in
 * the table.
 */
#include "capture/DeviceProperties.h"

#include "platform/Logging.h"
#include "resources/ResourceIds.h"

// Ties each Adjust-group slider to its property; the Red, Green and Blue sliders move
// camera-control Pan, Zoom and Tilt, the same pairs kBoundSliders gives.
const std::array<SliderBinding, 6> kSliderMapping = {{
    {IDC_SLIDER_SATURATION, kProcAmpInterface, VideoProcAmp_Saturation},
    {IDC_SLIDER_BRIGHTNESS, kProcAmpInterface, VideoProcAmp_Brightness},
    {IDC_SLIDER_CONTRAST, kProcAmpInterface, VideoProcAmp_Contrast},
    {IDC_SLIDER_RED, kCameraControlInterface, CameraControl_Pan},
    {IDC_SLIDER_GREEN, kCameraControlInterface, CameraControl_Zoom},
    {IDC_SLIDER_BLUE, kCameraControlInterface, CameraControl_Tilt},
}};

namespace {

// What the constructor needs to bind one slider row: which row it is, and the resource ids of its
// caption, slider and value label.
struct BoundSlider {
    int interfaceIndex;
    int property;
    int captionId;
    int sliderId;
    int valueLabelId;
};

constexpr std::uint32_t kSliderPageSize = 10;

constexpr BoundSlider kBoundSliders[] = {
    {kProcAmpInterface, VideoProcAmp_Brightness, IDC_CAPTION_BRIGHTNESS, IDC_SLIDER_BRIGHTNESS,
     IDC_VALUE_BRIGHTNESS},
    {kProcAmpInterface, VideoProcAmp_Contrast, IDC_CAPTION_CONTRAST, IDC_SLIDER_CONTRAST,
     IDC_VALUE_CONTRAST},
    {kProcAmpInterface, VideoProcAmp_Saturation, IDC_CAPTION_SATURATION, IDC_SLIDER_SATURATION,
     IDC_VALUE_SATURATION},
    {kCameraControlInterface, CameraControl_Pan, IDC_CAPTION_RED, IDC_SLIDER_RED, IDC_VALUE_RED},
    {kCameraControlInterface, CameraControl_Tilt, IDC_CAPTION_BLUE, IDC_SLIDER_BLUE,
     IDC_VALUE_BLUE},
    {kCameraControlInterface, CameraControl_Zoom, IDC_CAPTION_GREEN, IDC_SLIDER_GREEN,
     IDC_VALUE_GREEN},
};

} // namespace

DevicePropertyTable::DevicePropertyTable() {
    // Row indexes directly by property value, so each property here must be below its interface's
    // kRowsInUse count for Read to visit it.
    for (const BoundSlider& s : kBoundSliders) {
        DeviceProperty& row = Row(s.interfaceIndex, s.property);
        row.bound = 1;
        row.controlKind = kPropertySlider;
        row.captionId = static_cast<std::uint32_t>(s.captionId);
        row.sliderId = static_cast<std::uint32_t>(s.sliderId);
        row.valueLabelId = static_cast<std::uint32_t>(s.valueLabelId);
        row.pageSize = kSliderPageSize;
    }
    // The film type: Slide and Negative; Black && White stands outside the group.
    DeviceProperty& roll = Row(kCameraControlInterface, CameraControl_Roll);
    roll.bound = 1;
    roll.controlKind = kPropertyRadioGroup;
    roll.firstRadioId = IDC_FILM_SLIDE;
    roll.lastRadioId = IDC_FILM_NEGATIVE;
}

bool DevicePropertyTable::HasInterface(int interfaceIndex) const {
    // Any index other than kProcAmpInterface is taken as the camera control.
    return interfaceIndex == kProcAmpInterface ? static_cast<bool>(procAmp_)
                                               : static_cast<bool>(cameraControl_);
}

HRESULT DevicePropertyTable::Read(IBaseFilter* device, QWidget* owner, bool* allDefault) {
    if (!device)
        return E_FAIL;
    // Interfaces from an earlier device are dropped first; if either query then fails, the error
    // is returned before any row is touched.
    Release();
    HRESULT hr = device->QueryInterface(IID_IAMVideoProcAmp, procAmp_.put_void());
    if (FAILED(hr))
        return hr;
    hr = device->QueryInterface(IID_IAMCameraControl, cameraControl_.put_void());
    if (FAILED(hr))
        return hr;

    bool everyDefault = true;
    for (int iface = 0; iface < kInterfaceCount; ++iface) {
        for (int property = 0; property < kRowsInUse[static_cast<std::size_t>(iface)];
             ++property) {
            DeviceProperty& row = Row(iface, property);
            if (!row.bound)
                continue;
            row.ownerWindow = owner;
            if (!HasInterface(iface))
                continue;
            LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
            hr = iface == kProcAmpInterface
                     ? procAmp_->GetRange(property, &min, &max, &step, &def, &caps)
                     : cameraControl_->GetRange(property, &min, &max, &step, &def, &caps);
            // ERROR_NOT_FOUND means the device lacks the property: the row is disabled and marked
            // missing, yet its value is still queried below.
            if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) {
                row.enabled = 0;
                row.missing = 1;
            } else if (FAILED(hr)) {
                qCDebug(lcCapture).noquote() << "property" << iface << property
                                             << "range not read:" << HresultText(hr);
                continue;
            } else {
                row.enabled = 1;
                row.missing = 0;
                row.minimum = min;
                row.maximum = max;
                row.steppingDelta = step;
                row.defaultValue = def;
                row.capsFlags = static_cast<std::uint32_t>(caps);
            }
            // Starting from the row's own value and flags means a failed Get leaves them unchanged
            // rather than zeroed.
            LONG value = row.value;
            LONG flags = static_cast<LONG>(row.flags);
            const HRESULT got = iface == kProcAmpInterface
                                    ? procAmp_->Get(property, &value, &flags)
                                    : cameraControl_->Get(property, &value, &flags);
            if (SUCCEEDED(got)) {
                row.value = value;
                row.flags = static_cast<std::uint32_t>(flags);
            }
            // Example: Brightness read as 60 with a default of 50 makes *allDefault false; Roll
            // never counts, whatever its value.
            if (!IsRollRow(iface, property) && row.value != row.defaultValue)
                everyDefault = false;
        }
    }
    if (allDefault)
        *allDefault = everyDefault;
    return S_OK;
}

HRESULT DevicePropertyTable::Send(int interfaceIndex, int property, LONG value, LONG flags) {
    if (interfaceIndex == kProcAmpInterface)
        return procAmp_ ? procAmp_->Set(property, value, flags) : E_NOINTERFACE;
    return cameraControl_ ? cameraControl_->Set(property, value, flags) : E_NOINTERFACE;
}

void DevicePropertyTable::ApplyDefaults(
    const std::function<void(int interfaceIndex, int property)>& changed) {
    for (int iface = 0; iface < kInterfaceCount; ++iface) {
        for (int property = 0; property < kRowsInUse[static_cast<std::size_t>(iface)];
             ++property) {
            if (IsRollRow(iface, property))
                continue; // the film type is not a picture setting
            DeviceProperty& row = Row(iface, property);
            if (!row.bound || !row.enabled)
                continue;
            // A row already at its default with no flags set is neither sent nor reported; one at
            // its default with flags set is still reset.
            if (row.value == row.defaultValue && row.flags == 0)
                continue;
            row.value = row.defaultValue;
            // Only bit 0 of the capabilities is kept: capsFlags 3 gives flags 1, capsFlags 2 gives
            // 0.
            row.flags = row.capsFlags & 1;
            // The result of Send is not checked; the row keeps its new value and `changed` is
            // called either way.
            Send(iface, property, row.value, static_cast<LONG>(row.flags));
            if (changed)
                changed(iface, property);
        }
    }
}

void DevicePropertyTable::Release() {
    cameraControl_ = nullptr;
    procAmp_ = nullptr;
}
