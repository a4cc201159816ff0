/*
 * Builds the inputs of a scripted UVC driver: byte-exact USB descriptor sets for a film scanner
 * and a webcam, and the node configurations that carry them together with stream formats, V4L2
 * controls and extension-unit controls. DescriptorBytes appends little-endian fields in chained
 * calls. ScannerDescriptors assembles the device, configuration, control and streaming descriptors
 * as ScannerDescriptorOptions selects. ScannerNode wraps the default set in a FakeNodeConfig whose
 * stream formats match the descriptor's frames. WebcamNode starts from ScannerNode and overrides
 * only identity, descriptors and extension controls.
 */
#pragma once

#include "FakeUvcDriver.h"

#include "platform/devices/ScannerProtocol.h"

#include <linux/videodev2.h>

#include <cstring>
#include <initializer_list>
#include <vector>

// USB descriptor sets written out field by field, as a device sends them.
class DescriptorBytes {
public:
    DescriptorBytes& U8(int v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Low byte first, so U16(0x0201) appends 0x01 then 0x02; U32 likewise writes its low half
    // before its high half.
    DescriptorBytes& U16(int v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
    DescriptorBytes& U32(std::uint32_t v) { return U16(int(v & 0xFFFF)).U16(int(v >> 16)); }
    // Writes the GUID's in-memory layout, the same 16 bytes a memcpy of it gives, which is how the
    // info-block test builds its expected bytes.
    DescriptorBytes& Guid(const GUID& g) {
        std::uint8_t raw[16];
        std::memcpy(raw, &g, 16);
        bytes_.insert(bytes_.end(), raw, raw + 16);
        return *this;
    }
    DescriptorBytes& Raw(std::initializer_list<int> values) {
        for (int v : values)
            U8(v);
        return *this;
    }
    DescriptorBytes& Append(const DescriptorBytes& other) {
        bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
        return *this;
    }
    std::size_t Size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

inline constexpr GUID kYuy2FormatGuid = {
    0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The defaults describe the scanner. vendor and product reach only the device descriptor written
// here; FakeNodeConfig keeps its own copies, which WebcamNode sets to the same values.
struct ScannerDescriptorOptions {
    bool extensionUnit = true;
    GUID unitGuid = kScannerExtensionUnitSet;
    std::uint16_t vendor = 0x8888, product = 0x0001;
    bool stillFrames = true;
};

// A film scanner: camera terminal 1, processing unit 2, the vendor
// extension unit 3 (controls 10 and 11), output terminal 4; MJPEG at
// 1280x960, 2592x1944 and 1600x1600 with still-image sizes 2592x1944,
// 1600x1600 and 3200x2400 (method 2), and YUY2 at 640x480.
inline std::vector<std::uint8_t> ScannerDescriptors(const ScannerDescriptorOptions& o = {}) {
    DescriptorBytes vc;
    vc.Raw({0x12, 0x24, 0x02, 0x01})
        .U16(0x0201)
        .Raw({0x00, 0x00})
        .U16(0)
        .U16(0)
        .U16(0)
        .Raw({0x03, 0x0A, 0x08, 0x00}); // camera terminal, 3 control bytes
    vc.Raw({0x0B, 0x24, 0x05, 0x02, 0x01}).U16(0).Raw({0x02, 0x7F, 0x15, 0x00}); // processing unit
    if (o.extensionUnit)
        vc.Raw({0x1B, 0x24, 0x06, 0x03})
            .Guid(o.unitGuid)
            .Raw({0x02, 0x01, 0x02, 0x02, 0x00, 0x06, 0x00}); // 2 controls, source 2, bitmap 00 06
    // The output terminal's source follows the chain: unit 3 when the extension unit is written,
    // otherwise processing unit 2 directly.
    vc.Raw({0x09, 0x24, 0x03, 0x04}).U16(0x0101).Raw({0x00, o.extensionUnit ? 0x03 : 0x02, 0x00});
    // Built after the units because its total-length field is its own 13 bytes plus all of vc: 13
    // + 18 + 11 + 27 + 9 = 78 with the extension unit, 51 without it.
    DescriptorBytes vcHeader;
    vcHeader.Raw({0x0D, 0x24, 0x01})
        .U16(0x0100)
        .U16(int(13 + vc.Size()))
        .U32(48000000)
        .Raw({0x01, 0x01});

    // For 1280x960 the three computed values are 19,660,800, fifteen times that (294,912,000) and
    // 2,457,600.
    auto frame = [](DescriptorBytes& d, int index, int w, int h) {
        d.Raw({0x1E, 0x24, 0x07, index, 0x00})
            .U16(w)
            .U16(h)
            .U32(w * h * 16)
            .U32(w * h * 16 * 15)
            .U32(w * h * 2)
            .U32(666666)
            .U8(1)
            .U32(666666);
    };
    DescriptorBytes formats;
    formats.Raw({0x0B, 0x24, 0x06, 0x01, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    frame(formats, 1, 1280, 960);
    frame(formats, 2, 2592, 1944);
    frame(formats, 3, 1600, 1600);
    // 3200x2400 matches none of the frames above, which the still-pin test relies on.
    if (o.stillFrames)
        formats.Raw({0x13, 0x24, 0x03, 0x00, 0x03})
            .U16(2592)
            .U16(1944)
            .U16(1600)
            .U16(1600)
            .U16(3200)
            .U16(2400)
            .Raw({0x01, 0x00});
    formats.Raw({0x06, 0x24, 0x0D, 0x01, 0x01, 0x04});
    formats.Raw({0x1B, 0x24, 0x04, 0x02, 0x01})
        .Guid(kYuy2FormatGuid)
        .Raw({0x10, 0x01, 0x00, 0x00, 0x00, 0x00});
    formats.Raw({0x1E, 0x24, 0x05, 0x01, 0x00})
        .U16(640)
        .U16(480)
        .U32(640 * 480 * 16)
        .U32(640 * 480 * 16 * 30)
        .U32(640 * 480 * 2)
        .U32(333333)
        .U8(1)
        .U32(333333);
    // Built after formats for the same reason as the control header: its length field adds its own
    // 15 bytes to everything in formats.
    DescriptorBytes vsHeader;
    vsHeader.Raw({0x0F, 0x24, 0x01, 0x02})
        .U16(int(15 + formats.Size()))
        .Raw({0x81, 0x00, 0x04, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00});

    DescriptorBytes config;
    config.Raw({0x08, 0x0B, 0x00, 0x02, 0x0E, 0x03, 0x00, 0x02}); // interface association
    config.Raw({0x09, 0x04, 0x00, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x02});
    config.Append(vcHeader).Append(vc);
    config.Raw({0x07, 0x05, 0x83, 0x03}).U16(16).U8(6); // status interrupt endpoint
    config.Raw({0x05, 0x25, 0x03}).U16(16);
    config.Raw({0x09, 0x04, 0x01, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00});
    config.Append(vsHeader).Append(formats);
    config.Raw({0x09, 0x04, 0x01, 0x01, 0x01, 0x0E, 0x02, 0x00, 0x00});
    config.Raw({0x07, 0x05, 0x81, 0x05}).U16(0x1400).U8(1);

    DescriptorBytes all;
    all.Raw({0x12, 0x01})
        .U16(0x0200)
        .Raw({0xEF, 0x02, 0x01, 0x40})
        .U16(o.vendor)
        .U16(o.product)
        .U16(0x0100)
        .Raw({0x01, 0x02, 0x00, 0x01});
    // Counts the 9-byte configuration descriptor plus config; the 18-byte device descriptor in
    // front is not included.
    all.Raw({0x09, 0x02}).U16(int(9 + config.Size())).Raw({0x02, 0x01, 0x00, 0x80, 0xFA});
    all.Append(config);
    return all.Bytes();
}

// Byte offsets of descriptor starts in a set (for cutting it).
inline std::vector<std::size_t> DescriptorStarts(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::size_t> starts;
    // Each descriptor's first byte is its length, so the walk hops from start to start: 0, then 18
    // past the device descriptor, then 27 past the configuration descriptor.
    for (std::size_t at = 0; at < bytes.size(); at += bytes[at])
        starts.push_back(at);
    return starts;
}

constexpr FakeFormat kMjpeg1280{V4L2_PIX_FMT_MJPEG, 1280, 960};
constexpr FakeFormat kMjpeg2592{V4L2_PIX_FMT_MJPEG, 2592, 1944};
constexpr FakeFormat kMjpeg1600{V4L2_PIX_FMT_MJPEG, 1600, 1600};
constexpr FakeFormat kYuyv640{V4L2_PIX_FMT_YUYV, 640, 480};

// usbPort sets the port segment of both paths: ScannerNode("/dev/video2") gives a devpath ending
// "usb1/1-2/1-2:1.0/video4linux/video2", the path the enumeration test expects.
inline FakeNodeConfig ScannerNode(const std::string& devnode = "/dev/video0", int usbPort = 2) {
    FakeNodeConfig c;
    const std::string port = "1-" + std::to_string(usbPort);
    c.devnode = devnode;
    c.usbSyspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + port;
    c.devpath = "/devices/pci0000:00/0000:00:14.0/usb1/" + port + "/" + port + ":1.0/video4linux/" +
                devnode.substr(devnode.rfind('/') + 1);
    c.descriptors = ScannerDescriptors();
    c.streamFormats = {kMjpeg1280, kMjpeg2592, kMjpeg1600, kYuyv640};
    // Each entry is minimum, maximum, step, default, current, as the property tests read back:
    // saturation reports 60, not its default 50.
    c.controls = {{V4L2_CID_BRIGHTNESS, {-64, 64, 1, 0, 0}},
                  {V4L2_CID_CONTRAST, {0, 100, 1, 50, 50}},
                  {V4L2_CID_SATURATION, {0, 100, 1, 50, 60}},
                  {V4L2_CID_GAMMA, {100, 500, 1, 300, 300}},
                  {V4L2_CID_WHITE_BALANCE_TEMPERATURE, {2800, 6500, 10, 4600, 4600}},
                  {V4L2_CID_AUTO_WHITE_BALANCE, {0, 1, 1, 1, 1}},
                  {V4L2_CID_PAN_ABSOLUTE, {0, 255, 1, 128, 128}},
                  {V4L2_CID_TILT_ABSOLUTE, {0, 255, 1, 128, 128}},
                  {V4L2_CID_ZOOM_ABSOLUTE, {0, 255, 1, 128, 128}}};
    // Keys are unit 3 with selectors 10 and 11, each holding 8 bytes, the length a read without a
    // buffer reports. Selector 11 differs by info 1, and the tests expect it to support get only.
    FakeXuControl command;
    command.value.assign(8, 0);
    FakeXuControl answer;
    answer.info = 1;
    answer.value.assign(8, 0);
    c.xu = {{{3, 10}, command}, {{3, 11}, answer}};
    return c;
}

// A webcam: no extension unit, another identity, YUYV and MJPEG.
inline FakeNodeConfig WebcamNode(const std::string& devnode = "/dev/video0") {
    // Port 1 puts the webcam at "1-1", so in the enumeration test it is listed before the scanner
    // on port 2.
    FakeNodeConfig c = ScannerNode(devnode, 1);
    ScannerDescriptorOptions o;
    o.extensionUnit = false;
    o.vendor = 0x046d;
    o.product = 0x0825;
    o.stillFrames = false;
    c.vendor = 0x046d;
    c.product = 0x0825;
    c.product_name = "Webcam";
    c.descriptors = ScannerDescriptors(o);
    // No extension controls, matching descriptors written without the unit.
    c.xu.clear();
    return c;
}
