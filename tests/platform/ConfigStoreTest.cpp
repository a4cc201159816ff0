#include "platform/ConfigStore.h"

#include "platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace {

TEST(ParseConfigDword, AcceptsDecimalAndHexWithin32Bits) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"0", 0u},
        {"1031", 1031u},
        {"0x0407", 0x0407u},
        {"0XffFF", 0xFFFFu},
        {" 0x0407 ", 0x0407u},
        {"0123", 123u}, // decimal, not octal
        {"4294967295", 0xFFFFFFFFu},
        {"0x00000000FFFFFFFF", 0xFFFFFFFFu},
        {"4294967296", std::nullopt},
        {"0x100000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x1g", std::nullopt},
        {"12abc", std::nullopt},
        {"0x 12", std::nullopt},
        {"\xef\xbc\x91", std::nullopt}, // a full-width digit one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseConfigDword(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

// The roots come from QStandardPaths, so the environment is what the test sets.
TEST(DefaultConfigFiles, FollowsTheXdgBaseDirectoriesUserFirst) {
    struct Case {
        const char* xdgConfigHome; // nullptr: unset
        const char* xdgConfigDirs;
        const char* userFile;
        QStringList systemFiles;
    };
    const Case cases[] = {
        {nullptr,
         nullptr,
         "/home/u/.config/Quillet/Quillet.conf",
         {"/etc/xdg/Quillet/Quillet.conf"}},
        {"", "", "/home/u/.config/Quillet/Quillet.conf", {"/etc/xdg/Quillet/Quillet.conf"}},
        {"/cfg", "", "/cfg/Quillet/Quillet.conf", {"/etc/xdg/Quillet/Quillet.conf"}},
        {"/cfg/",
         "/a:/b/",
         "/cfg/Quillet/Quillet.conf",
         {"/a/Quillet/Quillet.conf", "/b/Quillet/Quillet.conf"}},
        // Relative directories do not count.
        {"cfg", "rel:/a::", "/home/u/.config/Quillet/Quillet.conf", {"/a/Quillet/Quillet.conf"}},
        {"", "rel", "/home/u/.config/Quillet/Quillet.conf", {"/etc/xdg/Quillet/Quillet.conf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)") << " | "
                                        << (c.xdgConfigDirs ? c.xdgConfigDirs : "(unset)"));
        ScopedEnvironment environment;
        environment.Set("HOME", "/home/u");
        environment.SetOrUnset("XDG_CONFIG_HOME", c.xdgConfigHome);
        environment.SetOrUnset("XDG_CONFIG_DIRS", c.xdgConfigDirs);
        const ConfigFiles files = DefaultConfigFiles();
        EXPECT_EQ(files.userFile, c.userFile);
        EXPECT_EQ(files.systemFiles, c.systemFiles);
    }
}

// Found by fuzzing: a file with a damaged line was passed over the first
// time it was read and taken the second time (Qt reports the format error
// to the first reader only), so the answer depended on what had read the
// file before. Now every reading gives the value, in the user's file as in
// a system file.
TEST(ReadConfigDword, DamagedLineElsewhereGivesTheSameAnswerEveryTime) {
    QTemporaryDir dir;
    const QString damaged = dir.filePath("damaged.conf");
    const QString other = dir.filePath("other.conf");
    for (const auto& [path, text] :
         {std::pair{damaged, QByteArray("[Config]\nUILanguage=0x0407\n[Other\n")},
          std::pair{other, QByteArray("[Config]\nUILanguage=1036\n")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    for (int reading = 0; reading < 3; ++reading) {
        SCOPED_TRACE(reading);
        EXPECT_EQ(ReadConfigDword(ConfigFiles{damaged, {other}}, QStringLiteral("Config/UILanguage")),
                  std::optional<std::uint32_t>(0x0407));
        EXPECT_EQ(ReadConfigDword(ConfigFiles{dir.filePath("none.conf"), {damaged}},
                                  QStringLiteral("Config/UILanguage")),
                  std::optional<std::uint32_t>(0x0407));
    }
}

} // namespace
