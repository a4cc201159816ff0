/*
 * Builds the USB descriptors of a simulated UVC camera from a DeviceDescription: device,
 * configuration, endpoint and string descriptors. A little-endian byte builder assembles each
 * descriptor; ConfigurationDescriptor chains the interface association, the video-control
 * interface with its unit descriptors, the optional status endpoint, the video-streaming interface
 * with its formats, frames and still sizes, and the bulk video endpoint. Length fields that depend
 * on later content are written as zero and patched once that content is appended, so each patch
 * must follow the appends it measures. GadgetSetup packs the configurations for both speeds and
 * the device descriptor into one buffer, HostView gives the device descriptor and the high-speed
 * configuration, and FitsGadgetfs checks the configuration's size against kMaxConfigurationBytes.
 */
#include "Descriptors.h"

#include "platform/media/MediaTypes.h"

#include <linux/usb/ch9.h>
#include <linux/usb/video.h>

#include <cstring>

namespace {

// String indices used by DeviceDescriptor and served by StringDescriptor; index 0 stays for the
// language list.
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;
// wMaxPacketSize of the interrupt status endpoint at both speeds.
constexpr std::uint16_t kStatusPacketSize = 16;

// Appends little-endian fields to a growing vector, and each call returns the builder for
// chaining: U16(0x0200) appends 00 02, and U32(48000000) appends 00 6C DC 02.
class Bytes {
public:
    Bytes& U8(unsigned v) {
        data_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Bytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    Bytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Bytes& Guid(const GUID& g) {
        std::uint8_t raw[sizeof(GUID)];
        std::memcpy(raw, &g, sizeof raw); // fields little-endian, as sent
        data_.insert(data_.end(), raw, raw + sizeof raw);
        return *this;
    }
    Bytes& Append(const std::vector<std::uint8_t>& more) {
        data_.insert(data_.end(), more.begin(), more.end());
        return *this;
    }
    // Writes a 16-bit value at an offset already appended.
    void Patch16(std::size_t offset, unsigned v) {
        // The offset must lie at least two bytes inside the data; used to fill total-length fields
        // once their content is known.
        data_[offset] = static_cast<std::uint8_t>(v & 0xFF);
        data_[offset + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    std::size_t Size() const { return data_.size(); }
    // Moves the bytes out; each builder here calls it once, as its last step.
    std::vector<std::uint8_t> Take() { return std::move(data_); }

private:
    std::vector<std::uint8_t> data_;
};

// bmControls of a unit: one bit per selector through `bit`, `bytes` long.
template <typename BitOf>
std::vector<std::uint8_t> ControlBitmap(const Unit& unit, std::size_t bytes, BitOf bit) {
    // With bytes set to 3, a selector whose bit is 17 sets byte 2 to 0x02; bits that are -1 or
    // fall past the last byte are dropped without notice.
    std::vector<std::uint8_t> bitmap(bytes, 0);
    for (const UnitControl& control : unit.controls) {
        const int b = bit(control.selector);
        if (b >= 0 && static_cast<std::size_t>(b / 8) < bytes)
            bitmap[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(1u << (b % 8));
    }
    return bitmap;
}

void ControlUnits(const DeviceDescription& d, Bytes& out) {
    for (const Unit& unit : d.units) {
        switch (unit.kind) {
        case UnitKind::CameraTerminal: {
            // Two bytes of bmControls hold every control up to roll
            // (D14); a third is needed for focus auto and privacy only.
            std::size_t size = 2;
            // A focus-auto or privacy control (bits 17 and 18) widens bmControls to three bytes
            // and the descriptor to 18.
            for (const UnitControl& c : unit.controls)
                if (CameraControlBit(c.selector) >= 16)
                    size = 3;
            const auto bitmap = ControlBitmap(unit, size, CameraControlBit);
            // bLength is 15 plus the bitmap: 8 bytes of header and terminal fields, three
            // focal-length words and bControlSize.
            out.U8(15 + static_cast<unsigned>(size)).U8(USB_DT_CS_INTERFACE);
            out.U8(UVC_VC_INPUT_TERMINAL).U8(unit.id);
            out.U16(UVC_ITT_CAMERA).U8(0).U8(0);
            out.U16(0).U16(0).U16(0); // focal lengths
            out.U8(static_cast<unsigned>(size)).Append(bitmap);
            break;
        }
        case UnitKind::Processing: {
            // bLength 12 is ten fixed bytes plus the two-byte bitmap; the zero word is
            // wMaxMultiplier, and the two trailing zeros are iProcessing and bmVideoStandards.
            const auto bitmap = ControlBitmap(unit, 2, ProcessingControlBit);
            out.U8(10 + 2).U8(USB_DT_CS_INTERFACE).U8(UVC_VC_PROCESSING_UNIT).U8(unit.id);
            out.U8(unit.source).U16(0).U8(2).Append(bitmap).U8(0).U8(0);
            break;
        }
        case UnitKind::Extension: {
            // Extension selectors map to bit selector minus 1, so selector 1 sets bit 0 and
            // selector 0 is dropped; only selectors 1 to 16 fit in the two bytes.
            const auto bitmap =
                ControlBitmap(unit, 2, [](std::uint8_t s) { return s >= 1 ? s - 1 : -1; });
            out.U8(24 + 1 + 2).U8(USB_DT_CS_INTERFACE).U8(UVC_VC_EXTENSION_UNIT).U8(unit.id);
            // bNumControls counts every listed control, whatever its bit.
            out.Guid(unit.guid).U8(static_cast<unsigned>(unit.controls.size()));
            // One input pin, fed by unit.source.
            out.U8(1).U8(unit.source).U8(2).Append(bitmap).U8(0);
            break;
        }
        case UnitKind::OutputTerminal:
            // Streaming output terminal fed by unit.source; the streaming header links to its id.
            out.U8(9).U8(USB_DT_CS_INTERFACE).U8(UVC_VC_OUTPUT_TERMINAL).U8(unit.id);
            out.U16(UVC_TT_STREAMING).U8(0).U8(unit.source).U8(0);
            break;
        }
    }
}

void Frames(const StreamFormat& format, Bytes& out) {
    // Frame indices start at 1 and restart for each format.
    std::uint8_t index = 0;
    for (const FrameSize& frame : format.frames) {
        // The buffer size ignores the pixel format; 640x480 gives 614400.
        const std::uint32_t bytes = MaxFrameBytes(frame, format.pixels);
        // Intervals are in 100 ns units; when none are listed, a fixed default is used for both
        // bitrates and for the default interval.
        std::uint32_t fastest = frame.intervals.empty() ? 666666 : frame.intervals.front();
        std::uint32_t slowest = fastest;
        for (std::uint32_t i : frame.intervals) {
            fastest = std::min(fastest, i);
            slowest = std::max(slowest, i);
        }
        // Bits per frame at 16 bits a pixel, multiplied by frames per second (10^7 / interval),
        // give the bitrate: 640x480 at interval 333333 gives 4915200 bits and about 147.5 million
        // bit/s; the 64-bit product keeps the multiplication from overflowing.
        const std::uint64_t bits = std::uint64_t(frame.width) * frame.height * 16;
        // bLength is 26 plus four bytes for each discrete interval.
        out.U8(26 + 4 * static_cast<unsigned>(frame.intervals.size()));
        out.U8(USB_DT_CS_INTERFACE)
            .U8(format.pixels == PixelFormat::Mjpeg ? UVC_VS_FRAME_MJPEG
                                                    : UVC_VS_FRAME_UNCOMPRESSED)
            .U8(++index)
            .U8(0);
        out.U16(frame.width).U16(frame.height);
        // The minimum bitrate uses the longest interval and the maximum uses the shortest.
        out.U32(static_cast<std::uint32_t>(bits * 10000000 / slowest));
        out.U32(static_cast<std::uint32_t>(bits * 10000000 / fastest));
        out.U32(bytes);
        // The default interval is the first one listed, not the fastest.
        out.U32(frame.intervals.empty() ? 666666 : frame.intervals.front());
        out.U8(static_cast<unsigned>(frame.intervals.size()));
        for (std::uint32_t interval : frame.intervals)
            out.U32(interval);
    }
}

void StreamingClass(const DeviceDescription& d, Bytes& out) {
    // Offset of the input header, so that wTotalLength at offset 4 can be patched to cover the
    // header, formats, frames and still descriptors.
    const std::size_t header = out.Size();
    // bTerminalLink is 0 when the description has no output terminal.
    const std::uint8_t outputId = d.FindKind(UnitKind::OutputTerminal)
                                      ? d.FindKind(UnitKind::OutputTerminal)->id
                                      : 0;
    const auto formats = static_cast<unsigned>(d.formats.size());
    // bLength is 13 plus one bmaControls byte for each format.
    out.U8(13 + formats).U8(USB_DT_CS_INTERFACE).U8(UVC_VS_INPUT_HEADER).U8(formats);
    out.U16(0); // total, patched below
    out.U8(d.videoEndpointAddress).U8(0).U8(outputId);
    out.U8(d.stillCaptureMethod).U8(d.triggerSupport ? 1 : 0).U8(0);
    // bControlSize 1, followed by one zero control byte for each format.
    out.U8(1);
    for (unsigned i = 0; i < formats; ++i)
        out.U8(0);

    std::uint8_t index = 0;
    for (const StreamFormat& format : d.formats) {
        const auto frames = static_cast<unsigned>(format.frames.size());
        // Format indices count from 1 in descriptor order; bNumFrameDescriptors must match the
        // frames that Frames writes next.
        if (format.pixels == PixelFormat::Mjpeg) {
            out.U8(11).U8(USB_DT_CS_INTERFACE).U8(UVC_VS_FORMAT_MJPEG).U8(++index).U8(frames);
            // Fixed-size samples, default frame 1, and zeros for aspect ratio, interlace and copy
            // protection.
            out.U8(1).U8(1).U8(0).U8(0).U8(0).U8(0);
        } else {
            out.U8(27).U8(USB_DT_CS_INTERFACE).U8(UVC_VS_FORMAT_UNCOMPRESSED).U8(++index);
            // The YUY2 GUID at 16 bits a pixel, default frame 1, and the same trailing zeros as
            // MJPEG.
            out.U8(frames).Guid(MEDIASUBTYPE_YUY2).U8(16).U8(1).U8(0).U8(0).U8(0).U8(0);
        }
        Frames(format, out);
        if (!format.stillSizes.empty()) {
            out.U8(6 + 4 * static_cast<unsigned>(format.stillSizes.size()));
            // bEndpointAddress 0: no separate still endpoint.
            out.U8(USB_DT_CS_INTERFACE).U8(UVC_VS_STILL_IMAGE_FRAME).U8(0);
            out.U8(static_cast<unsigned>(format.stillSizes.size()));
            for (auto [w, h] : format.stillSizes)
                out.U16(w).U16(h);
            out.U8(0); // no compression patterns
        }
        // No colour matching descriptor: the host assumes the defaults
        // (BT.709 primaries and transfer, BT.601 matrix), and every byte
        // counts (see kMaxConfigurationBytes).
    }
    // Patched only after every format is appended; moving it earlier would give the host a short
    // total.
    out.Patch16(header + 4, static_cast<unsigned>(out.Size() - header));
}

std::vector<std::uint8_t> Endpoint(std::uint8_t address, std::uint8_t type,
                                   std::uint16_t packet, std::uint8_t interval) {
    Bytes b;
    // Always 7 bytes, so the full-speed and high-speed configurations have the same length.
    b.U8(USB_DT_ENDPOINT_SIZE).U8(USB_DT_ENDPOINT).U8(address).U8(type).U16(packet).U8(interval);
    return b.Take();
}

} // namespace

// Bit in the camera terminal's bmControls for a selector, or -1 if it has none; bits 15 and 16 are
// never returned.
int CameraControlBit(std::uint8_t selector) {
    switch (selector) {
    case UVC_CT_SCANNING_MODE_CONTROL: return 0;
    case UVC_CT_AE_MODE_CONTROL: return 1;
    case UVC_CT_AE_PRIORITY_CONTROL: return 2;
    case UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL: return 3;
    case UVC_CT_EXPOSURE_TIME_RELATIVE_CONTROL: return 4;
    case UVC_CT_FOCUS_ABSOLUTE_CONTROL: return 5;
    case UVC_CT_FOCUS_RELATIVE_CONTROL: return 6;
    case UVC_CT_IRIS_ABSOLUTE_CONTROL: return 7;
    case UVC_CT_IRIS_RELATIVE_CONTROL: return 8;
    case UVC_CT_ZOOM_ABSOLUTE_CONTROL: return 9;
    case UVC_CT_ZOOM_RELATIVE_CONTROL: return 10;
    case UVC_CT_PANTILT_ABSOLUTE_CONTROL: return 11;
    case UVC_CT_PANTILT_RELATIVE_CONTROL: return 12;
    case UVC_CT_ROLL_ABSOLUTE_CONTROL: return 13;
    case UVC_CT_ROLL_RELATIVE_CONTROL: return 14;
    case UVC_CT_FOCUS_AUTO_CONTROL: return 17;
    case UVC_CT_PRIVACY_CONTROL: return 18;
    default: return -1;
    }
}

// Bit in the processing unit's bmControls, or -1; every result fits in the two bytes that
// ControlUnits gives it.
int ProcessingControlBit(std::uint8_t selector) {
    switch (selector) {
    case UVC_PU_BRIGHTNESS_CONTROL: return 0;
    case UVC_PU_CONTRAST_CONTROL: return 1;
    case UVC_PU_HUE_CONTROL: return 2;
    case UVC_PU_SATURATION_CONTROL: return 3;
    case UVC_PU_SHARPNESS_CONTROL: return 4;
    case UVC_PU_GAMMA_CONTROL: return 5;
    case UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL: return 6;
    case UVC_PU_WHITE_BALANCE_COMPONENT_CONTROL: return 7;
    case UVC_PU_BACKLIGHT_COMPENSATION_CONTROL: return 8;
    case UVC_PU_GAIN_CONTROL: return 9;
    case UVC_PU_POWER_LINE_FREQUENCY_CONTROL: return 10;
    case UVC_PU_HUE_AUTO_CONTROL: return 11;
    case UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL: return 12;
    case UVC_PU_WHITE_BALANCE_COMPONENT_AUTO_CONTROL: return 13;
    case UVC_PU_DIGITAL_MULTIPLIER_CONTROL: return 14;
    case UVC_PU_DIGITAL_MULTIPLIER_LIMIT_CONTROL: return 15;
    default: return -1;
    }
}

std::uint32_t MaxFrameBytes(const FrameSize& frame, PixelFormat) {
    // Two bytes a pixel: the whole YUYV frame, and room for any JPEG of it.
    return static_cast<std::uint32_t>(frame.width) * frame.height * 2;
}

std::vector<std::uint8_t> DeviceDescriptor(const DeviceDescription& d) {
    Bytes b;
    // 18-byte device descriptor declaring USB 2.0 (bcdUSB 0x0200).
    b.U8(USB_DT_DEVICE_SIZE).U8(USB_DT_DEVICE).U16(0x0200);
    // Miscellaneous class with interface associations.
    b.U8(USB_CLASS_MISC).U8(0x02).U8(0x01).U8(64);
    b.U16(d.vendorId).U16(d.productId).U16(d.deviceRelease);
    // String indices 1 to 3, and a single configuration.
    b.U8(kStringManufacturer).U8(kStringProduct).U8(kStringSerial).U8(1);
    return b.Take();
}

std::vector<std::uint8_t> VideoEndpointDescriptor(const DeviceDescription& d, UsbSpeed speed) {
    // Bulk endpoint with interval 0; BulkPacketSize picks the packet size for the speed.
    return Endpoint(d.videoEndpointAddress, USB_ENDPOINT_XFER_BULK, BulkPacketSize(speed), 0);
}

std::vector<std::uint8_t> StatusEndpointDescriptor(const DeviceDescription& d, UsbSpeed speed) {
    // Every 16 ms: 16 frames at full speed, 2^(8-1) microframes at high speed.
    return Endpoint(d.statusEndpointAddress, USB_ENDPOINT_XFER_INT, kStatusPacketSize,
                    speed == UsbSpeed::High ? 8 : 16);
}

std::vector<std::uint8_t> ConfigurationDescriptor(const DeviceDescription& d, UsbSpeed speed) {
    Bytes b;
    // wTotalLength stays zero until the final patch; two interfaces, configuration value 1 and no
    // string.
    b.U8(USB_DT_CONFIG_SIZE).U8(USB_DT_CONFIG).U16(0).U8(2).U8(1).U8(0);
    b.U8(USB_CONFIG_ATT_ONE).U8(250); // bus powered, 500 mA

    // The association groups the control interface and the one after it as one video function,
    // named by the product string.
    b.U8(8).U8(USB_DT_INTERFACE_ASSOCIATION).U8(kControlInterface).U8(2);
    b.U8(USB_CLASS_VIDEO).U8(UVC_SC_VIDEO_INTERFACE_COLLECTION).U8(0).U8(kStringProduct);

    b.U8(USB_DT_INTERFACE_SIZE).U8(USB_DT_INTERFACE).U8(kControlInterface).U8(0);
    // The interface has one endpoint only when a status endpoint is configured.
    b.U8(d.statusEndpoint ? 1 : 0).U8(USB_CLASS_VIDEO).U8(UVC_SC_VIDEOCONTROL).U8(0).U8(0);
    const std::size_t header = b.Size();
    // UVC 1.1 header; wTotalLength at offset 5 is patched after the units, with a 48 MHz clock and
    // one streaming interface.
    b.U8(13).U8(USB_DT_CS_INTERFACE).U8(UVC_VC_HEADER).U16(0x0110).U16(0);
    b.U32(48000000).U8(1).U8(kStreamingInterface);
    ControlUnits(d, b);
    // Patched before the status endpoint is appended, so the class-specific total covers only the
    // header and the units.
    b.Patch16(header + 5, static_cast<unsigned>(b.Size() - header));
    // The status endpoint goes without its class-specific descriptor
    // (only its packet size, which the host takes from the endpoint anyway).
    if (d.statusEndpoint)
        b.Append(StatusEndpointDescriptor(d, speed));

    // One endpoint: the bulk video endpoint, appended after the streaming class descriptors.
    b.U8(USB_DT_INTERFACE_SIZE).U8(USB_DT_INTERFACE).U8(kStreamingInterface).U8(0);
    b.U8(1).U8(USB_CLASS_VIDEO).U8(UVC_SC_VIDEOSTREAMING).U8(0).U8(0);
    StreamingClass(d, b);
    b.Append(VideoEndpointDescriptor(d, speed));

    // Covers everything appended, so it must stay the last write.
    b.Patch16(2, static_cast<unsigned>(b.Size()));
    return b.Take();
}

std::vector<std::uint8_t> GadgetSetup(const DeviceDescription& d) {
    Bytes b;
    // A zero 32-bit tag comes first, then the full-speed configuration, the high-speed
    // configuration and the device descriptor, in that order.
    b.U32(0);
    b.Append(ConfigurationDescriptor(d, UsbSpeed::Full));
    b.Append(ConfigurationDescriptor(d, UsbSpeed::High));
    b.Append(DeviceDescriptor(d));
    return b.Take();
}

std::vector<std::uint8_t> HostView(const DeviceDescription& d) {
    Bytes b;
    b.Append(DeviceDescriptor(d));
    // Only the high-speed configuration follows the device descriptor.
    b.Append(ConfigurationDescriptor(d, UsbSpeed::High));
    return b.Take();
}

std::vector<std::uint8_t> StringDescriptor(const DeviceDescription& d, std::uint8_t index) {
    Bytes b;
    // Index 0 returns the language list with its single entry instead of text.
    if (index == 0) {
        b.U8(4).U8(USB_DT_STRING).U16(0x0409); // English (United States)
        return b.Take();
    }
    const std::string* text = index == kStringManufacturer ? &d.manufacturer
                              : index == kStringProduct    ? &d.product
                              : index == kStringSerial     ? &d.serial
                                                           : nullptr;
    if (!text)
        return {};
    // Capped at 126 UTF-16 units so that bLength, 2 + 2 * 126 = 254, fits in a byte; characters
    // outside the BMP take two units each.
    const QString s = QString::fromStdString(*text).left(126);
    b.U8(static_cast<unsigned>(2 + 2 * s.size())).U8(USB_DT_STRING);
    for (QChar c : s)
        b.U16(c.unicode());
    return b.Take();
}

bool FitsGadgetfs(const DeviceDescription& d, std::string* why) {
    // The high-speed configuration is measured; the full-speed one has the same length, since only
    // the values of endpoint fields differ.
    const std::size_t size = ConfigurationDescriptor(d, UsbSpeed::High).size();
    if (size <= kMaxConfigurationBytes)
        return true;
    // why may be null when the caller needs only the answer.
    if (why)
        *why = "the configuration descriptor takes " + std::to_string(size) +
               " bytes; gadgetfs sends at most " + std::to_string(kMaxConfigurationBytes) +
               " (fewer frames, intervals or still sizes)";
    return false;
}
