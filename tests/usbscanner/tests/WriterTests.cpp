// A blocking write that another thread abandons: the pipe stands in for an
// endpoint the host has stopped reading.

#include "GadgetDevice.h"
#include "TestPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <unistd.h>
#include <vector>

namespace {

// More than a pipe holds: the write blocks until someone reads or it is abandoned.
const std::vector<std::uint8_t> kBig(1 << 20, 0x5A);

TEST(UsbScannerWriter, AWriteOfAnOldTokenIsAbandonedWhileItWaits) {
    InstallInterruptSignal();
    InterruptibleWriter writer;
    TestPipe pipe;
    writer.Allow(1);
    auto blocked = std::async(std::launch::async, [&] {
        return writer.Write(pipe.write, kBig.data(), kBig.size(), 1);
    });
    // Nobody reads: the write is stuck.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    writer.Allow(2);
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), -ECANCELED);
    // A write of the old token after the change does not even start.
    EXPECT_EQ(writer.Write(pipe.write, kBig.data(), 1, 1), -ECANCELED);
    // The allowed one goes through (into a pipe with room: the abandoned
    // write left this one full).
    TestPipe empty;
    EXPECT_EQ(writer.Write(empty.write, kBig.data(), 1, 2), 1);
}

TEST(UsbScannerWriter, AllowForEndsAWaitingWriteAtItsLimit) {
    InstallInterruptSignal();
    InterruptibleWriter writer;
    TestPipe pipe;
    writer.AllowFor(7, std::chrono::milliseconds(150));
    const auto start = std::chrono::steady_clock::now();
    auto blocked = std::async(std::launch::async, [&] {
        return writer.Write(pipe.write, kBig.data(), kBig.size(), 7);
    });
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(blocked.get(), -ECANCELED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST(UsbScannerWriter, AWriteThatFinishesInTimeIsWhole) {
    InstallInterruptSignal();
    InterruptibleWriter writer;
    TestPipe pipe;
    writer.AllowFor(3, std::chrono::seconds(5));
    auto reader = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> got(kBig.size());
        std::size_t done = 0;
        while (done < got.size()) {
            const ssize_t n = ::read(pipe.read, got.data() + done, got.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return got;
    });
    EXPECT_EQ(writer.Write(pipe.write, kBig.data(), kBig.size(), 3),
              static_cast<ssize_t>(kBig.size()));
    EXPECT_EQ(reader.get(), kBig);
}

} // namespace
