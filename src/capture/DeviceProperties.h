#pragma once

#include "platform/com.h"
#include "platform/devices/DeviceModel.h"
#include "platform/hresult.h"

#include <array>
#include <cstdint>
#include <functional>

class QWidget;

// The scanner's picture properties as the main window mirrors them: for each
// property of the two property interfaces its range, default, capabilities,
// current value and flags, and the controls that show it.

inline constexpr int kProcAmpInterface = 0;       // IAMVideoProcAmp
inline constexpr int kCameraControlInterface = 1; // IAMCameraControl

inline constexpr std::uint32_t kPropertySlider = 0;     // slider with caption and value label
inline constexpr std::uint32_t kPropertyRadioGroup = 1; // radio group

// One row: the property whose VideoProcAmpProperty or CameraControlProperty
// value is the row's index.
struct DeviceProperty {
    std::uint32_t bound = 0;   // tied to controls; only bound rows are read
    std::uint32_t enabled = 0; // available: its controls are enabled
    std::uint32_t controlKind = kPropertySlider;
    QWidget* ownerWindow = nullptr;
    std::uint32_t captionId = 0;
    std::uint32_t sliderId = 0;
    std::uint32_t valueLabelId = 0;
    std::uint32_t extraId = 0;
    std::uint32_t firstRadioId = 0;
    std::uint32_t lastRadioId = 0;
    std::uint32_t pageSize = 0;
    std::int32_t value = 0;
    std::uint32_t flags = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t steppingDelta = 0;
    std::int32_t defaultValue = 0;
    std::uint32_t capsFlags = 0;
    // The device answered that it has no such property. A film preset
    // enables a row again only when the device has it.
    std::uint32_t missing = 0;
};

// A slider of the Adjust group and the property it moves.
struct SliderBinding {
    int sliderId;
    int interfaceIndex;
    int property;
};

// The six sliders: Saturation, Brightness, Contrast, Red, Green, Blue.
extern const std::array<SliderBinding, 6> kSliderMapping;

class DevicePropertyTable {
public:
    static constexpr int kInterfaceCount = 2;
    static constexpr int kRowCapacity = 20;
    static constexpr std::array<int, kInterfaceCount> kRowsInUse = {14, 20};

    // Zeroed rows, then the bound rows with their controls and page sizes.
    DevicePropertyTable();

    DeviceProperty& Row(int interfaceIndex, int property) {
        return rows_[static_cast<std::size_t>(interfaceIndex)][static_cast<std::size_t>(property)];
    }
    const DeviceProperty& Row(int interfaceIndex, int property) const {
        return rows_[static_cast<std::size_t>(interfaceIndex)][static_cast<std::size_t>(property)];
    }
    static bool IsRollRow(int interfaceIndex, int property) {
        return interfaceIndex == kCameraControlInterface && property == CameraControl_Roll;
    }

    bool HasInterface(int interfaceIndex) const;
    // Acquires both interfaces of `device` and reads every bound row; sets
    // *allDefault to whether every bound row but Roll holds its default.
    HRESULT Read(IBaseFilter* device, QWidget* owner, bool* allDefault);
    // Set on the row's interface when it is present; E_NOINTERFACE otherwise.
    HRESULT Send(int interfaceIndex, int property, LONG value, LONG flags);
    // Every bound, enabled row but Roll that is away from its default or has
    // flags set gets its default and flags = capability bit 0, is sent, and
    // is passed to `changed`.
    void ApplyDefaults(const std::function<void(int interfaceIndex, int property)>& changed);
    // Drops the camera control, then the video proc amp.
    void Release();

private:
    ComPtr<IAMVideoProcAmp> procAmp_;
    ComPtr<IAMCameraControl> cameraControl_;
    std::array<std::array<DeviceProperty, kRowCapacity>, kInterfaceCount> rows_{};
};
