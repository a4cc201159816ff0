#pragma once

#include "platform/devices/DeviceModel.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class QSocketNotifier;
class KernelInterface;
struct UdevNode;

// Real UVC devices through V4L2: the video4linux nodes that capture video,
// each listed with the path "v4l2:vid_XXXX&pid_XXXX:<udev DEVPATH>" (the
// same string on enumeration, arrival and removal), and hot-plug from a
// udev monitor broadcast through SystemDeviceNotifier() on the UI thread.
class V4l2Backend : public DeviceBackend {
public:
    explicit V4l2Backend(std::shared_ptr<KernelInterface> kernel);
    ~V4l2Backend() override;
    V4l2Backend(const V4l2Backend&) = delete;
    V4l2Backend& operator=(const V4l2Backend&) = delete;

    // The program's backend on the system kernel: monitoring starts, then
    // the backend joins the system device enumerator. Lives as long as the
    // answer (destroy it before the application object).
    static std::unique_ptr<V4l2Backend> InstallSystem();

    // Joins / leaves the system device enumerator.
    void Register();
    void Unregister();

    // Starts the udev monitor, watched on the calling (UI) thread's event
    // loop. False when there is no monitor to be had.
    bool StartHotplug();
    // Handles the waiting monitor events (the socket notifier calls it).
    void ProcessEvents();

    // The monikers refer to the backend (to name a node closed to us): they
    // must not outlive it. Filters bound from them may.
    void AppendVideoInputDevices(std::vector<ComPtr<IMoniker>>& devices) override;

    static QString DevicePathOf(std::uint16_t vendor, std::uint16_t product,
                                const std::string& devpath);

private:
    // Whether a node is a video capture node we can open; reports a node
    // closed to us for lack of permission once.
    bool IsCaptureNode(const UdevNode& node);
    void ReportNoPermission(const std::string& devnode);
    static void Ids(const UdevNode& node, std::uint16_t* vendor, std::uint16_t* product);

    std::shared_ptr<KernelInterface> kernel_;
    std::unique_ptr<QSocketNotifier> monitor_;
    bool registered_ = false;
    std::mutex mutex_;
    std::map<std::string, QString> arrived_; // DEVPATH -> device path, for removals
    std::set<std::string> reported_;         // nodes whose permission was reported
};
