/*
 * Checks StringBlockStore, which lays out each language's strings as blocks of sixteen entries,
 * each entry a length count followed by that many UTF-16 units, and the program's own tables built
 * with it. Block n holds ids (n - 1) * 16 to n * 16 - 1, and Find returns a block's data for that
 * exact language or nullptr. Building a store throws std::invalid_argument when an id lies outside
 * the listed blocks or appears twice. The program-table tests pin which blocks each language
 * stores, that unused ids stay empty, and that the save texts keep their numbered placeholders.
 */
#include "resources/StringTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The 16 entries of a block as strings ("" for an empty entry).
std::vector<std::u16string> Entries(const char16_t* block) {
    std::vector<std::u16string> entries;
    for (int i = 0; i < kStringsPerBlock; ++i) {
        // Each entry is its count followed by that many units, so the next entry starts count + 1
        // further on; {0, 2, 'a', 'b'} gives "" and then "ab".
        entries.emplace_back(block + 1, block[0]);
        block += block[0] + 1;
    }
    return entries;
}

TEST(StringBlockStore, LaysOutBlocksOfSixteenCountPrefixedEntries) {
    static constexpr std::uint16_t blocks[] = {1, 3};
    static constexpr StoredString strings[] = {{1, u"ab"}, {3, u"c"}, {47, u"last"}};
    static constexpr LanguageStrings languages[] = {{0x0007, blocks, strings}};
    const StringBlockStore store(languages);

    const char16_t* first = store.Find(0x0007, 1);
    ASSERT_NE(first, nullptr);
    std::vector<char16_t> expected = {0, 2, u'a', u'b', 0, 1, u'c'};
    // Twelve zero counts follow for the empty ids 4 to 15, giving sixteen entries in all.
    expected.resize(expected.size() + 12, 0);
    EXPECT_EQ(std::vector<char16_t>(first, first + expected.size()), expected);

    // Id 47 is the last entry of block 47 / 16 + 1 = 3.
    const char16_t* third = store.Find(0x0007, 3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Entries(third).back(), u"last");
    // Entry 0 of block 3 is id 32, which has no string.
    EXPECT_EQ(Entries(third).front(), u"");

    // Block 2 was not listed, so it is absent even though the language is stored.
    EXPECT_EQ(store.Find(0x0007, 2), nullptr);
    EXPECT_EQ(store.Find(0x0407, 1), nullptr); // exact language only
    EXPECT_EQ(store.Languages(), std::vector<std::uint16_t>{0x0007});
}

TEST(StringBlockStore, RejectsTextsThatTheBlocksCannotHold) {
    static constexpr std::uint16_t blocks[] = {1};
    // Id 16 falls in block 2, but only block 1 is listed.
    static constexpr StoredString outside[] = {{16, u"x"}};
    static constexpr StoredString twice[] = {{2, u"x"}, {2, u"y"}};
    static constexpr LanguageStrings outsideLanguages[] = {{0x0009, blocks, outside}};
    static constexpr LanguageStrings twiceLanguages[] = {{0x0009, blocks, twice}};
    EXPECT_THROW(StringBlockStore{outsideLanguages}, std::invalid_argument);
    EXPECT_THROW(StringBlockStore{twiceLanguages}, std::invalid_argument);
}

TEST(ProgramStringTables, StoresTheBlocksOfEachLanguage) {
    struct Case {
        std::uint16_t language;
        bool hasBlock11;
    };
    // In the order in which the program tables list them; every language stores blocks 9, 10 and
    // 12, only some store 11, and none store 8 or 13.
    const Case cases[] = {{0x0409, true},  {0x0004, true},  {0x0007, true},  {0x000A, false},
                          {0x000C, false}, {0x0010, false}, {0x0011, false}, {0x0019, false}};
    const StringBlockStore& store = ProgramStringTables();
    std::vector<std::uint16_t> languages;
    for (const Case& c : cases) {
        languages.push_back(c.language);
        EXPECT_NE(store.Find(c.language, 9), nullptr) << std::hex << c.language;
        EXPECT_NE(store.Find(c.language, 10), nullptr) << std::hex << c.language;
        EXPECT_EQ(store.Find(c.language, 11) != nullptr, c.hasBlock11) << std::hex << c.language;
        EXPECT_EQ(store.Find(c.language, 8), nullptr) << std::hex << c.language;
        EXPECT_NE(store.Find(c.language, 12), nullptr) << std::hex << c.language;
        EXPECT_EQ(store.Find(c.language, 13), nullptr) << std::hex << c.language;
    }
    EXPECT_EQ(store.Languages(), languages);
    // Each call returns the same object.
    EXPECT_EQ(&ProgramStringTables(), &store);
}

TEST(ProgramStringTables, LeavesIdsOutside131To161And176To177Empty) {
    const StringBlockStore& store = ProgramStringTables();
    std::size_t longest = 0;
    for (std::uint16_t language : store.Languages()) {
        for (std::uint16_t blockNumber : {9, 10, 11, 12}) {
            const char16_t* block = store.Find(language, blockNumber);
            if (block == nullptr) {
                continue;
            }
            const std::vector<std::u16string> entries = Entries(block);
            for (int i = 0; i < kStringsPerBlock; ++i) {
                // Block 9, entry 3 gives (9 - 1) * 16 + 3 = 131, the first used id; block 12,
                // entries 0 and 1 give 176 and 177.
                const int id = (blockNumber - 1) * kStringsPerBlock + i;
                const bool used = (id >= 131 && id <= 161) || id == 176 || id == 177;
                if (!used) {
                    EXPECT_TRUE(entries[i].empty())
                        << std::hex << language << std::dec << " " << id;
                }
                // Measured over every entry, used or not.
                longest = std::max(longest, entries[i].size());
            }
        }
    }
    // Well inside the 259 characters a caller's buffer takes.
    EXPECT_LT(longest, 200u);
}

// The texts of saving are filled in with their arguments: a translation that
// lost a placeholder would drop the count, the folder or the reason.
TEST(ProgramStringTables, SaveTextsCarryEveryPlaceholderInEveryLanguage) {
    const StringBlockStore& store = ProgramStringTables();
    struct Case {
        int id;
        int placeholders;
    };
    const Case cases[] = {{176, 2}, {177, 4}};
    for (std::uint16_t language : store.Languages()) {
        const char16_t* block = store.Find(language, 12);
        ASSERT_NE(block, nullptr) << std::hex << language;
        const std::vector<std::u16string> entries = Entries(block);
        for (const Case& c : cases) {
            // 176 % 16 = 0 and 177 % 16 = 1: both are entries of block 12.
            const std::u16string& text = entries[c.id % kStringsPerBlock];
            for (int n = 1; n <= c.placeholders; ++n) {
                // Builds "%1" to "%n"; this holds only while n stays at 9 or below.
                const std::u16string placeholder = u"%" + std::u16string(1, char16_t(u'0' + n));
                EXPECT_NE(text.find(placeholder), std::u16string::npos)
                    << std::hex << language << std::dec << " " << c.id << " %" << n;
            }
        }
    }
}

} // namespace
