/*
 * Checks that ParseMemAvailable turns /proc/meminfo text into a byte count, using hand-written
 * cases, and that AvailableMemoryBytes gives a reading on the running machine.
 */
#include "platform/SystemMemory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The start of a /proc/meminfo as Linux 6.1 writes it.
const std::string kMeminfo = "MemTotal:       24683612 kB\n"
                             "MemFree:        20123456 kB\n"
                             "MemAvailable:   23867440 kB\n"
                             "Buffers:          123456 kB\n";

// A value in kB comes back multiplied by 1024, e.g. 2 kB gives 2048. A missing line, the key as
// part of a longer name, an empty number, another unit or an overflowing product gives nullopt.
// 18446744073709551615 is the uint64 maximum, so multiplying it by 1024 cannot fit.
TEST(SystemMemory, MemAvailableIsReadInBytes) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"the kernel's text", kMeminfo, 23867440ull * 1024},
        {"the last line, without a newline", "MemFree: 1 kB\nMemAvailable: 2 kB", 2048},
        {"zero", "MemAvailable:          0 kB\n", 0},
        {"a kernel before 3.14 has none", "MemTotal: 1000 kB\nMemFree: 500 kB\n", std::nullopt},
        {"the key inside another line", "XMemAvailable: 5 kB\n", std::nullopt},
        {"no number", "MemAvailable:   kB\n", std::nullopt},
        {"another unit", "MemAvailable: 5 MB\n", std::nullopt},
        {"too large for bytes", "MemAvailable: 18446744073709551615 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trace names the failing case, because every case runs inside one test.
        EXPECT_EQ(ParseMemAvailable(c.text), c.bytes);
    }
}

TEST(SystemMemory, ThisSystemSaysHowMuchIsAvailable) {
    // Every kernel this program runs on has MemAvailable.
    const std::optional<std::uint64_t> available = AvailableMemoryBytes();
    ASSERT_TRUE(available.has_value());
    // Zero would pass the parser but fails here, since a running system must report some available
    // memory.
    EXPECT_GT(*available, 0u);
}

} // namespace
