/*
 * Keeps the list of plugged virtual scanners behind a mutex, announces arrivals and removals on
 * the UI thread, and lists each scanner as a video input whose filter is built only while the
 * device is still plugged. Plug and Unplug change the list under the lock and broadcast after
 * releasing it.
 */
#include "platform/devices/virtual/VirtualBackend.h"

#include "platform/DeviceNotifier.h"
#include "platform/Logging.h"
#include "platform/devices/virtual/VirtualScannerDevice.h"
#include "platform/devices/virtual/VirtualScannerFilter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace {

// Device notifications go out on the UI thread.
void BroadcastOnUiThread(std::uint32_t event, const QString& path) {
    // The path is captured by value, so a queued call still has it after the caller returns.
    auto send = [event, path] {
        DeviceBroadcast data;
        data.name = path;
        SystemDeviceNotifier().Broadcast(event, data);
    };
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, or when already on its thread, the broadcast runs at once;
    // otherwise it is queued to the application's thread.
    if (!app || QThread::currentThread() == app->thread())
        send();
    else
        QMetaObject::invokeMethod(app, send, Qt::QueuedConnection);
}

} // namespace

VirtualBackend& VirtualBackend::Instance() {
    // The static initializer runs once even with concurrent callers, so registration happens once;
    // the backend is never deleted, so the registered pointer stays valid.
    static VirtualBackend* backend = [] {
        auto* b = new VirtualBackend; // lives for the whole run
        RegisterDeviceBackend(b);
        return b;
    }();
    return *backend;
}

void VirtualBackend::Plug(const std::shared_ptr<VirtualScannerDevice>& device) {
    {
        std::lock_guard lock(mutex_);
        devices_.push_back(device);
    }
    qCDebug(lcDevices) << "virtual scanner plugged:" << device->Config().devicePath
                       << device->Config().friendlyName;
    BroadcastOnUiThread(DBT_DEVICEARRIVAL, device->Config().devicePath);
}

bool VirtualBackend::Unplug(const std::shared_ptr<VirtualScannerDevice>& device) {
    {
        std::lock_guard lock(mutex_);
        const auto before = devices_.size();
        // Removes every entry for this device; an unchanged size means it was not plugged, and
        // nothing is broadcast.
        devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
        if (devices_.size() == before)
            return false;
    }
    // Called after the lock is released, like the broadcast that follows.
    device->Unplug();
    qCDebug(lcDevices) << "virtual scanner unplugged:" << device->Config().devicePath;
    BroadcastOnUiThread(DBT_DEVICEREMOVECOMPLETE, device->Config().devicePath);
    return true;
}

std::vector<std::shared_ptr<VirtualScannerDevice>> VirtualBackend::Devices() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers iterate without the lock while devices plug or unplug.
    return devices_;
}

void VirtualBackend::AppendVideoInputDevices(std::vector<ComPtr<IMoniker>>& out) {
    for (const auto& device : Devices()) {
        // The moniker holds only a weak reference and does not keep a removed device alive;
        // binding fails with DeviceNotConnected once the device is gone or unplugged.
        std::weak_ptr<VirtualScannerDevice> weak = device;
        out.push_back(MakeDeviceMoniker(device->Config().devicePath, device->Config().friendlyName,
                                        [weak](ComPtr<IBaseFilter>* filter) -> HRESULT {
                                            auto d = weak.lock();
                                            if (!d || !d->Plugged())
                                                return DeviceNotConnected();
                                            *filter = MakeCom<VirtualScannerFilter>(d);
                                            return S_OK;
                                        }));
    }
}
