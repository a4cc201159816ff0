#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct pollfd;

// Everything the V4L2 backend asks of the system, and nothing more: file
// handles on device nodes, their ioctls, buffer mappings, polling, reading a
// sysfs file and the udev device list and monitor. The real implementation
// talks to the kernel and libudev; the tests put a scripted driver behind it.
// Calls answer like the system calls they stand for, with the error as a
// negative errno instead of a global errno.

// A device node as udev lists it.
struct UdevNode {
    std::string devnode; // /dev/video0, /dev/input/event5
    std::string devpath; // the udev DEVPATH (/devices/.../video4linux/video0)
    std::string subsystem;
    std::map<std::string, std::string> properties; // ID_V4L_CAPABILITIES, ...
    // The USB device the node belongs to (empty when it is no USB device):
    // its sysfs directory and identity, and the interface the node hangs on.
    std::string usbSyspath;
    std::uint16_t usbVendor = 0;
    std::uint16_t usbProduct = 0;
    int usbInterface = -1;
};

struct UdevEvent {
    std::string action; // "add", "remove", "change", ...
    UdevNode node;      // on removal only what the event itself carries
};

class KernelInterface {
public:
    virtual ~KernelInterface() = default;

    // A handle, or -errno.
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    // 0 (or the call's non-negative answer), or -errno.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    // The mapping, or nullptr (error in *error as -errno).
    virtual void* Mmap(std::size_t length, int fd, off_t offset, int* error) = 0;
    virtual int Munmap(void* address, std::size_t length) = 0;
    // Ready handles, 0 on time-out, or -errno.
    virtual int Poll(pollfd* fds, std::size_t count, int timeoutMs) = 0;
    // Bytes read, or -errno.
    virtual ssize_t Read(int fd, void* buffer, std::size_t length) = 0;
    // A whole (small) file; false when it cannot be read.
    virtual bool ReadFile(const std::string& path, std::vector<std::uint8_t>* contents) = 0;
    // The name of the group that owns a file ("" when unknown).
    virtual std::string GroupOf(const std::string& path) = 0;

    // udev: the nodes of a subsystem, in udev's order.
    virtual std::vector<UdevNode> Enumerate(const std::string& subsystem) = 0;
    // Starts listening for video4linux events (before the first
    // enumeration, so that nothing falls between them). Answers a handle
    // that becomes readable when events wait, or -errno.
    virtual int StartMonitor() = 0;
    // The next waiting event; false when none waits.
    virtual bool ReceiveEvent(UdevEvent* event) = 0;
};

// The kernel and libudev.
std::shared_ptr<KernelInterface> CreateSystemKernel();
