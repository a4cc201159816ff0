/*
 * Tests the UVC descriptor parser against the scanner's descriptor set built by the test helpers.
 * One test checks a full parse field by field. Others check every truncation, a table of
 * single-byte or single-descriptor malformations, empty and null input, and a set without an
 * extension unit. Each malformation is applied to a fresh copy of the set, using the offsets
 * DescriptorStarts gives. Each must then fail with a non-empty error.
 */
#include "UvcTestDevices.h"

#include "platform/devices/v4l2/UvcDescriptors.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// out and error may both be null; a null out parses into a throwaway result, so only the true or
// false answer counts.
bool Parse(const std::vector<std::uint8_t>& bytes, UvcDescriptors* out = nullptr,
           std::string* error = nullptr) {
    // A copy of exactly the given size, so that the sanitizer sees any read
    // past it.
    std::vector<std::uint8_t> exact(bytes);
    exact.shrink_to_fit();
    UvcDescriptors scratch;
    return ParseUvcDescriptors(exact.data(), exact.size(), out ? out : &scratch, error);
}

TEST(UvcDescriptors, ScannerSetGivesItsUnitsFormatsAndStillSizes) {
    UvcDescriptors d;
    std::string error;
    ASSERT_TRUE(Parse(ScannerDescriptors(), &d, &error)) << error;
    EXPECT_EQ(d.vendorId, 0x8888);
    EXPECT_EQ(d.productId, 0x0001);

    ASSERT_EQ(d.controls.size(), 1u);
    const UvcControlInterface& vc = d.controls[0];
    EXPECT_EQ(vc.interfaceNumber, 0);
    EXPECT_EQ(vc.uvcVersion, 0x0100);
    EXPECT_EQ(vc.streamingInterfaces, std::vector<std::uint8_t>{1});
    ASSERT_EQ(vc.units.size(), 4u);
    EXPECT_EQ(vc.units[0].kind, UvcUnitKind::CameraTerminal);
    EXPECT_EQ(vc.units[0].id, 1);
    EXPECT_EQ(vc.units[0].controls, (std::vector<std::uint8_t>{0x0A, 0x08, 0x00}));
    EXPECT_EQ(vc.units[1].kind, UvcUnitKind::Processing);
    EXPECT_EQ(vc.units[1].id, 2);
    EXPECT_EQ(vc.units[1].sourceId, 1);
    EXPECT_EQ(vc.units[1].controls, (std::vector<std::uint8_t>{0x7F, 0x15}));
    const UvcUnit& xu = vc.units[2];
    EXPECT_EQ(xu.kind, UvcUnitKind::Extension);
    EXPECT_EQ(xu.id, 3);
    EXPECT_EQ(xu.guid, kScannerExtensionUnitSet);
    EXPECT_EQ(xu.numControls, 2);
    EXPECT_EQ(xu.sourceIds, std::vector<std::uint8_t>{2});
    EXPECT_EQ(xu.controls, (std::vector<std::uint8_t>{0x00, 0x06}));
    EXPECT_EQ(vc.units[3].kind, UvcUnitKind::OutputTerminal);
    EXPECT_EQ(vc.units[3].id, 4);

    ASSERT_EQ(d.streams.size(), 1u);
    const UvcStreamingInterface& vs = d.streams[0];
    EXPECT_EQ(vs.interfaceNumber, 1);
    EXPECT_EQ(vs.stillCaptureMethod, 2);
    ASSERT_EQ(vs.formats.size(), 2u);
    const UvcFormat& mjpeg = vs.formats[0];
    EXPECT_EQ(mjpeg.kind, UvcFormatKind::Mjpeg);
    ASSERT_EQ(mjpeg.frames.size(), 3u);
    // Listed in frame order, so sizes[i] belongs to the frame whose one-based index is i + 1.
    const UvcSize sizes[] = {{1280, 960}, {2592, 1944}, {1600, 1600}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mjpeg.frames[i].index, i + 1);
        EXPECT_EQ((UvcSize{mjpeg.frames[i].width, mjpeg.frames[i].height}), sizes[i]);
        EXPECT_EQ(mjpeg.frames[i].defaultInterval, 666666u);
    }
    // The still list holds 3200x2400, which no streaming frame has, so still sizes are kept apart
    // from the frame sizes.
    EXPECT_EQ(mjpeg.stillSizes, (std::vector<UvcSize>{{2592, 1944}, {1600, 1600}, {3200, 2400}}));
    const UvcFormat& yuy2 = vs.formats[1];
    EXPECT_EQ(yuy2.kind, UvcFormatKind::Uncompressed);
    EXPECT_EQ(yuy2.guid, kYuy2FormatGuid);
    ASSERT_EQ(yuy2.frames.size(), 1u);
    EXPECT_EQ((UvcSize{yuy2.frames[0].width, yuy2.frames[0].height}), (UvcSize{640, 480}));
    // StreamsOf matches the control interface's listed streaming interface numbers (here just 1)
    // to the parsed streams.
    EXPECT_EQ(d.StreamsOf(vc).size(), 1u);
}

// Cut anywhere inside a descriptor, the set is rejected; cut between two,
// what is left is a valid (shorter) set.
TEST(UvcDescriptors, EveryTruncationIsRejectedOrAWholePrefix) {
    const std::vector<std::uint8_t> full = ScannerDescriptors();
    const std::vector<std::size_t> starts = DescriptorStarts(full);
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        const std::vector<std::uint8_t> part(full.begin(), full.begin() + cut);
        // Cut 0 is never a boundary because an empty set is rejected; a cut at the second start
        // keeps only the first descriptor, which must parse on its own.
        const bool boundary =
            cut > 0 && std::find(starts.begin(), starts.end(), cut) != starts.end();
        EXPECT_EQ(Parse(part), boundary) << "cut at " << cut;
    }
}

struct Malformation {
    const char* name;
    void (*apply)(std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& starts);
};

// The offset of the first class-specific descriptor of a subtype.
std::size_t Find(const std::vector<std::uint8_t>& b, const std::vector<std::size_t>& starts,
                 int subtype, int nth = 0) {
    // nth-- == 0 counts matches down: with nth 1 the first match is skipped and the second
    // returned, which is how the streaming header or the first MJPEG frame is found after the
    // control interface's descriptor of the same subtype.
    for (std::size_t at : starts)
        if (b[at + 1] == 0x24 && b[at + 2] == subtype && nth-- == 0)
            return at;
    // Falls back to offset 0 so the edit still lands inside the buffer; the failure is already
    // recorded.
    ADD_FAILURE() << "no subtype " << subtype;
    return 0;
}

// Removes exactly one descriptor, taking its size from its own length byte.
void Erase(std::vector<std::uint8_t>& b, std::size_t at) {
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
            b.begin() + static_cast<std::ptrdiff_t>(at + b[at]));
}

// Each entry breaks the set in one place, either one byte or one whole descriptor, so a rejection
// points at that rule alone.
const Malformation kMalformed[] = {
    {"a zero length", [](auto& b, auto& s) { b[s[3]] = 0; }},
    {"a length of one", [](auto& b, auto& s) { b[s[3]] = 1; }},
    {"a length past the end", [](auto& b, auto& s) { b[s.back()] = 0xFF; }},
    {"no device descriptor first", [](auto& b, auto&) { b[1] = 0x02; }},
    {"extension unit with more input pins than bytes",
     [](auto& b, auto& s) { b[Find(b, s, 0x06) + 21] = 200; }},
    {"extension unit bitmap size past its end",
     [](auto& b, auto& s) { b[Find(b, s, 0x06) + 23] = 100; }},
    {"camera terminal bitmap size past its end",
     [](auto& b, auto& s) { b[Find(b, s, 0x02) + 14] = 40; }},
    {"processing unit bitmap size past its end",
     [](auto& b, auto& s) { b[Find(b, s, 0x05) + 7] = 40; }},
    {"still sizes past their end", [](auto& b, auto& s) { b[Find(b, s, 0x03, 1) + 4] = 60; }},
    {"frame intervals past their end", [](auto& b, auto& s) { b[Find(b, s, 0x07) + 25] = 9; }},
    {"header listing interfaces past its end",
     [](auto& b, auto& s) { b[Find(b, s, 0x01) + 11] = 30; }},
    {"frame before its format", [](auto& b, auto& s) { Erase(b, Find(b, s, 0x06, 1)); }},
    {"unit before the header", [](auto& b, auto& s) { Erase(b, Find(b, s, 0x01)); }},
    {"format before the streaming header", [](auto& b, auto& s) { Erase(b, Find(b, s, 0x01, 1)); }},
    {"more frames than announced", [](auto& b, auto& s) { b[Find(b, s, 0x06, 1) + 4] = 2; }},
    {"still frame inside the frame list", [](auto& b, auto& s) { b[Find(b, s, 0x06, 1) + 4] = 4; }},
    {"a class descriptor before any interface",
     [](auto& b, auto&) {
         const std::vector<std::uint8_t> stray = {0x05, 0x24, 0x01, 0x00, 0x00};
         // Inserted after the 18-byte device descriptor and the 9-byte configuration descriptor,
         // so the stray class descriptor comes before any interface descriptor.
         b.insert(b.begin() + 18 + 9, stray.begin(), stray.end());
     }},
    {"uncompressed frame after an MJPEG format",
     [](auto& b, auto& s) { b[Find(b, s, 0x07) + 2] = 0x05; }},
    {"short unit descriptor",
     [](auto& b, auto& s) {
         const std::size_t at = Find(b, s, 0x06);
         b[at] = 10; // the unit claims 10 bytes; the rest reads as garbage descriptors
     }},
};

TEST(UvcDescriptors, MalformedSetsAreRejected) {
    for (const Malformation& m : kMalformed) {
        std::vector<std::uint8_t> bytes = ScannerDescriptors();
        // The offsets come from the untouched copy, so every entry indexes the original layout
        // before its own edit.
        m.apply(bytes, DescriptorStarts(bytes));
        std::string error;
        EXPECT_FALSE(Parse(bytes, nullptr, &error)) << m.name;
        // A rejection must also say why, so an empty message counts as a failure even when parsing
        // returns false.
        EXPECT_FALSE(error.empty()) << m.name;
    }
}

TEST(UvcDescriptors, EmptyAndNullInputAreRejected) {
    UvcDescriptors d;
    // A null pointer fails even with a nonzero length; a zero length fails even with a valid
    // pointer, and a single byte is too short for a descriptor header.
    EXPECT_FALSE(ParseUvcDescriptors(nullptr, 10, &d, nullptr));
    const std::uint8_t one = 0x12;
    EXPECT_FALSE(ParseUvcDescriptors(&one, 0, &d, nullptr));
    EXPECT_FALSE(ParseUvcDescriptors(&one, 1, &d, nullptr));
}

TEST(UvcDescriptors, DeviceWithoutExtensionUnitHasNone) {
    ScannerDescriptorOptions o;
    // With both parts left out the set must still parse; the first format then has no still sizes.
    o.extensionUnit = false;
    o.stillFrames = false;
    UvcDescriptors d;
    ASSERT_TRUE(Parse(ScannerDescriptors(o), &d));
    for (const UvcUnit& unit : d.controls.at(0).units)
        EXPECT_NE(unit.kind, UvcUnitKind::Extension);
    EXPECT_TRUE(d.streams.at(0).formats.at(0).stillSizes.empty());
}

} // namespace
