// The emulated device's descriptors, read back by the V4L2 backend's own
// parser and walked byte by byte: the expected units, controls, formats and
// frames are the scanner's as the USB video class numbers them.

#include "Descriptors.h"
#include "DeviceDescription.h"

#include "platform/devices/ScannerProtocol.h"
#include "platform/devices/v4l2/UvcDescriptors.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// YUY2 as the USB video class writes its GUID:
// {32595559-0000-0010-8000-00AA00389B71}.
constexpr GUID kYuy2 = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Builds the bytes the host would read and runs them through the V4L2 backend's own parser. A
// parse failure is only an EXPECT, so the test goes on with a default-built result; the callers'
// ASSERTs on the number of control and streaming interfaces then stop it before anything indexes
// into empty lists.
UvcDescriptors Parse(const DeviceDescription& d) {
    const auto bytes = HostView(d);
    UvcDescriptors parsed;
    std::string error;
    EXPECT_TRUE(ParseUvcDescriptors(bytes.data(), bytes.size(), &parsed, &error)) << error;
    return parsed;
}

// Returns the first unit of that kind in descriptor order, or null when the interface has none.
// The pointer points into vc.units, so it is valid only as long as that interface object lives.
const UvcUnit* Find(const UvcControlInterface& vc, UvcUnitKind kind) {
    for (const UvcUnit& unit : vc.units)
        if (unit.kind == kind)
            return &unit;
    return nullptr;
}

// defaultInterval is in the USB video class's 100 ns units: 666666 is 66.67 ms, about 15 frames a
// second.
struct ExpectedFrame {
    std::uint16_t width, height;
    std::uint32_t defaultInterval;
};

// The size is asserted first so that the loop cannot index past either list. Each frame's index
// must equal its position plus one, so frames must be numbered 1, 2, 3… in the order they are
// written, whatever their sizes.
void ExpectFrames(const UvcFormat& format, const std::vector<ExpectedFrame>& expected) {
    ASSERT_EQ(format.frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(format.frames[i].index, i + 1);
        EXPECT_EQ(format.frames[i].width, expected[i].width);
        EXPECT_EQ(format.frames[i].height, expected[i].height);
        EXPECT_EQ(format.frames[i].defaultInterval, expected[i].defaultInterval);
    }
}

// Pins the unchanged scanner: interface 0 is video control at class version 1.1 (BCD 0x0110), and
// interface 1 is its only streaming interface. There is one chain: camera terminal 1, then
// processing unit 2, then extension unit 3, then output terminal 4 (USB streaming).
TEST(UsbScannerDescriptors, TheScannerReadsBackAsTheScanner) {
    const UvcDescriptors d = Parse(ScannerDescription());
    EXPECT_EQ(d.vendorId, 0x8888);
    EXPECT_EQ(d.productId, 0x0001);
    ASSERT_EQ(d.controls.size(), 1u);
    const UvcControlInterface& vc = d.controls[0];
    EXPECT_EQ(vc.interfaceNumber, 0);
    EXPECT_EQ(vc.uvcVersion, 0x0110);
    EXPECT_EQ(vc.streamingInterfaces, std::vector<std::uint8_t>{1});
    // Exactly four units: no other terminal or unit may appear in the scanner's chain.
    ASSERT_EQ(vc.units.size(), 4u);

    const UvcUnit* camera = Find(vc, UvcUnitKind::CameraTerminal);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->id, 1);
    EXPECT_EQ(camera->terminalType, 0x0201);
    // D9 zoom (absolute), D11 pan/tilt (absolute), D13 roll (absolute).
    EXPECT_EQ(camera->controls, (std::vector<std::uint8_t>{0x00, 0x2A}));

    const UvcUnit* processing = Find(vc, UvcUnitKind::Processing);
    ASSERT_TRUE(processing);
    EXPECT_EQ(processing->id, 2);
    EXPECT_EQ(processing->sourceId, 1);
    // D0 brightness, D1 contrast, D2 hue, D3 saturation, D4 sharpness, D5 gamma.
    EXPECT_EQ(processing->controls, (std::vector<std::uint8_t>{0x3F, 0x00}));

    const UvcUnit* extension = Find(vc, UvcUnitKind::Extension);
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->id, 3);
    EXPECT_EQ(extension->guid, kScannerExtensionUnitSet);
    EXPECT_EQ(extension->numControls, 11);
    EXPECT_EQ(extension->sourceIds, std::vector<std::uint8_t>{2});
    EXPECT_EQ(extension->controls, (std::vector<std::uint8_t>{0xFF, 0x07})); // controls 1..11

    const UvcUnit* output = Find(vc, UvcUnitKind::OutputTerminal);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->id, 4);
    EXPECT_EQ(output->terminalType, 0x0101);

    ASSERT_EQ(d.streams.size(), 1u);
    const UvcStreamingInterface& vs = d.streams[0];
    EXPECT_EQ(vs.interfaceNumber, 1);
    EXPECT_EQ(vs.stillCaptureMethod, 2);
    ASSERT_EQ(vs.formats.size(), 1u);
    EXPECT_EQ(vs.formats[0].kind, UvcFormatKind::Mjpeg);
    // The intervals give about 15 fps at 1280x960, 5 fps at 2592x1944 (2000000 × 100 ns = 0.2 s)
    // and 10 fps at 1600x1600. Only the two larger sizes are offered as stills.
    ExpectFrames(vs.formats[0],
                 {{1280, 960, 666666}, {2592, 1944, 2000000}, {1600, 1600, 1000000}});
    EXPECT_EQ(vs.formats[0].stillSizes, (std::vector<UvcSize>{{2592, 1944}, {1600, 1600}}));
}

// make changes a fresh copy of the scanner's description; check sees only what the parser read
// back from it.
struct Variation {
    const char* name;
    std::function<void(DeviceDescription&)> make;
    std::function<void(const UvcDescriptors&)> check;
};

class UsbScannerVariations : public ::testing::TestWithParam<Variation> {};

// The two ASSERTs let every check index controls[0] and streams[0] without testing them again.
TEST_P(UsbScannerVariations, ReadBackAsDescribed) {
    DeviceDescription d = ScannerDescription();
    GetParam().make(d);
    const UvcDescriptors parsed = Parse(d);
    ASSERT_EQ(parsed.controls.size(), 1u);
    ASSERT_EQ(parsed.streams.size(), 1u);
    GetParam().check(parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, UsbScannerVariations,
    ::testing::Values(
        Variation{"webcam", [](DeviceDescription& d) { ApplyProfile(QStringLiteral("webcam"), &d); },
                  [](const UvcDescriptors& p) {
                      EXPECT_EQ(p.vendorId, 0x046d);
                      EXPECT_EQ(p.productId, 0x0825);
                      // The webcam profile drops the extension unit altogether, so only the
                      // processing unit is looked up.
                      EXPECT_FALSE(Find(p.controls[0], UvcUnitKind::Extension));
                      // The output terminal now takes the processing unit's picture.
                      const UvcUnit* processing = Find(p.controls[0], UvcUnitKind::Processing);
                      ASSERT_TRUE(processing);
                      const auto& formats = p.streams[0].formats;
                      ASSERT_EQ(formats.size(), 2u);
                      EXPECT_EQ(formats[0].kind, UvcFormatKind::Mjpeg);
                      EXPECT_EQ(formats[1].kind, UvcFormatKind::Uncompressed);
                      EXPECT_EQ(formats[1].guid, kYuy2);
                  }},
        Variation{"unit-6",
                  [](DeviceDescription& d) { ApplyProfile(QStringLiteral("unit-6"), &d); },
                  [](const UvcDescriptors& p) {
                      const UvcUnit* xu = Find(p.controls[0], UvcUnitKind::Extension);
                      ASSERT_TRUE(xu);
                      EXPECT_EQ(xu->id, 6);
                      EXPECT_EQ(xu->guid, kScannerExtensionUnitSet);
                  }},
        Variation{"reversed",
                  [](DeviceDescription& d) { ApplyProfile(QStringLiteral("reversed"), &d); },
                  [](const UvcDescriptors& p) {
                      // The frames keep the order they are written in, and ExpectFrames still
                      // wants indices 1..3. An index therefore follows the position, not the size
                      // it had in the scanner.
                      ExpectFrames(p.streams[0].formats[0], {{1600, 1600, 1000000},
                                                             {2592, 1944, 2000000},
                                                             {1280, 960, 666666}});
                  }},
        Variation{"yuyv", [](DeviceDescription& d) { ApplyProfile(QStringLiteral("yuyv"), &d); },
                  [](const UvcDescriptors& p) {
                      const auto& formats = p.streams[0].formats;
                      ASSERT_EQ(formats.size(), 2u);
                      EXPECT_EQ(formats[0].kind, UvcFormatKind::Mjpeg);
                      ExpectFrames(formats[0], {{1280, 960, 666666}});
                      EXPECT_EQ(formats[1].kind, UvcFormatKind::Uncompressed);
                      // The uncompressed format is numbered 2 after MJPEG; each format keeps only
                      // its 1280x960 frame, and YUY2 runs at 5 fps against MJPEG's 15.
                      EXPECT_EQ(formats[1].index, 2);
                      EXPECT_EQ(formats[1].guid, kYuy2);
                      ExpectFrames(formats[1], {{1280, 960, 2000000}});
                  }},
        Variation{"no-roll",
                  [](DeviceDescription& d) { ApplyProfile(QStringLiteral("no-roll"), &d); },
                  [](const UvcDescriptors& p) {
                      const UvcUnit* camera = Find(p.controls[0], UvcUnitKind::CameraTerminal);
                      ASSERT_TRUE(camera);
                      // Compared with the scanner's 0x2A, bit D13 (roll) is cleared and zoom and
                      // pan/tilt stay.
                      EXPECT_EQ(camera->controls, (std::vector<std::uint8_t>{0x00, 0x0A}));
                  }},
        Variation{"json",
                  [](DeviceDescription& d) {
                      QString error;
                      // Only the keys given change the scanner's description. A frame lists width,
                      // height and then its intervals, and the check shows that the first interval
                      // (333333, about 30 fps) becomes the default.
                      ASSERT_TRUE(ApplyJson(R"({"vendorId": "0x1234", "extensionUnit": {"id": 9},
                          "formats": [{"pixels": "mjpeg", "frames": [[800, 600, 333333, 666666]],
                                       "still": [[800, 600]]}]})",
                                            &d, &error))
                          << error.toStdString();
                  },
                  [](const UvcDescriptors& p) {
                      EXPECT_EQ(p.vendorId, 0x1234);
                      const UvcUnit* xu = Find(p.controls[0], UvcUnitKind::Extension);
                      ASSERT_TRUE(xu);
                      EXPECT_EQ(xu->id, 9);
                      ASSERT_EQ(p.streams[0].formats.size(), 1u);
                      ExpectFrames(p.streams[0].formats[0], {{800, 600, 333333}});
                      EXPECT_EQ(p.streams[0].formats[0].stillSizes,
                                (std::vector<UvcSize>{{800, 600}}));
                  }}),
    [](const ::testing::TestParamInfo<Variation>& info) {
        std::string name = info.param.name;
        // gtest takes only letters, digits and underscores in a parameter's name, so "unit-6" is
        // reported as unit_6.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// What the parser does not look at: the lengths that tie the descriptors
// together, the association, and the endpoints at both speeds.
TEST(UsbScannerDescriptors, LengthsAssociationAndEndpointsHoldTogether) {
    // The configuration differs between the speeds only in the endpoints' packet sizes, so every
    // check runs for both.
    for (UsbSpeed speed : {UsbSpeed::Full, UsbSpeed::High}) {
        SCOPED_TRACE(speed == UsbSpeed::High ? "high speed" : "full speed");
        const auto c = ConfigurationDescriptor(ScannerDescription(), speed);
        ASSERT_GE(c.size(), 9u);
        // bLength 9 and type 2 (configuration), read together in little-endian order. wTotalLength
        // must cover the whole buffer, and there must be two interfaces.
        EXPECT_EQ(c[0] | (c[1] << 8), 0x0209);
        EXPECT_EQ(c[2] | (c[3] << 8), static_cast<int>(c.size()));
        EXPECT_EQ(c[4], 2); // interfaces

        int interfaceNow = -1;
        std::size_t vcHeader = 0, vsHeader = 0, vcClassBytes = 0, vsClassBytes = 0;
        bool association = false;
        std::vector<std::pair<int, int>> endpoints; // address, max packet
        std::size_t offset = 0;
        // Walks the descriptors by their bLength. A length below 2 would stall the walk or skip
        // the type byte, and the bound check keeps every read inside the buffer.
        while (offset < c.size()) {
            const std::size_t length = c[offset];
            ASSERT_GE(length, 2u);
            ASSERT_LE(offset + length, c.size());
            const std::uint8_t type = c[offset + 1];
            // Type 0x0B is the interface association, 0x04 an interface and 0x24 a class-specific
            // interface descriptor, credited to whichever interface came last. 0x05 is an
            // endpoint.
            if (type == 0x0B) {
                association = true;
                EXPECT_EQ(c[offset + 2], 0);    // first interface
                EXPECT_EQ(c[offset + 3], 2);    // two of them
                EXPECT_EQ(c[offset + 4], 0x0E); // video
                EXPECT_EQ(c[offset + 5], 0x03); // interface collection
            } else if (type == 0x04) {
                interfaceNow = c[offset + 2];
            } else if (type == 0x24 && interfaceNow == 0) {
                // Subtype 1 is the header in both interfaces. Offset 0 can serve as "not found"
                // because the configuration descriptor itself sits there.
                if (c[offset + 2] == 0x01)
                    vcHeader = offset;
                vcClassBytes += length;
            } else if (type == 0x24 && interfaceNow == 1) {
                if (c[offset + 2] == 0x01)
                    vsHeader = offset;
                vsClassBytes += length;
            } else if (type == 0x05) {
                endpoints.push_back({c[offset + 2], c[offset + 4] | (c[offset + 5] << 8)});
                EXPECT_EQ(c[offset + 3], c[offset + 2] == 0x81 ? 0x02 : 0x03); // bulk, interrupt
            }
            offset += length;
        }
        EXPECT_TRUE(association);
        ASSERT_NE(vcHeader, 0u);
        ASSERT_NE(vsHeader, 0u);
        // Each header's total length (offset 5 in the control header, offset 4 in the streaming
        // input header) must count every class-specific byte of its interface, the header
        // included.
        EXPECT_EQ(c[vcHeader + 5] | (c[vcHeader + 6] << 8), static_cast<int>(vcClassBytes));
        EXPECT_EQ(c[vsHeader + 4] | (c[vsHeader + 5] << 8), static_cast<int>(vsClassBytes));
        // The interrupt endpoint 0x85 (16 bytes) comes before the bulk endpoint 0x81. The bulk
        // endpoint's packet is 512 bytes at high speed and 64 at full speed.
        EXPECT_EQ(endpoints, (std::vector<std::pair<int, int>>{
                                 {0x85, 16}, {0x81, speed == UsbSpeed::High ? 512 : 64}}));
    }
}

// gadgetfs sends at most 256 bytes of configuration: every profile fits,
// and a description that does not is refused before it is plugged in.
TEST(UsbScannerDescriptors, EveryProfileFitsWhatGadgetfsCanSend) {
    // Every profile has to apply to the scanner and still fit. The whole host view is capped at
    // the 18-byte device descriptor plus 256 bytes of configuration.
    for (const char* profile : {"scanner", "webcam", "no-roll", "raw-film", "unit-6", "reversed", "yuyv",
                                "no-status", "slow-identity", "not-ready", "stall-identity",
                                "lost-identity"}) {
        SCOPED_TRACE(profile);
        DeviceDescription d = ScannerDescription();
        ASSERT_TRUE(ApplyProfile(QString::fromLatin1(profile), &d));
        std::string why;
        EXPECT_TRUE(FitsGadgetfs(d, &why)) << why;
        EXPECT_LE(HostView(d).size(), 18u + 256u);
    }
    DeviceDescription big = ScannerDescription();
    // One more MJPEG frame is enough to push the scanner past the limit, and the refusal must name
    // the 256.
    big.formats[0].frames.push_back({800, 600, {333333, 666666}});
    std::string why;
    EXPECT_FALSE(FitsGadgetfs(big, &why));
    EXPECT_NE(why.find("256"), std::string::npos);
}

TEST(UsbScannerDescriptors, StringsAndGadgetSetup) {
    const DeviceDescription d = ScannerDescription();
    // String 0 is the language table: length 4, type 3 (string), language 0x0409. Other strings
    // are UTF-16LE, so each character of the product name becomes its byte followed by a zero. An
    // index with no string gives an empty result.
    EXPECT_EQ(StringDescriptor(d, 0), (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));
    const auto product = StringDescriptor(d, 2);
    ASSERT_EQ(product.size(), 2 + 2 * d.product.size());
    EXPECT_EQ(product[0], product.size());
    EXPECT_EQ(product[1], 3);
    for (std::size_t i = 0; i < d.product.size(); ++i) {
        EXPECT_EQ(product[2 + 2 * i], static_cast<std::uint8_t>(d.product[i]));
        EXPECT_EQ(product[3 + 2 * i], 0);
    }
    EXPECT_TRUE(StringDescriptor(d, 9).empty());

    // gadgetfs: tag 0, full-speed and high-speed configuration, device.
    const auto setup = GadgetSetup(d);
    const auto full = ConfigurationDescriptor(d, UsbSpeed::Full);
    const auto high = ConfigurationDescriptor(d, UsbSpeed::High);
    // The layout written to gadgetfs is a 4-byte zero tag, the full-speed configuration, the
    // high-speed configuration, and then the 18-byte device descriptor. The two checks read the
    // type byte at the start of the high-speed configuration (2) and of the device descriptor (1).
    ASSERT_EQ(setup.size(), 4 + full.size() + high.size() + 18);
    EXPECT_EQ(setup[0] | setup[1] | setup[2] | setup[3], 0);
    EXPECT_EQ(setup[4 + full.size() + 1], 0x02);
    EXPECT_EQ(setup[4 + full.size() + high.size() + 1], 0x01);
}

TEST(UsbScannerDescriptors, JsonThatCannotBeADeviceIsRefused) {
    // Each text breaks at least one rule that ApplyJson enforces. Each case starts from a fresh
    // scanner, so nothing a failed case changed carries into the next one. A refusal must also say
    // why.
    const char* cases[] = {
        "not json",
        R"({"formats": []})",
        R"({"formats": [{"pixels": "mjpeg", "frames": []}]})",
        R"({"formats": [{"pixels": "h264", "frames": [[640, 480, 333333]]}]})",
        R"({"formats": [{"frames": [[641, 480, 333333]]}]})",
        R"({"controls": [{"unit": "pu", "selector": 99, "delayMs": 5}]})",
        R"({"extensionUnit": {"id": 0}})",
        R"({"maxPayload": 16})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        DeviceDescription d = ScannerDescription();
        QString error;
        EXPECT_FALSE(ApplyJson(json, &d, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
