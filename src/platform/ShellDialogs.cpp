#include "platform/ShellDialogs.h"

#include "platform/Logging.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace {

// QFileDialog saves its history, view mode and last folder to the shared
// QtProject.conf in its destructor, native dialog or not, and nothing in its
// interface turns that off. The program writes nothing, so the file is put
// back as it was once the dialog is gone: its bytes when it existed, else it
// and the directories made for it are removed. Taking the file's name from
// QSettings itself follows wherever Qt would write it.
class QtProjectSettingsKeeper {
public:
    QtProjectSettingsKeeper()
        : path_(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()) {
        existed_ = QFileInfo::exists(path_);
        QFile file(path_);
        if (existed_ && file.open(QIODevice::ReadOnly))
            contents_ = file.readAll();
        // The directories that do not exist yet, deepest first.
        for (QString dir = QFileInfo(path_).absolutePath(); !QFileInfo::exists(dir);) {
            missingDirectories_ << dir;
            const QString parent = QFileInfo(dir).absolutePath();
            if (parent == dir)
                break;
            dir = parent;
        }
    }
    QtProjectSettingsKeeper(const QtProjectSettingsKeeper&) = delete;
    QtProjectSettingsKeeper& operator=(const QtProjectSettingsKeeper&) = delete;

    ~QtProjectSettingsKeeper() {
        // A file that was there but could not be read is not touched.
        if (path_.isEmpty() || (existed_ && !contents_))
            return;
        if (contents_) {
            QSaveFile file(path_);
            if (file.open(QIODevice::WriteOnly) && file.write(*contents_) == contents_->size())
                file.commit();
        } else {
            QFile::remove(path_);
        }
        // rmdir removes only empty directories: anything another program put
        // there meanwhile stays.
        for (const QString& dir : std::as_const(missingDirectories_))
            QDir().rmdir(dir);
        qCDebug(lcWindow) << "folder picker closed;" << path_ << "put back as it was";
    }

private:
    QString path_;
    bool existed_ = false;
    std::optional<QByteArray> contents_;
    QStringList missingDirectories_;
};

} // namespace

std::optional<QString> ShellDialogs::BrowseForFolder(QWidget* owner, const QString& startFolder) {
    QString folder;
    {
        const QtProjectSettingsKeeper keeper;
        folder = QFileDialog::getExistingDirectory(owner, QString(), startFolder);
    }
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

bool ShellDialogs::OpenFolder(const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void ShellDialogs::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                               MessageIcon icon) {
    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

namespace {
ShellDialogs* installedDialogs = nullptr;
}

ShellDialogs& CurrentShellDialogs() {
    static ShellDialogs real;
    return installedDialogs ? *installedDialogs : real;
}

void SetShellDialogs(ShellDialogs* dialogs) {
    installedDialogs = dialogs;
}
