#pragma once

#include "DeviceDescription.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The USB descriptors of a described device, byte for byte as the host
// reads them: one interface association with the video-control interface 0
// (and its status endpoint) and the video-streaming interface 1 (one bulk
// endpoint, no alternate settings).

inline constexpr std::uint8_t kControlInterface = 0;

// gadgetfs answers no IN control request with more than 256 bytes (it cuts
// the host's wLength to its buffer), and it answers GET_DESCRIPTOR for the
// configuration that way too: a longer configuration never enumerates (the
// host waits for the rest until it times out). So the descriptors of every
// device made here must fit in 256 bytes.
inline constexpr std::size_t kMaxConfigurationBytes = 256;
inline constexpr std::uint8_t kStreamingInterface = 1;

enum class UsbSpeed { Full, High };

std::vector<std::uint8_t> DeviceDescriptor(const DeviceDescription& description);
std::vector<std::uint8_t> ConfigurationDescriptor(const DeviceDescription& description,
                                                  UsbSpeed speed);
// The endpoint descriptors alone, as gadgetfs configures an endpoint file.
std::vector<std::uint8_t> VideoEndpointDescriptor(const DeviceDescription& description,
                                                  UsbSpeed speed);
std::vector<std::uint8_t> StatusEndpointDescriptor(const DeviceDescription& description,
                                                   UsbSpeed speed);
// What gadgetfs wants written to the controller's file: tag 0, the full-speed
// and high-speed configurations, the device descriptor.
std::vector<std::uint8_t> GadgetSetup(const DeviceDescription& description);
// The device descriptor followed by the high-speed configuration, as the
// host's sysfs "descriptors" file shows them.
std::vector<std::uint8_t> HostView(const DeviceDescription& description);
// A string descriptor (index 0: the language list); empty when there is none.
std::vector<std::uint8_t> StringDescriptor(const DeviceDescription& description,
                                           std::uint8_t index);

// False (with the reason) when the configuration is too long for gadgetfs.
bool FitsGadgetfs(const DeviceDescription& description, std::string* why);

// The largest frame of a format's frames in bytes (what a buffer must hold).
std::uint32_t MaxFrameBytes(const FrameSize& frame, PixelFormat pixels);
// The bulk endpoint's packet size.
inline std::uint16_t BulkPacketSize(UsbSpeed speed) {
    return speed == UsbSpeed::High ? 512 : 64;
}

// Bit of the camera terminal's and the processing unit's bmControls that
// stands for a selector (-1: none).
int CameraControlBit(std::uint8_t selector);
int ProcessingControlBit(std::uint8_t selector);
