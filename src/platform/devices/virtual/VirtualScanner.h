#pragma once

#include "platform/devices/virtual/VirtualScannerConfig.h"

#include <QByteArray>
#include <QString>

#include <memory>

// An in-process film scanner that the device list shows like a plugged-in
// one. It draws a film frame with a scene, applies its picture properties to
// it, streams MJPEG on its capture pin and answers every trigger with one
// complete JPEG file of the still format on its still pin. Tests configure
// every fault through VirtualScannerConfig and watch it through
// VirtualScannerProbe.

class VirtualScannerDevice;

// A handle to one plugged scanner. The handle does not own the plug: the
// scanner stays in the device list until Unplug or UnplugAll. Arrival and
// removal are broadcast through SystemDeviceNotifier() on the UI thread (at
// once when called there, queued otherwise).
class VirtualScanner {
public:
    // Plugs in a new scanner (listed after those already plugged) and
    // broadcasts its arrival. `quillet --virtual-scanner[=PROFILE]` plugs one
    // of VirtualScannerProfiles() this way for the whole run.
    static std::shared_ptr<VirtualScanner> Plug(VirtualScannerConfig config = {});
    // Unplugs every virtual scanner (tests' tear-down).
    static void UnplugAll();
    // Moves the next frame of the roll into every plugged scanner's holder
    // (a still does so by itself).
    static void AdvanceFilmOfAll();

    ~VirtualScanner();

    // Removes it from the device list, ends its streams and broadcasts the
    // removal. Filters still held answer ERROR_DEVICE_NOT_CONNECTED from
    // then on. Safe at any moment and more than once.
    void Unplug();
    bool IsPlugged() const;

    QString DevicePath() const;

    // Changing faults while plugged.
    void SetBusy(bool busy);
    void SetIdentityAnswer(const QByteArray& answer);

private:
    friend class VirtualScannerProbe;

    explicit VirtualScanner(std::shared_ptr<VirtualScannerDevice> device);
    std::shared_ptr<VirtualScannerDevice> device_;
};
