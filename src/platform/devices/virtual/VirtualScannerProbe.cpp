/*
 * Gives tests a view of a virtual scanner by holding its device and forwarding each call to the
 * device or its recorder. Counts and call logs therefore cover every filter bound to that device.
 * Size queries read the device's current capability for either pin.
 */
#include "platform/devices/virtual/VirtualScannerProbe.h"

#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerDevice.h"

VirtualScannerProbe::VirtualScannerProbe(const VirtualScanner& scanner)
    : device_(scanner.device_) {}

bool VirtualScannerProbe::RequestFrame() {
    return device_->RequestFrame();
}

bool VirtualScannerProbe::WaitForFrames(int count, std::chrono::milliseconds timeout) const {
    return device_->Recorder().WaitForFrames(count, timeout);
}

bool VirtualScannerProbe::WaitForStills(int count, std::chrono::milliseconds timeout) const {
    return device_->Recorder().WaitForStills(count, timeout);
}

int VirtualScannerProbe::FramesDelivered() const {
    return device_->Recorder().Frames();
}

int VirtualScannerProbe::StillsDelivered() const {
    return device_->Recorder().Stills();
}

int VirtualScannerProbe::TriggersReceived() const {
    return device_->Recorder().Triggers();
}

std::vector<std::chrono::steady_clock::time_point> VirtualScannerProbe::RefusedRuns() const {
    return device_->Recorder().RefusedRuns();
}

std::vector<VirtualKsCall> VirtualScannerProbe::KsCalls() const {
    return device_->Recorder().KsCalls();
}

void VirtualScannerProbe::ClearKsCalls() {
    device_->Recorder().ClearKsCalls();
}

std::vector<VirtualPropertyCall> VirtualScannerProbe::PropertyCalls() const {
    return device_->Recorder().PropertyCalls();
}

std::vector<VirtualPropertyCall> VirtualScannerProbe::PropertyWrites() const {
    return device_->Recorder().PropertyWrites();
}

void VirtualScannerProbe::ClearPropertyCalls() {
    device_->Recorder().ClearPropertyCalls();
}

LONG VirtualScannerProbe::PropertyValue(int interfaceIndex, LONG property) const {
    // Any index other than 0 maps to 1, so only the device's two property tables are ever asked
    // for: 0 is the proc amp, anything else the camera control.
    return device_->PropertyValue(interfaceIndex == 0 ? 0 : 1, property);
}

QByteArray VirtualScannerProbe::UnitControlValue(ULONG id) const {
    return device_->UnitControlValue(id);
}

bool VirtualScannerProbe::CurrentCaptureSize(LONG* width, LONG* height) const {
    return CurrentSize(false, width, height);
}

bool VirtualScannerProbe::CurrentStillSize(LONG* width, LONG* height) const {
    return CurrentSize(true, width, height);
}

bool VirtualScannerProbe::CurrentSize(bool still, LONG* width, LONG* height) const {
    VirtualCapability cap;
    // Null outputs, or a format index outside the pin's list, give false and leave width and
    // height untouched.
    if (!width || !height || !device_->CurrentCap(still, &cap))
        return false;
    *width = cap.width;
    *height = cap.height;
    return true;
}

QImage VirtualScannerProbe::RenderPicture(int width, int height) const {
    // A non-positive size gives a null image without asking the device.
    if (width <= 0 || height <= 0)
        return {};
    return device_->Picture(width, height);
}

int VirtualScannerProbe::FilmFrame() const {
    return device_->FilmFrame();
}

void VirtualScannerProbe::AdvanceFilm() {
    device_->AdvanceFilm();
}
