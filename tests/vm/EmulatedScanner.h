#pragma once

// The emulated USB scanner as the tests in the USB test machine drive it: a
// gadgetfs program (tests/usbscanner/) started to plug the device in and
// stopped to unplug it. uvcvideo binds to it as to any camera.

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Whether this process runs where the emulated scanner can be plugged in
// (gadgetfs mounted at /dev/gadget, as scripts/usb-vm.sh arranges).
bool InUsbTestMachine();

// One request the device was told, from its record.
struct DeviceRequest {
    std::string kind; // SET_CUR, GET_CUR, PROBE, COMMIT, ...
    int unit = -1;
    int selector = -1;
    long long value = 0;           // the first of `values`
    std::vector<long long> values; // pan/tilt: pan, tilt
    int format = -1;               // PROBE, COMMIT: 1-based indexes
    int frame = -1;
    int width = 0, height = 0;     // the committed frame size
    long long milliseconds = -1; // since the program started
    std::string line;            // as recorded
};

class EmulatedScanner {
public:
    // Starts the program with `arguments` (profiles, a description) and
    // waits until udev has announced the device's capture node. Null when
    // the device did not appear in time (the reason on standard error).
    static std::unique_ptr<EmulatedScanner> Plug(const QStringList& arguments = {},
                                                 std::chrono::milliseconds timeout =
                                                     std::chrono::seconds(60));
    ~EmulatedScanner();
    EmulatedScanner(const EmulatedScanner&) = delete;
    EmulatedScanner& operator=(const EmulatedScanner&) = delete;

    // Stops the program and waits until the capture node is gone.
    bool Unplug(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Pulls the plug without waiting (Unplug waits for the rest).
    void StartUnplug();
    bool Plugged() const { return pid_ > 0; }
    // One press of the scanner's button, reported on the status endpoint.
    bool PressButton();

    // /dev/videoN of the capture node, and the device path the V4L2 backend
    // gives it.
    const std::string& VideoNode() const { return videoNode_; }
    const QString& DevicePath() const { return devicePath_; }

    // Everything the device was told since it was plugged.
    std::vector<DeviceRequest> Requests() const;
    // The requests after the first `from`.
    std::vector<DeviceRequest> RequestsSince(std::size_t from) const;
    // Waits until a request satisfying `match` has been recorded after the
    // first `from`.
    std::optional<DeviceRequest> WaitForRequest(
        std::size_t from, const std::function<bool(const DeviceRequest&)>& match,
        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    std::string Log() const; // the program's own output, for failure messages

private:
    EmulatedScanner() = default;
    bool WaitForNode(std::chrono::milliseconds timeout);
    std::vector<DeviceRequest> ReadRecord() const;

    int pid_ = -1;
    std::string recordPath_;
    std::string logPath_;
    std::string videoNode_;
    QString devicePath_;
};

// The video capture node (index 0) of the emulated device, once udev has
// handled it; none while there is none. In the test machine every video
// node belongs to the device on the dummy controller.
struct CaptureNode {
    std::string devnode; // /dev/video0
    std::string devpath; // /devices/.../video4linux/video0
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};
std::optional<CaptureNode> FindCaptureNode();
