/*
 * Carries out the KernelInterface calls against the real system: plain POSIX calls whose failures
 * become negative errno values, and libudev for device lists and hot-plug events. One udev context
 * is made with the object and kept for its lifetime. The monitor is made on the first
 * StartMonitor, and the destructor releases both. Enumerate, StartMonitor and ReceiveEvent share
 * that context and take one mutex, while the file, mapping and ioctl calls touch no shared state.
 * NodeOf turns any udev device, whether listed or received, into the UdevNode record the backend
 * reads.
 */
#include "platform/devices/v4l2/KernelInterface.h"

#include <libudev.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a sysfs attribute as hexadecimal and cuts the result to 16 bits, so "1a2b" gives 0x1a2b. A
// null device, a missing attribute or text with no hex digits all give 0.
std::uint16_t HexAttribute(udev_device* device, const char* name) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    return value ? static_cast<std::uint16_t>(std::strtoul(value, nullptr, 16)) : 0;
}

// Fills a node record from a udev device (its USB ancestors included).
UdevNode NodeOf(udev_device* device) {
    UdevNode node;
    if (const char* s = udev_device_get_devnode(device))
        node.devnode = s;
    if (const char* s = udev_device_get_devpath(device))
        node.devpath = s;
    if (const char* s = udev_device_get_subsystem(device))
        node.subsystem = s;
    // Every udev property is copied. A property with no value is kept with an empty string, so its
    // presence still shows.
    for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e;
         e = udev_list_entry_get_next(e)) {
        const char* name = udev_list_entry_get_name(e);
        const char* value = udev_list_entry_get_value(e);
        if (name)
            node.properties[name] = value ? value : "";
    }
    // Parents belong to the child; they are not unreferenced.
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        if (const char* s = udev_device_get_syspath(usb))
            node.usbSyspath = s;
        node.usbVendor = HexAttribute(usb, "idVendor");
        node.usbProduct = HexAttribute(usb, "idProduct");
    }
    // The interface number is parsed as hexadecimal, so "01" gives 1. The field stays -1 when the
    // node hangs on no USB interface or the attribute is missing.
    if (udev_device* intf =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface")) {
        const char* number = udev_device_get_sysattr_value(intf, "bInterfaceNumber");
        if (number)
            node.usbInterface = static_cast<int>(std::strtol(number, nullptr, 16));
    }
    return node;
}

class SystemKernel : public KernelInterface {
public:
    // udev_new may answer null. Every udev method below checks udev_ and answers empty or -ENODEV
    // instead of using it.
    SystemKernel() : udev_(udev_new()) {}
    ~SystemKernel() override {
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (udev_)
            udev_unref(udev_);
    }

    int Open(const std::string& path, int flags) override {
        // O_CLOEXEC is added to whatever flags the caller passes, so the handle is not inherited
        // across exec.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        return fd < 0 ? -errno : fd;
    }
    int Close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        int result;
        // A call interrupted by a signal is repeated, so the caller does not see -EINTR from here.
        // A non-negative answer, such as a count, passes through unchanged.
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result < 0 ? -errno : result;
    }
    void* Mmap(std::size_t length, int fd, off_t offset, int* error) override {
        // The mapping is shared and writable. error may be null, and then the caller learns of the
        // failure only through the nullptr.
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        if (address == MAP_FAILED) {
            if (error)
                *error = -errno;
            return nullptr;
        }
        return address;
    }
    int Munmap(void* address, std::size_t length) override {
        return ::munmap(address, length) < 0 ? -errno : 0;
    }
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override {
        const int result = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
        return result < 0 ? -errno : result;
    }
    ssize_t Read(int fd, void* buffer, std::size_t length) override {
        // Unlike Ioctl, this does not retry, so -EINTR and -EAGAIN reach the caller as they are.
        const ssize_t result = ::read(fd, buffer, length);
        return result < 0 ? -errno : result;
    }
    bool ReadFile(const std::string& path, std::vector<std::uint8_t>* contents) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // contents is cleared only after the file opened, so a file that cannot be opened leaves
        // it as it was. A read error or an oversized file leaves it partly filled while the answer
        // is false.
        contents->clear();
        std::uint8_t chunk[4096];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            // A count of 0 is end of file and ends with success. A negative count other than EINTR
            // ends with failure.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            contents->insert(contents->end(), chunk, chunk + n);
            // The check comes after the chunk was added, so up to 1 MiB plus one 4096-byte chunk
            // is held before false is answered.
            if (contents->size() > (1u << 20)) { // no descriptor set is this large
                ok = false;
                break;
            }
        }
        ::close(fd);
        return ok;
    }

    std::string GroupOf(const std::string& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) < 0)
            return {};
        // 16384 bytes hold the group record's strings. A larger record makes getgrgid_r fail, and
        // the answer is then empty.
        std::vector<char> scratch(16384);
        group entry{};
        group* found = nullptr;
        if (::getgrgid_r(info.st_gid, &entry, scratch.data(), scratch.size(), &found) != 0 ||
            !found || !found->gr_name)
            return {};
        return found->gr_name;
    }

    std::vector<UdevNode> Enumerate(const std::string& subsystem) override {
        std::lock_guard lock(mutex_); // a udev context serves one thread at a time
        std::vector<UdevNode> nodes;
        if (!udev_)
            return nodes;
        // Each listed entry is a syspath. Devices without a device node are left out, so the
        // answer holds only nodes that can be opened.
        udev_enumerate* e = udev_enumerate_new(udev_);
        if (!e)
            return nodes;
        udev_enumerate_add_match_subsystem(e, subsystem.c_str());
        udev_enumerate_scan_devices(e);
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry;
             entry = udev_list_entry_get_next(entry)) {
            udev_device* device =
                udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            if (udev_device_get_devnode(device))
                nodes.push_back(NodeOf(device));
            udev_device_unref(device);
        }
        udev_enumerate_unref(e);
        return nodes;
    }

    int StartMonitor() override {
        std::lock_guard lock(mutex_);
        if (!udev_)
            return -ENODEV;
        // A later call reuses the monitor and answers the same handle. If enabling fails, the
        // half-built monitor is dropped so that a later call can try again.
        if (!monitor_) {
            monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
            if (!monitor_)
                return -ENODEV;
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "video4linux", nullptr);
            if (udev_monitor_enable_receiving(monitor_) < 0) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
                return -EIO;
            }
        }
        return udev_monitor_get_fd(monitor_);
    }

    bool ReceiveEvent(UdevEvent* event) override {
        std::lock_guard lock(mutex_);
        if (!monitor_)
            return false;
        // A poll with zero time-out keeps this from blocking: the receive call is made only when a
        // message waits, and false ends the caller's drain loop.
        pollfd ready{udev_monitor_get_fd(monitor_), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0)
            return false;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device)
            return false;
        // An event without an action gets an empty action string.
        event->action = udev_device_get_action(device) ? udev_device_get_action(device) : "";
        event->node = NodeOf(device);
        udev_device_unref(device);
        return true;
    }

private:
    std::mutex mutex_;
    udev* udev_;
    udev_monitor* monitor_ = nullptr;
};

} // namespace

// Each call makes its own udev context. The shared pointer lets holders such as device callbacks
// keep the kernel alive on their own.
std::shared_ptr<KernelInterface> CreateSystemKernel() {
    return std::make_shared<SystemKernel>();
}
