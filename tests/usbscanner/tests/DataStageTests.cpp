// The data stage of a control OUT request: a pipe stands in for ep0. What
// the pipe holds is what the host's data stage brought; a closed write end
// shows as the hang-up that gadgetfs reports when the host has already sent
// its next request.

#include "GadgetDevice.h"
#include "TestPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct DataStageCase {
    const char* name;
    std::size_t wLength;
    std::vector<std::uint8_t> sent; // what the host's data stage brought
    bool nextRequestCame;           // the host's next setup arrived meanwhile
    DataStage expected;
};

class DataStageTest : public ::testing::TestWithParam<DataStageCase> {};

TEST_P(DataStageTest, OnlyTheRequestsOwnDataOfItsLengthCounts) {
    InstallInterruptSignal();
    const DataStageCase& c = GetParam();
    TestPipe ep0;
    ASSERT_EQ(::write(ep0.write, c.sent.data(), c.sent.size()),
              static_cast<ssize_t>(c.sent.size()));
    if (c.nextRequestCame) {
        ep0.CloseWrite();
    }
    const DataStageRead r = ReadDataStage(ep0.read, c.wLength, std::chrono::milliseconds(2000));
    EXPECT_EQ(r.stage, c.expected) << DataStageName(r.stage);
    EXPECT_TRUE(r.completed);
    if (c.expected == DataStage::Taken) {
        EXPECT_EQ(r.data, c.sent);
    } else if (c.expected == DataStage::Replaced) {
        EXPECT_TRUE(r.data.empty()); // never handed on as a value
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataStageTest,
    ::testing::Values(
        // pan_tilt: pan 145, tilt 100 as 32-bit little-endian
        DataStageCase{"OwnData", 8, {0x91, 0, 0, 0, 0x64, 0, 0, 0}, false, DataStage::Taken},
        DataStageCase{"OneByteControl", 1, {0x01}, false, DataStage::Taken},
        // the zoom's two bytes read for an 8-byte pan_tilt
        DataStageCase{"ShorterThanWLength", 8, {0x6e, 0x00}, false, DataStage::WrongLength},
        DataStageCase{"LongerThanWLength", 2, {1, 2, 3, 4}, false, DataStage::WrongLength},
        // the right length, but the next setup had come: it may be that one's
        DataStageCase{"NextRequestBehind", 8, {0x91, 0, 0, 0, 0x64, 0, 0, 0}, true,
                      DataStage::Replaced},
        DataStageCase{"ShortAndNextRequestBehind", 8, {0x6e, 0x00}, true,
                      DataStage::Replaced}),
    [](const ::testing::TestParamInfo<DataStageCase>& info) { return info.param.name; });

// A data stage that never comes must not hold the control endpoint for good:
// the read gives up after its limit and says the stage is still open.
TEST(DataStage, MissingDataEndsAtTheLimit) {
    InstallInterruptSignal();
    TestPipe ep0;
    const auto start = std::chrono::steady_clock::now();
    const DataStageRead r = ReadDataStage(ep0.read, 8, std::chrono::milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.stage, DataStage::Lost);
    EXPECT_EQ(r.error, EINTR);
    EXPECT_FALSE(r.completed);
    EXPECT_TRUE(r.data.empty());
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(5));
}

// Data that comes after the setup event, within the limit, is taken.
TEST(DataStage, DataArrivingLateWithinTheLimitIsTaken) {
    InstallInterruptSignal();
    TestPipe ep0;
    const std::vector<std::uint8_t> sent = {0x46, 0x00};
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!::write(ep0.write, sent.data(), sent.size());
    });
    const DataStageRead r = ReadDataStage(ep0.read, 2, std::chrono::milliseconds(3000));
    host.join();
    EXPECT_EQ(r.stage, DataStage::Taken);
    EXPECT_EQ(r.data, sent);
}

} // namespace
