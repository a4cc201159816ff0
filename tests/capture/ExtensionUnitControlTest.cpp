/*
 * Tests ExtensionUnitControl and IsScannerChip against a FakeExtensionUnit that records every
 * property call. Open probes the dev-specific nodes, reads the info block for the control count,
 * pin count and bitmap, then asks each present control for its support and length; Get and Set
 * work from that table. IsScannerChip sends a command on control 10 and reads the answer from
 * control 11, asking again after pauses. The fixture keeps one fake, pause counter and unit for
 * each test, and a loop re-opens the same unit after changing the fake, so each Open must replace
 * whatever the last one learned.
 */
#include "FakeExtensionUnit.h"

#include "capture/ExtensionUnitControl.h"

#include <gtest/gtest.h>

namespace {

// With no data attached this is a length query; with data it is a read. CountCalls tells the two
// apart by its last argument.
constexpr ULONG kGet = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

class ExtensionUnitTest : public testing::Test {
protected:
    ComPtr<FakeExtensionUnit> fake = MakeCom<FakeExtensionUnit>();
    CountingPause pause;
    ExtensionUnitControl unit;
};

TEST_F(ExtensionUnitTest, OpensOnTheFirstDevSpecificNodeThatTakesTheProbe) {
    // Nodes 0 and 2 are dev-specific and node 1 is not, and only node 2 accepts the probe, so the
    // unit opens on node 2.
    fake->nodes = {KSNODETYPE_DEV_SPECIFIC, KSNODETYPE_VIDEO_PROCESSING, KSNODETYPE_DEV_SPECIFIC};
    fake->unitNodes = {2};
    fake->MakeScanner();
    ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
    EXPECT_EQ(unit.nodeId, 2);
    // Probes went to the two dev-specific nodes only, as set-support of id 0.
    int probes = 0;
    for (const auto& call : fake->calls) {
        if (call.flags == (KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY)) {
            ++probes;
            EXPECT_EQ(call.id, 0u);
            EXPECT_NE(call.nodeId, 1u);
            // Each probe is a set-support of property id 0 with a 4-byte buffer, sent only to
            // dev-specific nodes: two in all.
            EXPECT_EQ(call.dataLength, 4u);
        }
    }
    EXPECT_EQ(probes, 2);
    // MakeScanner gives control 10 an 8-byte length and control 11 read-only support.
    EXPECT_EQ(unit.Entry(10)->length, 8u);
    EXPECT_EQ(unit.Entry(11)->support, ULONG{KSPROPERTY_TYPE_GET});
}

TEST_F(ExtensionUnitTest, UnusableUnitsFailToOpen) {
    struct Case {
        const char* name;
        std::vector<GUID> nodes;
        std::vector<ULONG> unitNodes;
        int bitmapBytes;
        int pins;
    };
    // Each case breaks Open at a different step: no dev-specific node, a probe nobody accepts, an
    // empty bitmap, a 5-byte bitmap.
    const Case cases[] = {
        {"no dev-specific node", {KSNODETYPE_VIDEO_CAMERA_TERMINAL}, {0}, 2, 1},
        {"no node takes the probe", {KSNODETYPE_DEV_SPECIFIC}, {}, 2, 1},
        {"empty bitmap", {KSNODETYPE_DEV_SPECIFIC}, {0}, 0, 1},
        {"5-byte bitmap", {KSNODETYPE_DEV_SPECIFIC}, {0}, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->nodes = c.nodes;
        fake->unitNodes = c.unitNodes;
        fake->MakeScanner();
        // InfoBlock takes the control count, the pin count and the bitmap.
        fake->infoBlock = FakeExtensionUnit::InfoBlock(2, c.pins, fake->Bitmap(c.bitmapBytes));
        EXPECT_TRUE(FAILED(unit.Open(fake->Unknown())));
        EXPECT_FALSE(unit.IsOpen());
        std::int64_t value = 0;
        // A unit that failed to open answers E_FAIL to Get, not the not-found code an opened unit
        // uses.
        EXPECT_EQ(unit.Get(11, &value), E_FAIL);
    }
}

// The bitmap's position comes from the pin count the device reports; a
// count that puts it beyond the returned bytes must not be read.
TEST_F(ExtensionUnitTest, InfoBlockTooShortForItsPinCountIsRejected) {
    fake->nodes = {KSNODETYPE_DEV_SPECIFIC};
    fake->unitNodes = {0};
    fake->MakeScanner();
    // Each count points past the end of the returned block, so Open must fail instead of reading
    // beyond it.
    for (int pins : {46, 200, 255}) {
        SCOPED_TRACE(pins);
        QByteArray block = FakeExtensionUnit::InfoBlock(2, 1, fake->Bitmap());
        block[17] = static_cast<char>(pins); // claims more source ids than it holds
        fake->infoBlock = block;
        EXPECT_EQ(unit.Open(fake->Unknown()), E_FAIL);
    }
}

TEST_F(ExtensionUnitTest, LearnsSupportAndLengthPerControl) {
    fake->nodes = {KSNODETYPE_DEV_SPECIFIC};
    fake->unitNodes = {0};
    using C = FakeExtensionUnit::Control;
    const HRESULT moreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    const HRESULT insufficient = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // C gives support flags, whether basic support fails, length, bytes, the length query's answer
    // and how many times it answers "not ready" first (-1 for always).
    fake->controls = {
        {1, C{3, false, 2, {}, moreData, 0}},     // plain
        {2, C{3, false, 4, {}, insufficient, 0}}, // the other size answer
        {3, C{3, true, 1, {}, moreData, 0}},      // basic support fails
        {4, C{1, false, 1, {}, S_OK, 0}},         // answers without a size
        {5, C{3, false, 1, {}, E_FAIL, 0}},       // length query fails
        {6, C{3, false, 2, {}, moreData, 3}},     // busy three times, then fine
        {7, C{3, false, 1, {}, moreData, -1}},    // never ready
    };
    fake->infoBlock = FakeExtensionUnit::InfoBlock(7, 1, fake->Bitmap(1));
    ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);

    struct Expect {
        ULONG id;
        ULONG support;
        ULONG length;
        int lengthQueries;
        int pauses; // only a "not ready" answer is waited on before the next try
    };
    // Per control: support, length, length queries, pauses. Control 6, busy three times, is asked
    // 4 times with 3 pauses and gets length 2; control 7 is asked 10 times with 9 pauses and ends
    // with no support or length. Control 3's failed basic support means its length is never asked;
    // control 5's failed length query clears its support, while control 4's answer without a size
    // keeps support 1 and length 0.
    const Expect expected[] = {
        {1, 3, 2, 1, 0}, {2, 3, 4, 1, 0}, {3, 0, 0, 0, 0},  {4, 1, 0, 1, 0},
        {5, 0, 0, 1, 0}, {6, 3, 2, 4, 3}, {7, 0, 0, 10, 9},
    };
    int totalPauses = 0;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(unit.Entry(e.id)->support, e.support);
        EXPECT_EQ(unit.Entry(e.id)->length, e.length);
        EXPECT_EQ(fake->CountCalls(e.id, kGet, false), e.lengthQueries);
        totalPauses += e.pauses;
    }
    // 3 + 9 = 12 pauses in all.
    EXPECT_EQ(pause.Count(), totalPauses);
}

TEST_F(ExtensionUnitTest, StopsAtTheNumberOfControlsTheBlockGives) {
    fake->nodes = {KSNODETYPE_DEV_SPECIFIC};
    fake->unitNodes = {0};
    // The fake has controls 1 to 3, but the info block reports 2.
    fake->controls[1] = {};
    fake->controls[2] = {};
    fake->controls[3] = {};
    fake->infoBlock = FakeExtensionUnit::InfoBlock(2, 1, fake->Bitmap(1));
    ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
    EXPECT_EQ(unit.Entry(2)->length, 1u);
    EXPECT_EQ(unit.Entry(3)->support, 0u);
    // Control 3 lies beyond the count, so not even basic support is asked for it.
    EXPECT_EQ(fake->CountCalls(3, KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY, true),
              0);
}

TEST_F(ExtensionUnitTest, GetSignExtendsByLengthAndSetWritesTheLowBytes) {
    fake->nodes = {KSNODETYPE_DEV_SPECIFIC};
    fake->unitNodes = {0};
    struct Case {
        ULONG length;
        QByteArray bytes;
        HRESULT getResult;
        std::int64_t value;
    };
    // Bytes are read in order from least significant to most significant and sign-extended from
    // the control's length: 00 80 at length 2 is 0x8000, which is -32768. A 3-byte control is
    // refused by both Get and Set.
    const Case cases[] = {
        {1, QByteArray("\xFF", 1), S_OK, -1},
        {1, QByteArray("\x7F", 1), S_OK, 127},
        {2, QByteArray("\x00\x80", 2), S_OK, -32768},
        {4, QByteArray("\xFE\xFF\xFF\xFF", 4), S_OK, -2},
        {4, QByteArray("\x01\x02\x03\x04", 4), S_OK, 0x04030201},
        {8, QByteArray("\x88\x77\x66\x55\x44\x33\x22\x81", 8), S_OK,
         static_cast<std::int64_t>(0x8122334455667788ull)},
        {3, QByteArray("\x01\x02\x03", 3), E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        fake->controls.clear();
        // Each pass clears the fake and opens again, so only control 5 exists with this case's
        // length.
        fake->controls[5] = {3, false, c.length, c.bytes};
        fake->infoBlock = FakeExtensionUnit::InfoBlock(1, 1, fake->Bitmap(1));
        ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
        std::int64_t value = 0;
        EXPECT_EQ(unit.Get(5, &value), c.getResult);
        if (c.getResult == S_OK) {
            EXPECT_EQ(value, c.value);
        }

        const std::int64_t written = 0x1122334455667788;
        EXPECT_EQ(unit.Set(5, written), c.getResult);
        if (c.getResult == S_OK) {
            // Set writes the first length bytes of the value as they lie in memory: at length 2,
            // 88 77.
            QByteArray low(reinterpret_cast<const char*>(&written), static_cast<int>(c.length));
            EXPECT_EQ(fake->controls[5].bytes, low);
        }
    }
}

TEST_F(ExtensionUnitTest, AccessRightsAndUnopenedUnit) {
    std::int64_t value = 0;
    // An unopened unit refuses both Get and Set with E_FAIL.
    EXPECT_EQ(unit.Get(10, &value), E_FAIL);
    EXPECT_EQ(unit.Set(10, 1), E_FAIL);

    fake->nodes = {KSNODETYPE_DEV_SPECIFIC};
    fake->unitNodes = {0};
    fake->controls[1] = {KSPROPERTY_TYPE_GET, false, 1, {}}; // read only
    fake->controls[2] = {KSPROPERTY_TYPE_SET, false, 1, {}}; // write only
    fake->infoBlock = FakeExtensionUnit::InfoBlock(2, 1, fake->Bitmap(1));
    ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
    // A control that lacks the needed direction gives the not-found code, the same as an absent
    // one.
    EXPECT_EQ(unit.Set(1, 1), kNotFound);
    EXPECT_EQ(unit.Get(2, &value), kNotFound);
    EXPECT_EQ(unit.Get(3, &value), kNotFound); // absent
    // Ids outside the table are refused, not looked up.
    EXPECT_EQ(unit.Get(0, &value), kNotFound);
    EXPECT_EQ(unit.Set(33, 1), kNotFound);
    EXPECT_EQ(unit.Get(1, &value), S_OK);
    EXPECT_EQ(unit.Set(2, 1), S_OK);
}

TEST_F(ExtensionUnitTest, IdentityQuery) {
    struct Case {
        const char* name;
        QByteArray answer;
        ULONG answerLength;
        ULONG answerSupport;
        bool scanner;
        // Cases: a proper answer, an answer without the zero byte, another answer, a 4-byte
        // answer, and an answer that cannot be read.
        bool reset; // the command control is read and set to 0xFF afterwards
    };
    const Case cases[] = {
        {"scanner", QByteArray("REALSIL\0", 8), 8, KSPROPERTY_TYPE_GET, true, false},
        {"no zero byte", QByteArray("REALSILX", 8), 8, KSPROPERTY_TYPE_GET, false, false},
        {"other vendor", QByteArray("OTHERCO\0", 8), 8, KSPROPERTY_TYPE_GET, false, false},
        {"4-byte answer", QByteArray("REAL", 4), 4, KSPROPERTY_TYPE_GET, false, false},
        {"answer not readable", QByteArray("REALSIL\0", 8), 8, KSPROPERTY_TYPE_SET, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->calls.clear();
        // MakeScanner is called again per case; control 11's length and support are then
        // overridden before Open reads them.
        fake->MakeScanner(c.answer);
        fake->controls[11].length = c.answerLength;
        fake->controls[11].support = c.answerSupport;
        ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
        // Cleared after Open so only the identity query's calls are counted.
        fake->calls.clear();
        EXPECT_EQ(IsScannerChip(unit), c.scanner);
        // The command went out first, as the control's 8 bytes.
        ASSERT_FALSE(fake->calls.empty());
        EXPECT_EQ(fake->calls[0].id, 10u);
        EXPECT_EQ(fake->calls[0].flags, kSet);
        // The command control is read back only when a reset is needed.
        EXPECT_EQ(fake->CountCalls(10, kGet, true), c.reset ? 1 : 0);
        const QByteArray command = fake->controls[10].bytes;
        if (c.reset)
            EXPECT_EQ(command, QByteArray("\xFF\0\0\0\0\0\0\0", 8));
        else
            EXPECT_EQ(command, QByteArray("\xD0\0\0\0\x08\0\0\0", 8));
    }
}

TEST_F(ExtensionUnitTest, AnEmptyIdentityAnswerIsAskedForAgain) {
    // A chip that has not taken the command answers zeros: the command goes
    // out again after a pause, three times in all, and a chip that never
    // answers has its command reset; an answer that is there but another
    // vendor's is final at once.
    struct Case {
        const char* name;
        QByteArray answer;
        int emptyReads;
        bool scanner;
        int questions; // command sent and answer read
        bool reset;
    };
    const Case cases[] = {
        {"answered at once", QByteArray("REALSIL\0", 8), 0, true, 1, false},
        {"answered the second time", QByteArray("REALSIL\0", 8), 1, true, 2, false},
        {"answered the third time", QByteArray("REALSIL\0", 8), 2, true, 3, false},
        {"never answered", QByteArray("REALSIL\0", 8), 3, false, 3, true},
        {"another vendor", QByteArray("OTHERCO\0", 8), 0, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->MakeScanner(c.answer);
        ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
        // Set after Open, so the empty reads are used up by the query, not during opening.
        fake->controls[11].emptyReads = c.emptyReads;
        fake->calls.clear();
        const int pausesBefore = pause.Count();
        EXPECT_EQ(IsScannerChip(unit), c.scanner);
        EXPECT_EQ(fake->CountCalls(11, kGet, true), c.questions);
        // One command per question, plus one more to reset the command control after the last
        // empty answer.
        EXPECT_EQ(fake->CountCalls(10, kSet, true), c.questions + (c.reset ? 1 : 0));
        // One pause between each two questions: three questions take two pauses.
        EXPECT_EQ(pause.Count() - pausesBefore, c.questions - 1);
    }
}

TEST_F(ExtensionUnitTest, ARefusedIdentityQueryIsAskedAgain) {
    // A command or an answer the chip refuses (a stall, "not ready") has the
    // command control put back to rest (read, then 0xFF), and the query goes
    // out again after a pause, three times in all. A timeout, a device that
    // is gone or a control the unit lacks ends the query at once.
    const HRESULT stalled = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    const HRESULT notReady = HRESULT_FROM_WIN32(ERROR_NOT_READY);
    const HRESULT timedOut = HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT);
    const HRESULT gone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    struct Case {
        const char* name;
        ULONG control;
        int failures;
        HRESULT failure;
        bool scanner;
        int resets;
        int pauses;
    };
    // questions is pauses + 1. "Answer always refused" asks 3 times with 2 pauses and 3 resets, so
    // the command control is set 3 + 3 = 6 times; "answer timed out" asks once, with one reset and
    // no pause.
    const Case cases[] = {
        {"answer refused once", 11, 1, stalled, true, 1, 1},
        {"command refused once", 10, 1, stalled, true, 1, 1},
        {"answer not ready twice", 11, 2, notReady, true, 2, 2},
        {"answer always refused", 11, -1, stalled, false, 3, 2},
        {"answer timed out", 11, 1, timedOut, false, 1, 0},
        {"device gone", 10, 1, gone, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->MakeScanner();
        ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
        fake->controls[c.control].failures = c.failures;
        fake->controls[c.control].failure = c.failure;
        fake->calls.clear();
        const int pausesBefore = pause.Count();
        EXPECT_EQ(IsScannerChip(unit), c.scanner);
        const int questions = c.pauses + 1;
        EXPECT_EQ(fake->CountCalls(10, kGet, true), c.resets);
        EXPECT_EQ(fake->CountCalls(10, kSet, true), questions + c.resets);
        EXPECT_EQ(pause.Count() - pausesBefore, c.pauses);
        // The chip is left with the command on success, at rest otherwise.
        EXPECT_EQ(fake->controls[10].bytes, c.scanner ? QByteArray("\xD0\0\0\0\x08\0\0\0", 8)
                                                      : QByteArray("\xFF\0\0\0\0\0\0\0", 8));
    }
}

TEST_F(ExtensionUnitTest, CommandSentAsTheControlsLength) {
    fake->MakeScanner();
    // The command control reports 4 bytes instead of 8.
    fake->controls[10].length = 4;
    ASSERT_EQ(unit.Open(fake->Unknown()), S_OK);
    EXPECT_TRUE(IsScannerChip(unit));
    // Only the first 4 command bytes are sent, and the chip is still identified.
    EXPECT_EQ(fake->controls[10].bytes, QByteArray("\xD0\0\0\0", 4));
}

} // namespace
