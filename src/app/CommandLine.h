#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The program's own options, read before Qt starts so that --help,
// --version and mistakes need no display.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // --virtual-scanner[=PROFILE]: the profile to plug in ("default" without one).
    std::optional<QString> virtualScannerProfile;
    QString error; // for Action::Error
};

// `arguments` without the program name. Qt's own GUI options (-platform,
// -style, ...) are left for QApplication.
CommandLine ParseCommandLine(const QStringList& arguments);

QString HelpText(const QString& programName);
QString VersionText();
