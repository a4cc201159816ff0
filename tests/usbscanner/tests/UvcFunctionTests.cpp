// Class requests to the emulated device, as uvcvideo sends them: the bytes
// expected are the scanner's ranges and the class's encodings, the error
// codes those of the video-control interface's request error code control.

#include "DeviceDescription.h"
#include "UvcFunction.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Request types for class requests to an interface: 0xA1 is device-to-host and 0x21
// host-to-device. Every GET code below has bit 7 set, and SET_CUR does not.
constexpr std::uint8_t kIn = 0xA1;
constexpr std::uint8_t kOut = 0x21;
constexpr std::uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82, GET_MAX = 0x83,
                       GET_RES = 0x84, GET_LEN = 0x85, GET_INFO = 0x86, GET_DEF = 0x87;

// A request to a unit's control on interface 0, or to interface 1.
SetupPacket Unit(std::uint8_t request, std::uint8_t unit, std::uint8_t selector,
                 std::uint16_t length) {
    // The direction follows bit 7 of the request. wValue holds the selector in its high byte, and
    // wIndex holds the unit id in its high byte over interface 0. Example: Unit(GET_CUR, 3, 11, 8)
    // gives {0xA1, 0x81, 0x0B00, 0x0300, 8}.
    return {request & 0x80 ? kIn : kOut, request, static_cast<std::uint16_t>(selector << 8),
            static_cast<std::uint16_t>(unit << 8), length};
}
// Same layout as Unit, but wIndex is 1: the streaming interface, with no entity in the high byte.
SetupPacket Stream(std::uint8_t request, std::uint8_t selector, std::uint16_t length) {
    return {request & 0x80 ? kIn : kOut, request, static_cast<std::uint16_t>(selector << 8), 1,
            length};
}

// Reads selector 2 of entity 0 on interface 0, the request error code control, and that read must
// not stall. An empty answer gives 0xEE, a value no case here expects, so the comparison fails
// instead of passing as 0.
std::uint8_t ErrorCode(UvcFunction& f) {
    const ControlReply r = f.Handle(Unit(GET_CUR, 0, 2, 1), {});
    EXPECT_FALSE(r.stall);
    return r.data.empty() ? 0xEE : r.data[0];
}

// One row of the request table. out is the data stage sent with a SET, and answer is compared only
// for IN requests that do not stall.
struct Case {
    const char* name;
    SetupPacket setup;
    Bytes out;
    bool stall;
    std::uint8_t error; // what the error code control says afterwards
    Bytes answer;
};

class UsbScannerRequests : public ::testing::TestWithParam<Case> {};

// Each row gets a fresh function, so the error code read afterwards reflects only that row's
// request: 4 out of range, 5 invalid unit, 6 invalid control, 7 invalid request, and 0 when
// answered.
TEST_P(UsbScannerRequests, AnswerAndErrorCode) {
    UvcFunction f(ScannerDescription());
    const Case& c = GetParam();
    const ControlReply r = f.Handle(c.setup, c.out);
    EXPECT_EQ(r.stall, c.stall);
    if (!c.stall && c.setup.requestType == kIn) {
        EXPECT_EQ(r.data, c.answer);
    }
    EXPECT_EQ(ErrorCode(f), c.error);
}

// Answers are little-endian: brightness min {0xC0, 0xFF} is -64, hue min {0x4C, 0xFF} is -180, and
// gamma default {0x2C, 0x01} is 300. GET_INFO 3 means GET and SET, while 1 means GET only, hence 7
// for SET_CUR on selector 11. Brightness 100 exceeds the max of 64, and pan 256 exceeds 255.
// answer_cut_to_wlength asks for 4 of the 8 default bytes and gets the first 4.
INSTANTIATE_TEST_SUITE_P(
    Table, UsbScannerRequests,
    ::testing::Values(
        // The bridge chip's unit (id 3).
        Case{"xu_command_info", Unit(GET_INFO, 3, 10, 1), {}, false, 0, {0x03}},
        Case{"xu_answer_info", Unit(GET_INFO, 3, 11, 1), {}, false, 0, {0x01}},
        Case{"xu_command_len", Unit(GET_LEN, 3, 10, 2), {}, false, 0, {8, 0}},
        Case{"xu_other_len", Unit(GET_LEN, 3, 1, 2), {}, false, 0, {2, 0}},
        Case{"xu_answer_before_command", Unit(GET_CUR, 3, 11, 8), {}, false, 0, Bytes(8, 0)},
        Case{"xu_control_12_absent", Unit(GET_CUR, 3, 12, 2), {}, true, 6, {}},
        Case{"xu_answer_read_only", Unit(SET_CUR, 3, 11, 8), Bytes(8, 1), true, 7, {}},
        Case{"xu_wrong_length", Unit(SET_CUR, 3, 10, 4), Bytes(4, 0), true, 7, {}},
        // Processing unit (id 2).
        Case{"brightness_min", Unit(GET_MIN, 2, 2, 2), {}, false, 0, {0xC0, 0xFF}},
        Case{"brightness_max", Unit(GET_MAX, 2, 2, 2), {}, false, 0, {64, 0}},
        Case{"contrast_def", Unit(GET_DEF, 2, 3, 2), {}, false, 0, {50, 0}},
        Case{"hue_min", Unit(GET_MIN, 2, 6, 2), {}, false, 0, {0x4C, 0xFF}},
        Case{"saturation_cur", Unit(GET_CUR, 2, 7, 2), {}, false, 0, {50, 0}},
        Case{"sharpness_max", Unit(GET_MAX, 2, 8, 2), {}, false, 0, {7, 0}},
        Case{"gamma_def", Unit(GET_DEF, 2, 9, 2), {}, false, 0, {0x2C, 0x01}},
        Case{"gamma_info", Unit(GET_INFO, 2, 9, 1), {}, false, 0, {3}},
        Case{"gain_absent", Unit(GET_CUR, 2, 4, 2), {}, true, 6, {}},
        Case{"brightness_out_of_range", Unit(SET_CUR, 2, 2, 2), {100, 0}, true, 4, {}},
        // Camera terminal (id 1).
        Case{"zoom_res", Unit(GET_RES, 1, 0x0B, 2), {}, false, 0, {1, 0}},
        Case{"pan_tilt_def", Unit(GET_DEF, 1, 0x0D, 8), {}, false, 0, {128, 0, 0, 0, 128, 0, 0, 0}},
        Case{"pan_tilt_max", Unit(GET_MAX, 1, 0x0D, 8), {}, false, 0, {255, 0, 0, 0, 255, 0, 0, 0}},
        Case{"roll_cur_powers_up_negative", Unit(GET_CUR, 1, 0x0F, 2), {}, false, 0, {1, 0}},
        Case{"roll_len", Unit(GET_LEN, 1, 0x0F, 2), {}, false, 0, {2, 0}},
        Case{"exposure_absent", Unit(GET_CUR, 1, 0x04, 4), {}, true, 6, {}},
        Case{"pan_out_of_range", Unit(SET_CUR, 1, 0x0D, 8), {0, 1, 0, 0, 0, 0, 0, 0}, true, 4, {}},
        // Elsewhere.
        Case{"no_unit_9", Unit(GET_CUR, 9, 1, 1), {}, true, 5, {}},
        Case{"output_terminal_has_no_controls", Unit(GET_CUR, 4, 1, 1), {}, true, 5, {}},
        Case{"unknown_request", Unit(0x90, 2, 2, 2), {}, true, 7, {}},
        Case{"answer_cut_to_wlength", Unit(GET_DEF, 1, 0x0D, 4), {}, false, 0, {128, 0, 0, 0}},
        Case{"probe_len", Stream(GET_LEN, 1, 2), {}, false, 0, {34, 0}},
        Case{"probe_info", Stream(GET_INFO, 1, 1), {}, false, 0, {3}},
        Case{"stream_error_code", Stream(GET_CUR, 6, 1), {}, false, 0, {0}},
        Case{"stream_selector_absent", Stream(GET_CUR, 0x0C, 1), {}, true, 6, {}},
        Case{"probe_too_short", Stream(SET_CUR, 1, 10), Bytes(10, 0), true, 7, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Writing these command bytes to selector 10 makes the next read of selector 11 return the
// identity string.
TEST(UsbScannerFunction, IdentityQueryAnswersRealsilOnlyToItsCommand) {
    UvcFunction f(ScannerDescription());
    const Bytes command = {0xD0, 0, 0, 0, 0x08, 0, 0, 0};
    EXPECT_FALSE(f.Handle(Unit(SET_CUR, 3, 10, 8), command).stall);
    ControlReply answer = f.Handle(Unit(GET_CUR, 3, 11, 8), {});
    EXPECT_EQ(answer.data, (Bytes{'R', 'E', 'A', 'L', 'S', 'I', 'L', 0}));

    // Another command (the reset value) clears the answer.
    EXPECT_FALSE(f.Handle(Unit(SET_CUR, 3, 10, 8), {0xFF, 0, 0, 0, 0, 0, 0, 0}).stall);
    answer = f.Handle(Unit(GET_CUR, 3, 11, 8), {});
    EXPECT_EQ(answer.data, Bytes(8, 0));
    // CurrentValue reads the stored control outside Handle, showing that the reset command was
    // kept exactly as written.
    EXPECT_EQ(f.CurrentValue(3, 10), (Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0}));
}

// The lost-identity scanner: the first read of the answer stalls with no
// error code; the length and the reads after it are answered.
TEST(UsbScannerFunction, ALostIdentityAnswerIsLostOnce) {
    // The profile is applied to a copy of the description before the function is built from it.
    DeviceDescription d = ScannerDescription();
    ASSERT_TRUE(ApplyProfile(QStringLiteral("lost-identity"), &d));
    UvcFunction f(d);
    const Bytes command = {0xD0, 0, 0, 0, 0x08, 0, 0, 0};
    const Bytes realsil = {'R', 'E', 'A', 'L', 'S', 'I', 'L', 0};
    EXPECT_FALSE(f.Handle(Unit(SET_CUR, 3, 10, 8), command).stall);
    EXPECT_EQ(f.Handle(Unit(GET_LEN, 3, 11, 2), {}).data, (Bytes{8, 0}));
    // Only the first read of the answer stalls, and the error code stays 0, unlike the stalls in
    // the table. GET_LEN before it is answered normally, and once the command is sent again the
    // identity comes back.
    EXPECT_TRUE(f.Handle(Unit(GET_CUR, 3, 11, 8), {}).stall);
    EXPECT_EQ(ErrorCode(f), 0);
    EXPECT_FALSE(f.Handle(Unit(SET_CUR, 3, 10, 8), command).stall);
    EXPECT_EQ(f.Handle(Unit(GET_CUR, 3, 11, 8), {}).data, realsil);
}

TEST(UsbScannerFunction, PictureControlsReachTheSettings) {
    UvcFunction f(ScannerDescription());
    // Settings returns the picture settings derived from the current controls and writes a
    // generation number through its pointer; comparing before and after shows the writes changed
    // it.
    std::uint64_t before = 0, after = 0;
    f.Settings(&before);
    ASSERT_FALSE(f.Handle(Unit(SET_CUR, 2, 2, 2), {0xF6, 0xFF}).stall); // brightness -10
    ASSERT_FALSE(f.Handle(Unit(SET_CUR, 2, 3, 2), {70, 0}).stall);      // contrast
    ASSERT_FALSE(f.Handle(Unit(SET_CUR, 2, 7, 2), {20, 0}).stall);      // saturation
    ASSERT_FALSE(f.Handle(Unit(SET_CUR, 2, 9, 2), {0x90, 0x01}).stall); // gamma 400
    // Pan/tilt is two little-endian 32-bit values, pan 200 then tilt 50. They surface below as red
    // and blue, and zoom 90 as green.
    ASSERT_FALSE(f.Handle(Unit(SET_CUR, 1, 0x0D, 8), {200, 0, 0, 0, 50, 0, 0, 0}).stall);
    ASSERT_FALSE(f.Handle(Unit(SET_CUR, 1, 0x0B, 2), {90, 0}).stall); // zoom
    ASSERT_FALSE(f.Handle(Unit(SET_CUR, 1, 0x0F, 2), {0, 0}).stall);  // roll: positive film
    const PictureSettings s = f.Settings(&after);
    EXPECT_NE(before, after);
    EXPECT_EQ(s.brightness, -10);
    EXPECT_EQ(s.contrast, 70);
    EXPECT_EQ(s.saturation, 20);
    EXPECT_EQ(s.gamma, 400);
    EXPECT_EQ(s.red, 200);
    EXPECT_EQ(s.blue, 50);
    EXPECT_EQ(s.green, 90);
    EXPECT_EQ(s.filmType, 0);
    // The stored control reads back exactly as sent, {0xF6, 0xFF} being -10.
    EXPECT_EQ(f.Handle(Unit(GET_CUR, 2, 2, 2), {}).data, (Bytes{0xF6, 0xFF}));

    // A refused value changes nothing.
    EXPECT_TRUE(f.Handle(Unit(SET_CUR, 2, 2, 2), {0x00, 0x01}).stall);
    // {0x00, 0x01} is 256, above the brightness max of 64, so the request stalled and -10 remains.
    // Settings accepts nullptr when the generation is not wanted.
    EXPECT_EQ(f.Settings(nullptr).brightness, -10);
}

// Little-endian 32-bit field. The top byte is widened before the shift by 24 so that the shift
// stays out of int's sign bit; the lower three bytes fit in the promoted int.
std::uint32_t Field32(const Bytes& b, std::size_t offset) {
    return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) |
           (static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

// Builds a probe/commit block: byte 2 is the format index, byte 3 the frame index, and bytes 4 to
// 7 the frame interval, little-endian; the rest is zero. A size of 26 gives the shorter block a
// UVC 1.0 host sends.
Bytes Probe(std::uint8_t format, std::uint8_t frame, std::uint32_t interval,
            std::size_t size = 34) {
    Bytes b(size, 0);
    b[2] = format;
    b[3] = frame;
    for (int i = 0; i < 4; ++i)
        b[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(interval >> (8 * i));
    return b;
}

TEST(UsbScannerFunction, ProbeAndCommitNegotiate) {
    struct Negotiation {
        Bytes asked;
        std::uint8_t frame;
        std::uint32_t interval, frameBytes;
    };
    // Asking for 700000 picks 666666, which lies 33334 away, over 1000000, which lies 300000 away.
    // An unknown frame or format falls back to frame 1 with 666666. frameBytes is width times
    // height times 2.
    const Negotiation table[] = {
        {Probe(1, 2, 0), 2, 2000000, 2592u * 1944 * 2},        // the still size at its rate
        {Probe(1, 1, 1000000), 1, 1000000, 1280u * 960 * 2},   // an interval the frame has
        {Probe(1, 1, 700000), 1, 666666, 1280u * 960 * 2},     // the nearest one
        {Probe(1, 3, 333333, 26), 3, 1000000, 1600u * 1600 * 2}, // 26 bytes (UVC 1.0 host)
        {Probe(1, 9, 0), 1, 666666, 1280u * 960 * 2},          // no frame 9: the first
        {Probe(5, 2, 0), 2, 2000000, 2592u * 1944 * 2},        // no format 5: the first
    };
    // The live size offers three rates here.
    DeviceDescription d = ScannerDescription();
    // Frame 1 is given three rates so that the nearest-interval rows have a choice; each
    // UvcFunction below is built from this copy.
    d.formats[0].frames[0].intervals = {666666, 1000000, 2000000};
    for (const Negotiation& n : table) {
        SCOPED_TRACE(int(n.asked[3]));
        UvcFunction f(d);
        int observed = 0;
        // The observer counts stream changes: setting the probe must not fire it, the commit fires
        // it once, and Stop fires it once more.
        f.SetStreamObserver([&] { ++observed; });
        ASSERT_FALSE(f.Handle(Stream(SET_CUR, 1, static_cast<std::uint16_t>(n.asked.size())),
                              n.asked)
                         .stall);
        // The reply is 34 bytes even after a 26-byte SET. Bytes 18 and 22 hold the maximum frame
        // size and the maximum payload transfer size, here 32768.
        const Bytes probe = f.Handle(Stream(GET_CUR, 1, 34), {}).data;
        ASSERT_EQ(probe.size(), 34u);
        EXPECT_EQ(probe[2], 1);
        EXPECT_EQ(probe[3], n.frame);
        EXPECT_EQ(Field32(probe, 4), n.interval);
        EXPECT_EQ(Field32(probe, 18), n.frameBytes);
        EXPECT_EQ(Field32(probe, 22), 32768u);
        EXPECT_EQ(observed, 0);
        EXPECT_FALSE(f.Committed(nullptr));

        ASSERT_FALSE(f.Handle(Stream(SET_CUR, 2, 34), probe).stall);
        EXPECT_EQ(observed, 1);
        std::uint64_t generation = 0;
        // Committed reports the committed frame and interval and writes a generation. After Stop
        // it reports nothing, and its generation differs.
        const auto committed = f.Committed(&generation);
        ASSERT_TRUE(committed);
        EXPECT_EQ(committed->frameIndex, n.frame);
        EXPECT_EQ(committed->interval, n.interval);
        // Reading the commit control returns the committed block unchanged.
        EXPECT_EQ(f.Handle(Stream(GET_CUR, 2, 34), {}).data, probe);

        f.Stop();
        EXPECT_EQ(observed, 2);
        std::uint64_t stopped = 0;
        EXPECT_FALSE(f.Committed(&stopped));
        EXPECT_NE(stopped, generation);
    }
}

TEST(UsbScannerFunction, ProbeLimitsOfferTheDefaultsAndAQualityRange) {
    UvcFunction f(ScannerDescription());
    // GET_DEF gives format 1, frame 1 at 666666, and GET_MAX carries a compression-quality range
    // up to 10000 in bytes 12 and 13.
    const Bytes def = f.Handle(Stream(GET_DEF, 1, 34), {}).data;
    const Bytes max = f.Handle(Stream(GET_MAX, 1, 34), {}).data;
    ASSERT_EQ(def.size(), 34u);
    EXPECT_EQ(def[2], 1);
    EXPECT_EQ(def[3], 1);
    EXPECT_EQ(Field32(def, 4), 666666u);
    EXPECT_EQ(max[12] | (max[13] << 8), 10000); // wCompQuality
}

TEST(UsbScannerFunction, FaultyControls) {
    // stallsFirst counts how many GET_LEN requests stall before answers begin. delayMs is expected
    // on every reply, stalled or not.
    struct Fault {
        const char* profile;
        std::uint8_t selector;
        int stallsFirst; // -1: every time
        std::uint8_t error;
        int delayMs;
    };
    // not-ready stalls selector 10 three times with code 1, not ready. stall-identity always
    // stalls selector 11 with 6. slow-identity answers each time with a 400 ms delay.
    const Fault faults[] = {
        {"not-ready", 10, 3, 1, 0},
        {"stall-identity", 11, -1, 6, 0},
        {"slow-identity", 11, 0, 0, 400},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.profile);
        DeviceDescription d = ScannerDescription();
        ASSERT_TRUE(ApplyProfile(QString::fromLatin1(fault.profile), &d));
        UvcFunction f(d);
        for (int i = 0; i < 5; ++i) {
            const ControlReply r = f.Handle(Unit(GET_LEN, 3, fault.selector, 2), {});
            const bool stalls = fault.stallsFirst < 0 || i < fault.stallsFirst;
            EXPECT_EQ(r.stall, stalls) << "request " << i;
            EXPECT_EQ(r.delayMs, fault.delayMs);
            // The code is read after every request, so once a request is answered the code must be
            // back to 0.
            EXPECT_EQ(ErrorCode(f), stalls ? fault.error : 0);
            if (!stalls) {
                EXPECT_EQ(r.data, (Bytes{8, 0}));
            }
        }
    }
}

TEST(UsbScannerFunction, TheFilmTypeItPowersUpWith) {
    struct PowerUp {
        const char* profile;
        const char* json;
        Bytes roll;
        LONG filmType;
    };
    // Roll starts at the profile's value, 1 for scanner and 0 for raw-film, and rollPowerUp
    // overrides it either way. GET_DEF stays {1, 0}, and filmType follows the current roll.
    const PowerUp cases[] = {
        {"scanner", "{}", {1, 0}, 1},
        {"raw-film", "{}", {0, 0}, 0},
        {"scanner", R"({"rollPowerUp": 0})", {0, 0}, 0},
        {"raw-film", R"({"rollPowerUp": 1})", {1, 0}, 1},
    };
    for (const PowerUp& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.json);
        DeviceDescription d = ScannerDescription();
        ASSERT_TRUE(ApplyProfile(QString::fromLatin1(c.profile), &d));
        QString error;
        ASSERT_TRUE(ApplyJson(c.json, &d, &error)) << error.toStdString();
        UvcFunction f(d);
        EXPECT_EQ(f.Handle(Unit(GET_CUR, 1, 0x0F, 2), {}).data, c.roll);
        EXPECT_EQ(f.Handle(Unit(GET_DEF, 1, 0x0F, 2), {}).data, (Bytes{1, 0}));
        EXPECT_EQ(f.Settings(nullptr).filmType, c.filmType);
    }
    // With the roll control removed by the no-roll profile, rollPowerUp is rejected and ApplyJson
    // fails.
    DeviceDescription noRoll = ScannerDescription();
    ASSERT_TRUE(ApplyProfile(QStringLiteral("no-roll"), &noRoll));
    QString error;
    EXPECT_FALSE(ApplyJson(R"({"rollPowerUp": 0})", &noRoll, &error));
}

TEST(UsbScannerFunction, AWebcamHasNoChipToAsk) {
    DeviceDescription d = ScannerDescription();
    ASSERT_TRUE(ApplyProfile(QStringLiteral("webcam"), &d));
    UvcFunction f(d);
    // The webcam profile has no unit 3, so even GET_INFO stalls, with 5, invalid unit.
    EXPECT_TRUE(f.Handle(Unit(GET_INFO, 3, 10, 1), {}).stall);
    EXPECT_EQ(ErrorCode(f), 5);
    // The camera's own controls still answer, the film type as it powered up.
    EXPECT_EQ(f.Handle(Unit(GET_CUR, 1, 0x0F, 2), {}).data, (Bytes{1, 0}));
}

} // namespace
