#pragma once

#include "platform/devices/DeviceModel.h"
#include "platform/media/MediaTypes.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

// What a virtual scanner is made of and which faults it shows. A plain
// value: tests fill it field by field, and a table of named profiles can
// fill it the same way.

struct VirtualCapability {
    GUID subtype = MEDIASUBTYPE_MJPG; // MJPG or RGB32 stream (others are listed, never sent)
    LONG width = 0;
    LONG height = 0;
    GUID formatType = FORMAT_VideoInfo; // FORMAT_VideoInfo2 makes an odd one
    ULONG formatSize = 88;              // < 88: a short block
};

struct VirtualProperty {
    LONG min = 0;
    LONG max = 0;
    LONG step = 1;
    LONG defaultValue = 0;
    LONG capsFlags = 2; // manual
    // A failure (other than ERROR_NOT_FOUND) that GetRange, Get and Set answer.
    HRESULT failure = S_OK;
};

// One extension-unit control.
struct VirtualUnitControl {
    ULONG length = 1;                                          // bytes
    ULONG support = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET; // 0: basic support fails
    QByteArray value;                                          // initial bytes (zero-filled)
    int notReadyAnswers = 0; // length queries answered ERROR_NOT_READY first (-1: always)
};

struct VirtualScannerConfig {
    QString devicePath = DefaultDevicePath();
    QString friendlyName = QStringLiteral("Virtual Film Scanner");

    // Extension unit. Without it the device looks like a plain webcam.
    bool hasExtensionUnit = true;
    // A dev-specific node of some other vendor set placed before the unit.
    bool foreignNodeFirst = false;
    // Controls by id (1..32); the identity command and answer controls
    // make the identity query work.
    std::map<ULONG, VirtualUnitControl> unitControls = DefaultUnitControls();
    // Size of the control bitmap in the info block (1..4 usable; 0 or 5
    // make the unit unusable). -1: as small as the controls need.
    int controlBitmapBytes = -1;
    // The length query's answer code: ERROR_MORE_DATA or
    // ERROR_INSUFFICIENT_BUFFER.
    std::uint32_t lengthQueryError = 234; // ERROR_MORE_DATA
    // What the answer control holds after the identity command (its first
    // `length` bytes are read).
    QByteArray identityAnswer = DefaultIdentityAnswer();

    // Pins and formats.
    bool hasStillPin = true;
    std::vector<VirtualCapability> captureCaps = DefaultCaps();
    std::vector<VirtualCapability> stillCaps = DefaultCaps();
    int captureFormatIndex = 0; // current format at start
    int stillFormatIndex = 0;
    bool setFormatFails = false; // SetFormat answers E_FAIL

    // Picture properties by index; a missing entry answers ERROR_NOT_FOUND.
    // The ranges reach every value of the film presets.
    std::map<LONG, VirtualProperty> procAmp = DefaultProcAmp();
    std::map<LONG, VirtualProperty> cameraControl = DefaultCameraControl();
    bool hasVideoControl = true;
    // The film type the firmware works in when nobody can tell it (no Roll):
    // 0 the film as it is, 1 inverted as a negative.
    LONG firmwareFilmType = 0;

    // Running.
    bool busy = false; // Run fails: another application holds the device
    // With `busy`: the other application lets go this long after the plug
    // (0: it holds on until VirtualScanner::SetBusy(false)).
    std::chrono::milliseconds busyFor{0};
    HRESULT busyCode = static_cast<HRESULT>(0x80070020u); // sharing violation
    std::chrono::milliseconds startDelay{0};              // Run answers S_FALSE this long
    // Live frames: automatic at this interval, or only when a test asks for
    // one (VirtualScannerProbe::RequestFrame) when 0.
    std::chrono::milliseconds frameInterval{66};
    // The strip drifts a little in its holder in the live picture.
    bool liveDrift = true;

    static QString DefaultDevicePath();
    static QByteArray DefaultIdentityAnswer();
    static std::map<ULONG, VirtualUnitControl> DefaultUnitControls();
    static std::vector<VirtualCapability> DefaultCaps();
    static std::map<LONG, VirtualProperty> DefaultProcAmp();
    static std::map<LONG, VirtualProperty> DefaultCameraControl();
};
