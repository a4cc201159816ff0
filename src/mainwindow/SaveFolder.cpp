/*
 * Works out where stills are saved by default and which folder a file browser can be sent to.
 * KnownFolders::FromSystem gathers the pictures location and the program's directory,
 * DefaultSaveFolder chooses between them, and NearestExistingFolder climbs a path until it reaches
 * a directory that exists.
 */
#include "mainwindow/SaveFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

KnownFolders KnownFolders::FromSystem() {
    KnownFolders folders;
    // The location is named whether or not the folder exists yet: saving
    // creates it. Without a home Qt still answers "/Pictures" under the root
    // directory, which is nobody's pictures folder.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // An unset and an empty HOME both count as no home.
    const bool noHome = qEnvironmentVariableIsEmpty("HOME");
    if (!pictures.isEmpty() &&
        !(noHome && QDir::cleanPath(pictures) ==
                        QDir::cleanPath(QDir::rootPath() + QStringLiteral("Pictures"))))
        folders.pictures = pictures;
    folders.moduleDirectory = GetModuleDirectory();
    return folders;
}

QString GetModuleDirectory() {
    if (!QCoreApplication::instance())
        return QString();
    // Without an application object there is no file path to ask for, so the directory is empty.
    return ModuleDirectoryOf(QCoreApplication::applicationFilePath());
}

QString ModuleDirectoryOf(const QString& moduleFilePath) {
    // Only "/" is searched for, the separator Qt uses in its paths: "/opt/q/bin/app" gives
    // "/opt/q/bin/".
    const qsizetype slash = moduleFilePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return moduleFilePath.left(slash + 1);
}

QString DefaultSaveFolder(const KnownFolders& folders) {
    // The pictures folder wins when it is present and not empty; with an empty module directory as
    // well, the result is "/Marlune/".
    QString chosen = folders.moduleDirectory;
    if (folders.pictures && !folders.pictures->isEmpty())
        chosen = *folders.pictures;
    return chosen + QStringLiteral("/Marlune/");
}

QString NearestExistingFolder(const QString& folder) {
    // An empty folder is taken as the current directory, and the path is made absolute so that
    // climbing through its parents ends at the root.
    QString path = QDir::cleanPath(
        QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath());
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).absolutePath();
        // At the root a path is its own parent, so the loop stops there even when the root is not
        // a directory.
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}
