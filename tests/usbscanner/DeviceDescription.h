#pragma once

#include "platform/com.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the emulated USB video device is: its identity, the units of its
// video-control interface with their controls, its stream formats and the
// faults it shows. A plain value, so that a test can make another device of
// the film scanner by changing fields (or by a JSON file, see ApplyJson).

// One control of a unit: its bytes as the device answers GET_MIN, GET_MAX,
// GET_RES, GET_DEF and GET_CUR (little-endian, `length` bytes each).
struct UnitControl {
    std::string name;     // for the record: "brightness", "pan_tilt", "xu10"
    std::uint8_t selector = 0;
    std::uint16_t length = 1;
    std::uint8_t info = 3; // GET_INFO: bit 0 GET supported, bit 1 SET supported
    bool isSigned = false; // how the record prints the value
    std::vector<std::uint8_t> min, max, res, def, cur;

    // Faults. Requests to the control stall with error 1 (not ready) this
    // many times first (-1: always).
    int notReadyAnswers = 0;
    // Every request stalls with this error code (0: none).
    std::uint8_t stallError = 0;
    // Reads of the value stall this many times first, leaving no error code
    // (a request lost on the way).
    int lostReads = 0;
    // Every answer is this late.
    int delayMs = 0;
};

enum class UnitKind { CameraTerminal, Processing, Extension, OutputTerminal };

struct Unit {
    UnitKind kind = UnitKind::Processing;
    std::uint8_t id = 0;
    std::uint8_t source = 0; // processing, extension and output: where the picture comes from
    GUID guid = GUID_NULL;   // extension unit
    std::vector<UnitControl> controls;

    const UnitControl* Find(std::uint8_t selector) const;
    UnitControl* Find(std::uint8_t selector);
};

struct FrameSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint32_t> intervals; // 100 ns units; the first is the default
};

enum class PixelFormat { Mjpeg, Yuyv };

struct StreamFormat {
    PixelFormat pixels = PixelFormat::Mjpeg;
    std::vector<FrameSize> frames;
    // The still-image frame descriptor after the frames (none when empty).
    std::vector<std::pair<std::uint16_t, std::uint16_t>> stillSizes;
};

struct DeviceDescription {
    std::uint16_t vendorId = 0x8888;
    std::uint16_t productId = 0x0001;
    std::uint16_t deviceRelease = 0x0100;
    std::string manufacturer = "Quillet test devices";
    std::string product = "USB Film Scanner";
    std::string serial = "QS0001";

    // In descriptor order. The chain runs from the output terminal back
    // through each unit's source to the camera terminal.
    std::vector<Unit> units;

    // The status interrupt endpoint (the button reaches the host through it).
    bool statusEndpoint = true;

    std::vector<StreamFormat> formats;
    std::uint8_t stillCaptureMethod = 2;
    bool triggerSupport = true; // a hardware button that takes a still

    // Bulk payloads carry at most this many bytes, header included.
    std::uint32_t maxPayload = 32768;
    int jpegQuality = 85;

    // gadgetfs endpoint files (names of the controller's endpoints) and the
    // addresses they are given.
    std::string videoEndpointFile = "ep1in-bulk";
    std::uint8_t videoEndpointAddress = 0x81;
    std::string statusEndpointFile = "ep5in-int";
    std::uint8_t statusEndpointAddress = 0x85;

    const Unit* FindUnit(std::uint8_t id) const;
    Unit* FindUnit(std::uint8_t id);
    const Unit* FindKind(UnitKind kind) const;
    Unit* FindKind(UnitKind kind);
};

// Little-endian bytes of an integer of `length` bytes.
std::vector<std::uint8_t> LittleEndian(std::int64_t value, std::uint16_t length);
// The integer in the first `length` bytes (sign-extended when `isSigned`).
std::int64_t FromLittleEndian(const std::vector<std::uint8_t>& bytes, bool isSigned);

// A control whose value is one integer.
UnitControl IntegerControl(std::string name, std::uint8_t selector, std::uint16_t length,
                           bool isSigned, std::int64_t min, std::int64_t max, std::int64_t res,
                           std::int64_t def);

// The film scanner: camera terminal 1 (Pan/Tilt, Zoom and Roll absolute),
// processing unit 2 (Brightness, Contrast, Hue, Saturation, Sharpness,
// Gamma), the bridge chip's extension unit 3 with its eleven controls, output
// terminal 4; MJPEG 1280 × 960, 2592 × 1944 and 1600 × 1600 with stills.
DeviceDescription ScannerDescription();

// Named variations of the scanner, applied in order ("webcam", "no-roll",
// ...). False for an unknown name.
bool ApplyProfile(const QString& name, DeviceDescription* description);
QString ProfileHelp();

// Changes from a JSON object (see the README of this folder for its keys).
bool ApplyJson(const QByteArray& json, DeviceDescription* description, QString* error);

// The extension unit's controls, and the scanner's unit ids.
inline constexpr std::uint8_t kScannerCameraId = 1;
inline constexpr std::uint8_t kScannerProcessingId = 2;
inline constexpr std::uint8_t kScannerExtensionId = 3;
inline constexpr std::uint8_t kScannerOutputId = 4;
inline constexpr int kScannerExtensionControls = 11;
