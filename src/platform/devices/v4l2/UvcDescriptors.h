#pragma once

#include "platform/com.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The USB descriptors of a UVC device as sysfs hands them out (the device
// descriptor, then the configuration descriptors as sent), reduced to what
// the backend needs: the units of each VideoControl interface and the MJPEG
// and uncompressed formats of each VideoStreaming interface. The bytes come
// from the device and are not trusted.

enum class UvcUnitKind {
    CameraTerminal,
    InputTerminal,
    OutputTerminal,
    Processing,
    Extension,
    Other
};

struct UvcUnit {
    UvcUnitKind kind = UvcUnitKind::Other;
    std::uint8_t id = 0;
    std::uint16_t terminalType = 0;      // terminals
    std::uint8_t sourceId = 0;           // processing unit
    std::vector<std::uint8_t> controls;  // bmControls (terminal, processing, extension)
    GUID guid = GUID_NULL;               // extension unit
    std::uint8_t numControls = 0;        // extension unit
    std::vector<std::uint8_t> sourceIds; // extension unit
};

struct UvcFrame {
    std::uint8_t index = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t defaultInterval = 0; // 100 ns units
};

struct UvcSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    friend bool operator==(const UvcSize&, const UvcSize&) = default;
};

enum class UvcFormatKind { Mjpeg, Uncompressed };

struct UvcFormat {
    UvcFormatKind kind = UvcFormatKind::Mjpeg;
    std::uint8_t index = 0;
    GUID guid = GUID_NULL; // uncompressed formats: the pixel format
    std::vector<UvcFrame> frames;
    std::vector<UvcSize> stillSizes; // still-image frame descriptor
};

struct UvcStreamingInterface {
    std::uint8_t interfaceNumber = 0;
    std::uint8_t stillCaptureMethod = 0;
    std::vector<UvcFormat> formats;
};

struct UvcControlInterface {
    std::uint8_t interfaceNumber = 0;
    std::uint16_t uvcVersion = 0;
    std::vector<std::uint8_t> streamingInterfaces; // from the header
    std::vector<UvcUnit> units;                    // in descriptor order
};

struct UvcDescriptors {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::vector<UvcControlInterface> controls;
    std::vector<UvcStreamingInterface> streams;

    // The streaming interfaces that belong to a control interface.
    std::vector<const UvcStreamingInterface*> StreamsOf(const UvcControlInterface& control) const;
};

// Parses the whole set. Any descriptor that is truncated, whose length is
// below two or runs past the end, that is shorter than its fields, or that
// comes where it cannot belong (a unit before the VideoControl header, a
// frame without its format, a class descriptor before any interface) fails
// the whole parse with a reason; nothing is read outside [data, data+size).
bool ParseUvcDescriptors(const std::uint8_t* data, std::size_t size, UvcDescriptors* out,
                         std::string* error);
