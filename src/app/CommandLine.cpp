/*
 * Turns the program's arguments into one action before Qt starts. ParseCommandLine walks them in
 * order and stops at the first one that settles help, version or a mistake. It also records a
 * virtual scanner profile and steps over Qt's own GUI options, including the value after those
 * that take one, so QApplication can read them later. HelpText and VersionText build the texts
 * main prints, the help listing every virtual scanner profile.
 */
#include "app/CommandLine.h"

#include "platform/ProgramInfo.h"

#include "platform/devices/virtual/VirtualScannerProfiles.h"

#include <QLatin1String>

#include <algorithm>
#include <array>

namespace {

// Options QApplication takes itself: those followed by a value, and flags.
constexpr std::array kQtOptionsWithValue = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin",  "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-display", "-geometry",
    "-style",       "-stylesheet",         "-name",          "-title"};
constexpr std::array kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

// Each entry is compared exactly and case-sensitively; the size N lets one helper serve both
// lists, whose lengths differ.
template <std::size_t N> bool Contains(const std::array<const char*, N>& list, const QString& arg) {
    return std::any_of(list.begin(), list.end(),
                       [&arg](const char* option) { return arg == QLatin1String(option); });
}

// True only for the bare option, so that the caller skips the next argument as its value.
// "--style" becomes "-style" by dropping one dash, while "-style=fusion" matches nothing here and
// is left to IsQtFlagOrAssignment.
bool IsQtOptionWithValue(const QString& arg) {
    // Qt also accepts "--style" and "-style=fusion".
    QString name = arg.startsWith(QLatin1String("--")) ? arg.mid(1) : arg;
    return Contains(kQtOptionsWithValue, name);
}

bool IsQtFlagOrAssignment(const QString& arg) {
    QString name = arg.startsWith(QLatin1String("--")) ? arg.mid(1) : arg;
    if (Contains(kQtFlags, name))
        return true;
    // An assignment needs a name before the '=': "-style=fusion" gives "-style" and is accepted
    // whole, while an argument beginning with '=' (index 0) is not.
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    return equals > 0 && Contains(kQtOptionsWithValue, name.left(equals));
}

CommandLine Error(const QString& text) {
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = text;
    return line;
}

const QString kVirtualScanner = QStringLiteral("--virtual-scanner");

} // namespace

// Arguments are handled strictly in order, so the first one that decides wins: "--help --bogus"
// gives Help, but "--bogus --help" gives the unknown-option error. A later --virtual-scanner
// replaces an earlier profile.
CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h") ||
            arg == QLatin1String("-?")) {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == QLatin1String("--version") || arg == QLatin1String("-v")) {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (arg == kVirtualScanner) {
            line.virtualScannerProfile = QStringLiteral("default");
            continue;
        }
        if (arg.startsWith(kVirtualScanner + QLatin1Char('='))) {
            // The profile name starts one past the option's length: "--virtual-scanner=X" gives
            // "X".
            const QString profile = arg.mid(kVirtualScanner.size() + 1);
            if (!VirtualScannerProfileConfig(profile))
                return Error(QStringLiteral("unknown virtual scanner profile '%1'; the profiles "
                                            "are: %2")
                                 .arg(profile, VirtualScannerProfileNames()));
            line.virtualScannerProfile = profile;
            continue;
        }
        if (IsQtOptionWithValue(arg)) {
            // A value-taking option as the last argument has no value to skip, so it is reported
            // instead of being passed on; otherwise its value is consumed unseen.
            if (i + 1 >= arguments.size())
                return Error(QStringLiteral("option '%1' needs a value").arg(arg));
            ++i;
            continue;
        }
        if (IsQtFlagOrAssignment(arg))
            continue;
        // A dash-led argument that gets here is neither this program's nor Qt's. An empty argument
        // or any other word falls through to "unexpected", since no positional arguments are
        // taken.
        if (arg.startsWith(QLatin1Char('-')))
            return Error(QStringLiteral("unknown option '%1'; the options are: --help, "
                                        "--version, --virtual-scanner[=PROFILE] with the "
                                        "profiles %2")
                             .arg(arg, VirtualScannerProfileNames()));
        return Error(QStringLiteral("unexpected argument '%1'").arg(arg));
    }
    return line;
}

QString HelpText(const QString& programName) {
    QString text =
        QStringLiteral("Usage: %1 [options]\n"
                       "Quillet: live picture and stills from a USB film scanner.\n"
                       "\n"
                       "Options:\n"
                       "  -h, --help                  Show this help and exit.\n"
                       "  -v, --version               Show the version and exit.\n"
                       "  --virtual-scanner[=PROFILE] Plug in a built-in virtual scanner, for\n"
                       "                              trying Quillet without one.\n"
                       "\n"
                       "Virtual scanner profiles:\n")
            .arg(programName);
    // The negative field width left-aligns the name in 14 columns, so the descriptions line up.
    for (const VirtualScannerProfile& profile : VirtualScannerProfiles())
        text += QStringLiteral("  %1 %2\n")
                    .arg(QLatin1String(profile.name), -14)
                    .arg(QLatin1String(profile.description));
    text += QStringLiteral("\nQt's own options (-platform, -style, ...) are accepted too.\n");
    return text;
}

QString VersionText() {
    return QStringLiteral("%1 %2\n").arg(QLatin1String(kProgramName),
                                         QLatin1String(kProgramVersion));
}
