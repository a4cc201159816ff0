#include "app/CQuilletApp.h"

#include "platform/ProgramInfo.h"
#include "platform/com.h"
#include "text/UILanguage.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "mainwindow/CQuilletDlg.h"

#include <memory>

CQuilletApp theApp;

bool CQuilletApp::InitInstance() {
    // The framework's settings root; the program itself reads its one value
    // through ChooseUILanguage and writes nothing.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillet"));
    QCoreApplication::setApplicationName(QLatin1String(kProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(kProgramVersion));
    // Lets the desktop (Wayland in particular) match the window to its entry.
    QGuiApplication::setDesktopFileName(QLatin1String(kApplicationId));

    // Its result is not examined: start-up goes on in every case.
    CoInitialize(nullptr);

    ChooseUILanguage();

    // The dialog outlives the services' shut-down, as it did with COM.
    auto dialog = std::make_unique<CQuilletDlg>();
    dialog->exec(); // the program's only loop; its result does not matter

    CoUninitialize();

    dialog.reset();
    return false;
}
