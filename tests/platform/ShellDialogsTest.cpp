#include "platform/ShellDialogs.h"

#include "platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace {

// Every file and directory under `root` with the bytes of each file.
std::map<std::string, std::string> Snapshot(const QString& root) {
    std::map<std::string, std::string> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries[path.toStdString()] = it.fileInfo().isDir()        ? "<dir>"
                                      : file.open(QFile::ReadOnly) ? file.readAll().toStdString()
                                                                   : "<unreadable>";
    }
    return entries;
}

// Waits, from inside the picker's own loop, for the picker to show and then
// hands it to `close`. A picker that never shows fails the test; whatever
// modal window is up by then is closed so that the test does not hang.
class PickerCloser {
public:
    explicit PickerCloser(std::function<void(QFileDialog&)> close) : close_(std::move(close)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    bool Found() const { return found_; }

private:
    void Poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                timer_.stop();
                found_ = true;
                close_(*dialog);
                return;
            }
        }
        if (deadline_.hasExpired()) {
            timer_.stop();
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    }

    std::function<void(QFileDialog&)> close_;
    QDeadlineTimer deadline_{10000};
    QTimer timer_;
    bool found_ = false;
};

// The folder picker, with Qt's own dialog in place of the desktop's, leaves
// the user's configuration exactly as it found it, whether the user picks a
// folder or cancels, and whether Qt's shared settings file existed or not.
TEST(FolderPicker, LeavesNoFileBehind) {
    struct Case {
        const char* name;
        std::optional<QByteArray> existing; // QtProject.conf before the picker opens
        bool accept;
    };
    const Case cases[] = {
        {"no settings file, cancelled", std::nullopt, false},
        {"no settings file, folder picked", std::nullopt, true},
        {"settings file kept byte for byte, cancelled",
         QByteArray("[FileDialog]\nlastVisited=file:///elsewhere\nviewMode=Detail\n"), false},
        {"settings file kept byte for byte, folder picked",
         QByteArray("[FileDialog]\nlastVisited=file:///elsewhere\nviewMode=Detail\n"), true},
    };
    // Qt remembers the user's settings root from its first use, so it is
    // pointed at the temporary home as well as the environment.
    const QString realRoot =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString config = home.filePath(QStringLiteral(".config"));
        const QString start = home.filePath(QStringLiteral("Pictures"));
        ASSERT_TRUE(QDir().mkpath(start));
        if (c.existing) {
            ASSERT_TRUE(QDir().mkpath(config));
            QFile file(config + QStringLiteral("/QtProject.conf"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.existing);
        }
        ScopedEnvironment environment;
        environment.Set("HOME", home.path().toStdString());
        environment.Set("XDG_CONFIG_HOME", config.toStdString());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
        ASSERT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(),
                  config + QStringLiteral("/QtProject.conf"));
        const auto before = Snapshot(home.path());

        PickerCloser closer([&](QFileDialog& dialog) {
            if (c.accept) {
                // OK with nothing selected picks the folder the picker shows.
                static_cast<QDialog&>(dialog).accept();
            } else {
                dialog.reject();
            }
        });
        ShellDialogs real;
        const std::optional<QString> picked = real.BrowseForFolder(nullptr, start);

        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, realRoot);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, realRoot);
        EXPECT_TRUE(closer.Found()) << "the picker never showed";
        if (c.accept)
            EXPECT_EQ(picked, start);
        else
            EXPECT_EQ(picked, std::nullopt);
        EXPECT_EQ(Snapshot(home.path()), before);
    }
}

} // namespace
