// usbscanner-discovery: runs the program's own scanner discovery on the
// system's video devices once and says what it found and how long it took.
// Used beside the emulated scanner in the virtual machine.

#include "capture/DeviceDiscovery.h"
#include "platform/com.h"
#include "platform/devices/v4l2/V4l2Backend.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CoInitialize(nullptr);
    const auto backend = V4l2Backend::InstallSystem();
    QElapsedTimer timer;
    timer.start();
    QString path;
    ComPtr<IBaseFilter> filter;
    const bool found = FindScannerDevice(QString(), &path, &filter);
    const qint64 ms = timer.elapsed();
    if (found)
        std::printf("found %s in %lld ms\n", path.toLocal8Bit().constData(),
                    static_cast<long long>(ms));
    else
        std::printf("no scanner (%lld ms)\n", static_cast<long long>(ms));
    filter = nullptr;
    CoUninitialize();
    return found ? 0 : 1;
}
