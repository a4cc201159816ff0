#pragma once

#include "platform/devices/v4l2/KernelInterface.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A scripted UVC driver behind the kernel interface: video nodes with their
// USB descriptors in "sysfs", V4L2 controls, extension-unit controls that
// answer UVCIOC_CTRL_QUERY as uvcvideo does, mmap streaming of frames the
// test queues per format, the button's input node, and a udev list and
// monitor. Handles are plain numbers except the monitor's, which is a real
// eventfd so that a QSocketNotifier can watch it.

struct FakeControl {
    std::int32_t min = 0, max = 255, step = 1, def = 128, value = 128;
    bool disabled = false;
};

struct FakeXuControl {
    std::uint8_t info = 3; // GET_INFO: bit 0 get, bit 1 set
    std::vector<std::uint8_t> value;
    int busyAnswers = 0; // answers EBUSY this many times first (-1: always)
    // Reads of the value (GET_CUR) fail with valueError this many times
    // first (-1: always): a stall (EPIPE), a timeout (ETIMEDOUT).
    int valueError = 0;
    int valueErrors = 0;
    // The chip refuses the driver's first looks at the control (its info and
    // length) this many times: until the driver has learned the control,
    // every query fails with ENOENT, as uvcvideo answers then.
    int refusedLooks = 0;
    bool learned = false;
};

struct FakeFormat {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0, height = 0;
    friend bool operator<(const FakeFormat& a, const FakeFormat& b) {
        return std::tie(a.fourcc, a.width, a.height) < std::tie(b.fourcc, b.width, b.height);
    }
    friend bool operator==(const FakeFormat&, const FakeFormat&) = default;
};

struct FakeFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t flags = 0; // V4L2_BUF_FLAG_ERROR for a damaged one
};

// One entry of a node's timeline: the log's entries and every dequeued
// buffer ("DQBUF 2592x1944"), with the time they happened.
struct FakeEvent {
    std::chrono::steady_clock::time_point at;
    std::string what;
};

struct FakeNodeConfig {
    std::string devnode = "/dev/video0";
    std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video0";
    std::string usbSyspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    std::uint16_t vendor = 0x8888, product = 0x0001;
    int usbInterface = 0;
    std::string capabilities = ":capture:"; // ID_V4L_CAPABILITIES; empty: no property
    std::uint32_t deviceCaps = 0x04000001;  // video capture | streaming
    std::string product_name = "Film Scanner";
    int openError = 0; // e.g. -EACCES
    std::string group = "video";
    std::vector<std::uint8_t> descriptors;
    std::vector<FakeFormat> streamFormats;
    std::map<std::uint32_t, FakeControl> controls;
    std::map<std::pair<int, int>, FakeXuControl> xu; // (unit, selector)
    // The scanner chip: setting the command control to the identity command
    // puts this answer into the answer control of the same unit.
    std::vector<std::uint8_t> identityAnswer = {'R', 'E', 'A', 'L', 'S', 'I', 'L', 0};
};

class FakeUvcDriver : public KernelInterface {
public:
    FakeUvcDriver() = default;
    ~FakeUvcDriver() override;

    // Present from the start (no event) / plugged later (an "add" event).
    void AddNode(FakeNodeConfig config);
    void Plug(FakeNodeConfig config);
    // Gone: its handles answer ENODEV, a "remove" event carries only the
    // DEVPATH and the udev properties (no sysfs, no USB parent).
    void Unplug(const std::string& devnode);
    // Gone without a word yet: its handles answer ENODEV, the "remove"
    // event follows only with Unplug (as when udev lags the disconnect).
    void Vanish(const std::string& devnode);
    void AddInputNode(const std::string& devnode, const std::string& usbSyspath, int openError = 0);
    void PressButton(const std::string& inputDevnode);

    // Frames come out only while the stream has that format.
    void QueueFrame(const std::string& devnode, FakeFormat format, FakeFrame frame);
    // Several frames at once, as when the consumer falls behind the stream.
    void QueueFrames(const std::string& devnode, FakeFormat format, std::vector<FakeFrame> frames);
    // A camera's own pace: while the stream has that format, `frame` arrives
    // every `interval` from STREAMON into the oldest queued buffer; with no
    // buffer queued it is lost (FramesLost), as uvcvideo loses it.
    void PaceFrames(const std::string& devnode, FakeFormat format,
                    std::chrono::microseconds interval, FakeFrame frame);
    // The next `count` calls of that ioctl on the node answer `negativeErrno`
    // (-1: every call).
    void FailIoctl(const std::string& devnode, unsigned long request, int negativeErrno,
                   int count = -1);

    // What happened: "S_FMT MJPG 1280x960", "REQBUFS 4", "STREAMON", ...
    std::vector<std::string> Log(const std::string& devnode) const;
    int XuQueries(int unit, int selector, int query) const;
    std::int32_t ControlValue(const std::string& devnode, std::uint32_t id) const;
    int OpenHandles() const;
    int MappedBuffers() const;
    // Waits (bounded) for a condition on the log of a node.
    bool WaitForLog(const std::string& devnode,
                    const std::function<bool(const std::vector<std::string>&)>& condition,
                    std::chrono::milliseconds timeout) const;
    int FramesTaken(const std::string& devnode) const;
    int FramesLost(const std::string& devnode) const;
    std::vector<FakeEvent> Timeline(const std::string& devnode) const;
    // Waits (bounded) until at least `count` frames were dequeued in all.
    bool WaitForFramesTaken(const std::string& devnode, int count,
                            std::chrono::milliseconds timeout) const;
    // Waits (bounded) until exactly `count` buffers are queued to the driver.
    bool WaitForQueuedBuffers(const std::string& devnode, int count,
                              std::chrono::milliseconds timeout) const;

    // KernelInterface
    int Open(const std::string& path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    void* Mmap(std::size_t length, int fd, off_t offset, int* error) override;
    int Munmap(void* address, std::size_t length) override;
    int Poll(pollfd* fds, std::size_t count, int timeoutMs) override;
    ssize_t Read(int fd, void* buffer, std::size_t length) override;
    bool ReadFile(const std::string& path, std::vector<std::uint8_t>* contents) override;
    std::string GroupOf(const std::string& path) override;
    std::vector<UdevNode> Enumerate(const std::string& subsystem) override;
    int StartMonitor() override;
    bool ReceiveEvent(UdevEvent* event) override;

private:
    struct Node {
        FakeNodeConfig config;
        bool present = true;
        bool input = false;
        std::deque<std::vector<std::uint8_t>> inputEvents;
        FakeFormat format;
        int bytesPerLine = 0;
        int owner = -1; // the handle that holds the buffers
        std::vector<std::vector<std::uint8_t>> buffers;
        std::vector<bool> queued;
        int mapped = 0;
        bool streaming = false;
        std::map<FakeFormat, std::deque<FakeFrame>> frames;
        std::map<unsigned long, std::pair<int, int>> failures; // errno, count
        std::vector<std::string> log;
        std::vector<FakeEvent> timeline;
        int framesTaken = 0;
        // Paced frames (PaceFrames): filled buffers wait in `filled`.
        struct Pacing {
            std::chrono::microseconds interval{0};
            FakeFrame frame;
        };
        struct FilledBuffer {
            std::uint32_t index = 0, bytesused = 0, flags = 0;
        };
        std::map<FakeFormat, Pacing> pacing;
        std::deque<FilledBuffer> filled;
        std::chrono::steady_clock::time_point streamOnAt;
        long long arrived = 0;
        int framesLost = 0;
    };

    Node* NodeOfFd(int fd);
    Node* NodeOfPath(const std::string& devnode) const;
    UdevNode Describe(const Node& node) const;
    void Event(const std::string& action, UdevNode node);
    bool Readable(int fd);
    int VideoIoctl(int fd, Node& node, unsigned long request, void* argument);
    int XuIoctl(Node& node, void* argument);
    int Scripted(Node& node, unsigned long request);
    void Record(Node& node, std::string entry);
    // Lets the paced frames due by now arrive.
    void Advance(Node& node);
    std::optional<std::chrono::steady_clock::time_point> NextArrival(const Node& node) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::map<int, Node*> handles_;
    int nextHandle_ = 1000;
    int monitorFd_ = -1;
    std::deque<UdevEvent> events_;
    std::map<std::tuple<int, int, int>, int> xuQueries_;
};
