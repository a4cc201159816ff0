/*
 * Builds the values VirtualScannerConfig's fields start with: the device path, the identity answer
 * and its two unit controls, four MJPEG formats, and the ranges of both property sets.
 */
#include "platform/devices/virtual/VirtualScannerConfig.h"

#include "platform/devices/ScannerProtocol.h"

// The path embeds kScannerUsbIdentifier.
QString VirtualScannerConfig::DefaultDevicePath() {
    return QStringLiteral("virtual:%1:scanner0").arg(QLatin1String(kScannerUsbIdentifier));
}

QByteArray VirtualScannerConfig::DefaultIdentityAnswer() {
    // Copies the array's full size rather than stopping at a zero byte.
    return QByteArray(kIdentityAnswer, sizeof kIdentityAnswer);
}

// The command control is 8 bytes, readable and writable; the answer control is 8 bytes, readable
// only.
std::map<ULONG, VirtualUnitControl> VirtualScannerConfig::DefaultUnitControls() {
    VirtualUnitControl command;
    command.length = 8;
    command.support = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
    VirtualUnitControl answer;
    answer.length = 8;
    answer.support = KSPROPERTY_TYPE_GET;
    return {{kIdentityCommandControl, command}, {kIdentityAnswerControl, answer}};
}

std::vector<VirtualCapability> VirtualScannerConfig::DefaultCaps() {
    // 135 film takes the non-square ones (live below 1500 pixels wide, stills
    // above; 1500 itself never), 126 film the square one.
    return {{MEDIASUBTYPE_MJPG, 1280, 960, FORMAT_VideoInfo, 88},
            {MEDIASUBTYPE_MJPG, 1500, 1125, FORMAT_VideoInfo, 88},
            {MEDIASUBTYPE_MJPG, 2592, 1944, FORMAT_VideoInfo, 88},
            {MEDIASUBTYPE_MJPG, 1600, 1600, FORMAT_VideoInfo, 88}};
}

// Each default lies inside its range. Brightness ±64 becomes ±128 in ApplyPictureSettings. White
// balance is the only one allowing auto; Hue, Sharpness and White balance are never read into
// PictureSettings by the device.
std::map<LONG, VirtualProperty> VirtualScannerConfig::DefaultProcAmp() {
    return {
        {VideoProcAmp_Brightness, {-64, 64, 1, 0, VideoProcAmp_Flags_Manual}},
        {VideoProcAmp_Contrast, {0, 100, 1, 50, VideoProcAmp_Flags_Manual}},
        {VideoProcAmp_Hue, {-180, 180, 1, 0, VideoProcAmp_Flags_Manual}},
        {VideoProcAmp_Saturation, {0, 100, 1, 50, VideoProcAmp_Flags_Manual}},
        {VideoProcAmp_Sharpness, {0, 7, 1, 2, VideoProcAmp_Flags_Manual}},
        {VideoProcAmp_Gamma, {100, 500, 1, 300, VideoProcAmp_Flags_Manual}},
        {VideoProcAmp_WhiteBalance,
         {2800, 6500, 10, 4600, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual}},
    };
}

// Red, green and blue gains run 0..255 with 128 as unity; Roll holds 0 or 1. Exposure allows auto
// but is not read into PictureSettings by the device.
std::map<LONG, VirtualProperty> VirtualScannerConfig::DefaultCameraControl() {
    return {
        {CameraControl_Pan, {0, 255, 1, 128, CameraControl_Flags_Manual}},  // red
        {CameraControl_Tilt, {0, 255, 1, 128, CameraControl_Flags_Manual}}, // blue
        {CameraControl_Roll, {0, 1, 1, 1, CameraControl_Flags_Manual}},     // film type
        {CameraControl_Zoom, {0, 255, 1, 128, CameraControl_Flags_Manual}}, // green
        {CameraControl_Exposure,
         {-11, -2, 1, -6, CameraControl_Flags_Auto | CameraControl_Flags_Manual}},
    };
}
