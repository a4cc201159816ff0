/*
 * Tests how the default save folder is chosen. DefaultSaveFolder takes a KnownFolders value
 * holding an optional pictures folder and the program's directory, and appends "/Marlune/" to the
 * pictures folder. When that folder is absent or empty, it appends it to the program's directory
 * instead. ModuleDirectoryOf cuts a path just after its last separator. The last test builds
 * KnownFolders from the environment, setting HOME and XDG_CONFIG_HOME per case.
 */
#include "mainwindow/SaveFolder.h"

#include "platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

namespace {

TEST(SaveFolder, DefaultFolderFromPicturesElseTheProgramDirectory) {
    struct Case {
        std::optional<QString> pictures;
        QString moduleDirectory;
        QString expected;
    } cases[] = {
        {QStringLiteral("/home/u/Pictures"), QStringLiteral("/opt/q/"),
         QStringLiteral("/home/u/Pictures/Marlune/")},
        {std::nullopt, QStringLiteral("/opt/q/"), QStringLiteral("/opt/q//Marlune/")},
        {QString(), QStringLiteral("/opt/q/"), QStringLiteral("/opt/q//Marlune/")},
        {std::nullopt, QString(), QStringLiteral("/Marlune/")},
    };
    // The directory is joined with "/Marlune/" without trimming it. So "/opt/q/" becomes
    // "/opt/q//Marlune/", and an empty directory gives "/Marlune/".
    for (const Case& c : cases)
        EXPECT_EQ(DefaultSaveFolder(KnownFolders{c.pictures, c.moduleDirectory}), c.expected)
            << c.expected.toStdString();
}

TEST(SaveFolder, ModuleDirectoryKeepsItsTrailingSeparator) {
    struct Case {
        const char* file;
        const char* directory;
    } cases[] = {
        {"/usr/bin/quillet", "/usr/bin/"},
        {"/quillet", "/"},
        {"quillet", ""},
        {"", ""},
    };
    // A name with no separator, or an empty path, yields an empty directory.
    for (const Case& c : cases)
        EXPECT_EQ(ModuleDirectoryOf(QString::fromUtf8(c.file)), QString::fromUtf8(c.directory))
            << c.file;
    // applicationDirPath carries no trailing separator, so one is added before comparing.
    EXPECT_EQ(GetModuleDirectory(), QCoreApplication::applicationDirPath() + QLatin1Char('/'));
}

// A fresh account or a minimal desktop has no Pictures folder yet: the
// default still names it (saving creates it), and the program's directory
// stands in only when there is no home to name one in.
TEST(SaveFolder, DefaultFromThisSystemNamesPicturesEvenWhenItDoesNotExist) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString module = GetModuleDirectory();
    struct Case {
        const char* name;
        std::optional<QString> home; // nullopt: HOME unset
        const char* userDirs;        // contents of user-dirs.dirs, or nullptr for none
        QString expected;
    };
    // The program's directory already ends in '/', so these expectations hold a doubled separator.
    const Case cases[] = {
        {"home without Pictures", home.path(), nullptr, home.path() + "/Pictures/Marlune/"},
        {"pictures folder named by the desktop, not created", home.path(),
         "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home.path() + "/Bilder/Marlune/"},
        {"empty HOME", QString(), nullptr, module + "/Marlune/"},
        {"no HOME", std::nullopt, nullptr, module + "/Marlune/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        // The config directory sits inside the temporary home, so the account's own user-dirs.dirs
        // is never read.
        const QString config = home.filePath(QStringLiteral("config"));
        environment.Set("XDG_CONFIG_HOME", config.toStdString());
        // The same config directory serves every case, so a file left by an earlier case is
        // removed first.
        QFile::remove(config + "/user-dirs.dirs");
        if (c.userDirs) {
            ASSERT_TRUE(QDir().mkpath(config));
            QFile file(config + "/user-dirs.dirs");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.userDirs);
        }
        // The string outlives the call, keeping c_str valid while HOME is set.
        const std::string homeValue = c.home.value_or(QString()).toStdString();
        environment.SetOrUnset("HOME", c.home ? homeValue.c_str() : nullptr);

        EXPECT_EQ(DefaultSaveFolder(KnownFolders::FromSystem()).toStdString(),
                  c.expected.toStdString());
        // Naming the default must not create either folder.
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Pictures"))));
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Bilder"))));
    }
}

} // namespace
