#pragma once

#include "platform/devices/DeviceModel.h"

#include <memory>
#include <mutex>
#include <vector>

class VirtualScannerDevice;

// The device backend of the virtual scanners: their device list in plug
// order, and the arrival and removal notices. Registers itself with the
// system device enumerator on first use and lives for the whole run.
class VirtualBackend : public DeviceBackend {
public:
    static VirtualBackend& Instance();

    // Adds the device to the list and broadcasts its arrival.
    void Plug(const std::shared_ptr<VirtualScannerDevice>& device);
    // Takes it off the list, ends its streams and broadcasts the removal;
    // false when it was not plugged.
    bool Unplug(const std::shared_ptr<VirtualScannerDevice>& device);
    std::vector<std::shared_ptr<VirtualScannerDevice>> Devices();

    void AppendVideoInputDevices(std::vector<ComPtr<IMoniker>>& devices) override;

private:
    VirtualBackend() = default;

    std::mutex mutex_;
    std::vector<std::shared_ptr<VirtualScannerDevice>> devices_;
};
