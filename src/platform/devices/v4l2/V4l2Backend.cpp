/*
 * Lists V4L2 capture devices for the device registry and follows their hot-plug through udev,
 * doing all system work through the KernelInterface it is given. IsCaptureNode first checks each
 * listed or arriving node by opening it and asking for its capabilities. The node is then named by
 * a path built from its USB ids and udev devpath. arrived_ maps a devpath to that path, so that a
 * removal, whose sysfs data is gone, announces the same path; reported_ lets each permission
 * warning appear once per node. StartHotplug is meant to run before the first enumeration, and
 * both feed the same map under mutex_.
 */
#include "platform/devices/v4l2/V4l2Backend.h"

#include "platform/devices/v4l2/KernelInterface.h"

#include "platform/DeviceNotifier.h"
#include "platform/Logging.h"
#include "platform/devices/v4l2/V4l2Filter.h"
#include "platform/devices/v4l2/V4l2Node.h"

#include <QSocketNotifier>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace {

// A missing property gives 0. The value is read as hex, so "1a2b" gives 0x1a2b.
std::uint16_t HexProperty(const UdevNode& node, const char* name) {
    const auto it = node.properties.find(name);
    return it == node.properties.end()
               ? 0
               : static_cast<std::uint16_t>(std::strtoul(it->second.c_str(), nullptr, 16));
}

// Falls back to the device node when udev gives no product name.
QString FriendlyName(const UdevNode& node) {
    const auto it = node.properties.find("ID_V4L_PRODUCT");
    return it != node.properties.end() ? QString::fromStdString(it->second)
                                       : QString::fromStdString(node.devnode);
}

} // namespace

V4l2Backend::V4l2Backend(std::shared_ptr<KernelInterface> kernel) : kernel_(std::move(kernel)) {}

// Unregistering here keeps the registry from holding a pointer to a destroyed backend.
V4l2Backend::~V4l2Backend() {
    Unregister();
}

// The monitor starts listening before Register makes the backend visible, so a device plugged in
// between listing and listening still produces an event.
std::unique_ptr<V4l2Backend> V4l2Backend::InstallSystem() {
    auto backend = std::make_unique<V4l2Backend>(CreateSystemKernel());
    backend->StartHotplug(); // before the first enumeration
    backend->Register();
    return backend;
}

void V4l2Backend::Register() {
    RegisterDeviceBackend(this);
    registered_ = true;
}

void V4l2Backend::Unregister() {
    if (registered_)
        UnregisterDeviceBackend(this);
    registered_ = false;
}

// The vendor and product are four hex digits each: vendor 0x1a2b, product 0x3 and devpath
// /devices/x give "v4l2:vid_1a2b&pid_0003:/devices/x". The devpath keeps two cameras with the same
// ids apart.
QString V4l2Backend::DevicePathOf(std::uint16_t vendor, std::uint16_t product,
                                  const std::string& devpath) {
    return QString::asprintf("v4l2:vid_%04x&pid_%04x:", vendor, product) +
           QString::fromStdString(devpath);
}

// The ids from the USB parent win. udev's properties are used when they are 0, for example on a
// node with no USB ancestor.
void V4l2Backend::Ids(const UdevNode& node, std::uint16_t* vendor, std::uint16_t* product) {
    *vendor = node.usbVendor ? node.usbVendor : HexProperty(node, "ID_VENDOR_ID");
    *product = node.usbProduct ? node.usbProduct : HexProperty(node, "ID_MODEL_ID");
}

// The insert under the lock decides whether this node was already reported, while the group lookup
// and the printing happen outside the lock. An unknown group is reported as video.
void V4l2Backend::ReportNoPermission(const std::string& devnode) {
    {
        std::lock_guard lock(mutex_);
        if (!reported_.insert(devnode).second)
            return;
    }
    std::string group = kernel_->GroupOf(devnode);
    if (group.empty())
        group = "video";
    std::fprintf(stderr,
                 "quillet: no permission to open %s; members of the group '%s' may open it "
                 "(add your user to it and log in again)\n",
                 devnode.c_str(), group.c_str());
    std::fflush(stderr);
}

// A node whose udev capabilities leave out ":capture:" is dropped without being opened. A node
// without that property is still opened and queried.
bool V4l2Backend::IsCaptureNode(const UdevNode& node) {
    if (node.devnode.empty())
        return false;
    const auto caps = node.properties.find("ID_V4L_CAPABILITIES");
    if (caps != node.properties.end() && caps->second.find(":capture:") == std::string::npos) {
        qCDebug(lcDevices) << node.devnode.c_str() << "passed over: capabilities"
                           << caps->second.c_str();
        return false;
    }
    // The node is opened non-blocking only to query it, and it is closed at once.
    const int fd = kernel_->Open(node.devnode, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        if (fd == -EACCES || fd == -EPERM)
            ReportNoPermission(node.devnode);
        qCDebug(lcDevices) << node.devnode.c_str() << "passed over: cannot open, errno" << -fd;
        return false;
    }
    v4l2_capability cap{};
    const int r = kernel_->Ioctl(fd, VIDIOC_QUERYCAP, &cap);
    kernel_->Close(fd);
    if (r < 0) {
        qCDebug(lcDevices) << node.devnode.c_str() << "passed over: no capabilities, errno" << -r;
        return false;
    }
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node; otherwise the
    // capabilities field stands for it. Both capture and streaming are required.
    const std::uint32_t deviceCaps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(deviceCaps & V4L2_CAP_VIDEO_CAPTURE) || !(deviceCaps & V4L2_CAP_STREAMING)) {
        qCDebug(lcDevices) << node.devnode.c_str() << "passed over: no video capture (caps"
                           << Qt::hex << deviceCaps << ")";
        return false;
    }
    return true;
}

// Each capture node is recorded in arrived_, so that a removal announces the same path. It is then
// wrapped in a moniker whose callback opens the node only when a filter is asked for.
void V4l2Backend::AppendVideoInputDevices(std::vector<ComPtr<IMoniker>>& devices) {
    for (const UdevNode& node : kernel_->Enumerate("video4linux")) {
        qCDebug(lcDevices) << "examining" << node.devnode.c_str() << node.devpath.c_str();
        if (!IsCaptureNode(node))
            continue;
        std::uint16_t vendor = 0, product = 0;
        Ids(node, &vendor, &product);
        const QString path = DevicePathOf(vendor, product, node.devpath);
        qCDebug(lcDevices) << node.devnode.c_str() << "listed as" << path;
        {
            std::lock_guard lock(mutex_);
            arrived_[node.devpath] = path;
        }
        // The callback holds its own kernel pointer and copy of the node. It also captures this,
        // for the permission report.
        std::shared_ptr<KernelInterface> kernel = kernel_;
        devices.push_back(MakeDeviceMoniker(
            path, FriendlyName(node), [this, kernel, node](ComPtr<IBaseFilter>* filter) -> HRESULT {
                HRESULT hr = E_FAIL;
                auto opened = V4l2Node::Open(kernel, node, &hr);
                if (!opened) {
                    if (hr == HRESULT_FROM_WIN32(5))
                        ReportNoPermission(node.devnode);
                    return hr;
                }
                *filter = CreateV4l2Filter(std::move(opened));
                return S_OK;
            }));
    }
}

// On failure, devices are still listed, but arrivals and removals are not announced.
bool V4l2Backend::StartHotplug() {
    const int fd = kernel_->StartMonitor();
    if (fd < 0) {
        qCDebug(lcDevices) << "no udev monitor, errno" << -fd << "; hot-plug is not followed";
        return false;
    }
    // The notifier fires when udev events wait, and ProcessEvents then drains them.
    monitor_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(monitor_.get(), &QSocketNotifier::activated, [this] { ProcessEvents(); });
    return true;
}

// Reads until ReceiveEvent answers false, so one notification handles every waiting event. Actions
// other than add and remove are ignored.
void V4l2Backend::ProcessEvents() {
    UdevEvent event;
    while (kernel_->ReceiveEvent(&event)) {
        const UdevNode& node = event.node;
        if (event.action == "add") {
            if (!IsCaptureNode(node))
                continue;
            std::uint16_t vendor = 0, product = 0;
            Ids(node, &vendor, &product);
            const QString path = DevicePathOf(vendor, product, node.devpath);
            {
                std::lock_guard lock(mutex_);
                arrived_[node.devpath] = path;
            }
            qCDebug(lcDevices) << "arrival of" << path;
            SystemDeviceNotifier().Broadcast(
                DBT_DEVICEARRIVAL,
                DeviceBroadcast{DBT_DEVTYP_DEVICEINTERFACE, DeviceInterfaceClass::Capture, path});
        } else if (event.action == "remove") {
            // sysfs is gone: the ids come from what arrival saw, else from
            // the event's own properties.
            QString path;
            {
                // The entry is erased, so a second removal of the same devpath falls back to the
                // event's properties.
                std::lock_guard lock(mutex_);
                auto it = arrived_.find(node.devpath);
                if (it != arrived_.end()) {
                    path = it->second;
                    arrived_.erase(it);
                }
            }
            // A node not seen on arrival is announced only when the event's properties say it can
            // capture; otherwise nothing is broadcast.
            if (path.isEmpty()) {
                const auto caps = node.properties.find("ID_V4L_CAPABILITIES");
                if (caps == node.properties.end() ||
                    caps->second.find(":capture:") == std::string::npos)
                    continue;
                std::uint16_t vendor = 0, product = 0;
                Ids(node, &vendor, &product);
                path = DevicePathOf(vendor, product, node.devpath);
            }
            qCDebug(lcDevices) << "removal of" << path;
            SystemDeviceNotifier().Broadcast(
                DBT_DEVICEREMOVECOMPLETE,
                DeviceBroadcast{DBT_DEVTYP_DEVICEINTERFACE, DeviceInterfaceClass::Capture, path});
        }
    }
}
