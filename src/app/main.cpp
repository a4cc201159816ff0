#include "app/CQuilletApp.h"
#include "app/CommandLine.h"
#include "platform/devices/v4l2/V4l2Backend.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProfiles.h"

#include <QApplication>
#include <QKeyEvent>
#include <QFileInfo>

#include <cstdio>

namespace {

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Ctrl+N moves the virtual scanner's film on to the next frame, as one
// would push the strip along in a real holder.
class VirtualFilmKey : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            if (key->key() == Qt::Key_N && key->modifiers() == Qt::ControlModifier) {
                if (!key->isAutoRepeat())
                    VirtualScanner::AdvanceFilmOfAll();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// CurrentUILanguage already holds the user's default language: it is set
// during static initialisation, before main() runs.
int main(int argc, char** argv) {
    // The options are read before Qt starts: help, version and mistakes need
    // no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = ParseCommandLine(arguments);
    const QString program = QFileInfo(QString::fromLocal8Bit(argc > 0 ? argv[0] : "quillet"))
                                .fileName();
    switch (line.action) {
    case CommandLine::Action::Help:
        Print(stdout, HelpText(program));
        return 0;
    case CommandLine::Action::Version:
        Print(stdout, VersionText());
        return 0;
    case CommandLine::Action::Error:
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, line.error));
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    QApplication application(argc, argv);
    theApp.SetUseVirtualScanner(line.virtualScannerProfile.has_value());
    // Plugged before the window opens, so that start-up finds it. Without
    // the flag only real devices are used; their hot-plug monitor starts
    // before the window's first look for a scanner.
    std::unique_ptr<V4l2Backend> realDevices;
    VirtualFilmKey filmKey;
    if (line.virtualScannerProfile) {
        VirtualScanner::Plug(*VirtualScannerProfileConfig(*line.virtualScannerProfile));
        application.installEventFilter(&filmKey);
    } else
        realDevices = V4l2Backend::InstallSystem();
    theApp.InitInstance();
    return 0;
}
