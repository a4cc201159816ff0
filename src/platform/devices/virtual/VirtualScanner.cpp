/*
 * A thin handle over a shared VirtualScannerDevice: instance methods forward to the device, and
 * the static ones act on every device in the VirtualBackend singleton's list.
 */
#include "platform/devices/virtual/VirtualScanner.h"

#include "platform/devices/virtual/VirtualBackend.h"
#include "platform/devices/virtual/VirtualScannerDevice.h"

VirtualScanner::VirtualScanner(std::shared_ptr<VirtualScannerDevice> device)
    : device_(std::move(device)) {}

VirtualScanner::~VirtualScanner() = default;

// The backend and the handle both hold the device, so dropping the handle leaves it plugged. The
// constructor is private, hence new instead of make_shared.
std::shared_ptr<VirtualScanner> VirtualScanner::Plug(VirtualScannerConfig config) {
    auto device = std::make_shared<VirtualScannerDevice>(std::move(config));
    VirtualBackend::Instance().Plug(device);
    return std::shared_ptr<VirtualScanner>(new VirtualScanner(std::move(device)));
}

void VirtualScanner::UnplugAll() {
    for (const auto& device : VirtualBackend::Instance().Devices())
        VirtualBackend::Instance().Unplug(device);
}

void VirtualScanner::AdvanceFilmOfAll() {
    for (const auto& device : VirtualBackend::Instance().Devices())
        device->AdvanceFilm();
}

void VirtualScanner::Unplug() {
    VirtualBackend::Instance().Unplug(device_);
}

// Reads the device's own flag, which stays readable after unplugging because the handle keeps the
// device alive.
bool VirtualScanner::IsPlugged() const {
    return device_->Plugged();
}

QString VirtualScanner::DevicePath() const {
    return device_->Config().devicePath;
}

void VirtualScanner::SetBusy(bool busy) {
    device_->SetBusy(busy);
}

void VirtualScanner::SetIdentityAnswer(const QByteArray& answer) {
    device_->SetIdentityAnswer(answer);
}
