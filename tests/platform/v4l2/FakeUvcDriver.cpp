/*
 * Simulates uvcvideo video nodes and their input button nodes entirely in memory, so the V4L2, UVC
 * extension-unit, udev and evdev paths above it can run without hardware. Tests set up state with
 * AddNode, Plug, Unplug, Vanish, QueueFrame, PaceFrames and FailIoctl. The code under test goes
 * through Open, Ioctl, Mmap, Poll, Read and Close, which hand out integer handles mapped to Node
 * records. Every member function shown here, except the destructor, the private helpers and the
 * Readable/Poll pair, takes mutex_, and changed_ is notified after state changes so the Wait*
 * helpers and Poll re-check. Streaming follows the V4L2 order: S_FMT, REQBUFS (which makes the
 * handle the node's owner), QBUF, STREAMON and then DQBUF, with udev add/remove events announced
 * through an eventfd once StartMonitor has run.
 */
#include "FakeUvcDriver.h"

#include "platform/devices/ScannerProtocol.h"

#include <linux/input.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Spacing between the mmap offsets of consecutive buffers: QUERYBUF reports index * stride and
// Mmap divides by it to recover the index, e.g. index 2 gives offset 0x2000000.
constexpr off_t kBufferStride = 0x1000000;

std::string FourccText(std::uint32_t f) {
    return f == V4L2_PIX_FMT_MJPEG ? "MJPG" : f == V4L2_PIX_FMT_YUYV ? "YUYV" : "????";
}

} // namespace

// monitorFd_ is the eventfd created by StartMonitor; it stays negative when no monitor was ever
// started.
FakeUvcDriver::~FakeUvcDriver() {
    if (monitorFd_ >= 0)
        ::close(monitorFd_);
}

// Adds a node without announcing it, so it is visible to Enumerate but produces no udev event. The
// first offered stream format becomes the initial format; with an empty list the format keeps its
// default.
void FakeUvcDriver::AddNode(FakeNodeConfig config) {
    std::lock_guard lock(mutex_);
    auto node = std::make_unique<Node>();
    node->config = std::move(config);
    if (!node->config.streamFormats.empty())
        node->format = node->config.streamFormats.front();
    nodes_.push_back(std::move(node));
}

// AddNode takes and releases the lock itself, so the lock is taken again here before describing
// the newest node and queueing an "add" event. That event is dropped if no monitor has been
// started.
void FakeUvcDriver::Plug(FakeNodeConfig config) {
    AddNode(std::move(config));
    std::lock_guard lock(mutex_);
    Event("add", Describe(*nodes_.back()));
}

// The node stays in nodes_ so open handles still resolve to it, but with present false Open
// returns -ENOENT and Ioctl and Read return -ENODEV. The remove event carries no USB identity,
// because sysfs attributes can no longer be read.
void FakeUvcDriver::Unplug(const std::string& devnode) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfPath(devnode);
    if (!node)
        return;
    node->present = false;
    UdevNode gone = Describe(*node);
    gone.usbSyspath.clear();
    gone.usbVendor = gone.usbProduct = 0; // sysfs is gone
    gone.usbInterface = -1;
    Event("remove", gone);
    changed_.notify_all();
}

// Same absence as Unplug, but without any udev event, for a device that disappears without notice.
void FakeUvcDriver::Vanish(const std::string& devnode) {
    std::lock_guard lock(mutex_);
    if (Node* node = NodeOfPath(devnode)) {
        node->present = false;
        changed_.notify_all();
    }
}

// The devpath is built from the last path component, e.g. "/dev/input/event5" becomes
// "/devices/virtual/input/event5". A nonzero openError is returned as is by every later Open.
void FakeUvcDriver::AddInputNode(const std::string& devnode, const std::string& usbSyspath,
                                 int openError) {
    std::lock_guard lock(mutex_);
    auto node = std::make_unique<Node>();
    node->input = true;
    node->config.devnode = devnode;
    node->config.devpath = "/devices/virtual/input/" + devnode.substr(devnode.rfind('/') + 1);
    node->config.usbSyspath = usbSyspath;
    node->config.openError = openError;
    node->config.capabilities.clear();
    nodes_.push_back(std::move(node));
}

// Queues one key press as four raw input_event records: key down, sync, key up, sync. Timestamps
// are left zero, and Read hands the records out whole.
void FakeUvcDriver::PressButton(const std::string& inputDevnode) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfPath(inputDevnode);
    if (!node)
        return;
    auto push = [&](std::uint16_t type, std::uint16_t code, std::int32_t value) {
        input_event e{};
        e.type = type;
        e.code = code;
        e.value = value;
        std::vector<std::uint8_t> bytes(sizeof e);
        std::memcpy(bytes.data(), &e, sizeof e);
        node->inputEvents.push_back(bytes);
    };
    // Press and release each get their own SYN_REPORT, so a reader sees two separate reports.
    push(EV_KEY, KEY_CAMERA, 1);
    push(EV_SYN, SYN_REPORT, 0);
    push(EV_KEY, KEY_CAMERA, 0);
    push(EV_SYN, SYN_REPORT, 0);
    changed_.notify_all();
}

// Frames are keyed by format, and DQBUF delivers them only while the node's current format equals
// that key. Waiters are notified even when the devnode is unknown and nothing was queued.
void FakeUvcDriver::QueueFrame(const std::string& devnode, FakeFormat format, FakeFrame frame) {
    std::lock_guard lock(mutex_);
    if (Node* node = NodeOfPath(devnode))
        node->frames[format].push_back(std::move(frame));
    changed_.notify_all();
}

void FakeUvcDriver::QueueFrames(const std::string& devnode, FakeFormat format,
                                std::vector<FakeFrame> frames) {
    std::lock_guard lock(mutex_);
    if (Node* node = NodeOfPath(devnode))
        for (FakeFrame& frame : frames)
            node->frames[format].push_back(std::move(frame));
    changed_.notify_all();
}

// Replaces any earlier pacing for the format. The same frame is delivered again every interval
// after STREAMON, and an interval of zero or less turns pacing off.
void FakeUvcDriver::PaceFrames(const std::string& devnode, FakeFormat format,
                               std::chrono::microseconds interval, FakeFrame frame) {
    std::lock_guard lock(mutex_);
    if (Node* node = NodeOfPath(devnode))
        node->pacing[format] = {interval, std::move(frame)};
    changed_.notify_all();
}

std::vector<FakeEvent> FakeUvcDriver::Timeline(const std::string& devnode) const {
    std::lock_guard lock(mutex_);
    const Node* node = NodeOfPath(devnode);
    return node ? node->timeline : std::vector<FakeEvent>{};
}

int FakeUvcDriver::FramesLost(const std::string& devnode) const {
    std::lock_guard lock(mutex_);
    const Node* node = NodeOfPath(devnode);
    return node ? node->framesLost : 0;
}

// The count must match exactly, not at least. The function returns false if that is not seen
// before the timeout.
bool FakeUvcDriver::WaitForQueuedBuffers(const std::string& devnode, int count,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const Node* node = NodeOfPath(devnode);
        return node && std::count(node->queued.begin(), node->queued.end(), true) == count;
    });
}

bool FakeUvcDriver::WaitForFramesTaken(const std::string& devnode, int count,
                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const Node* node = NodeOfPath(devnode);
        return node && node->framesTaken >= count;
    });
}

// Timed entries feed Timeline and plain entries feed Log. DQBUF writes only to the timeline.
void FakeUvcDriver::Record(Node& node, std::string entry) {
    node.timeline.push_back({std::chrono::steady_clock::now(), entry});
    node.log.push_back(std::move(entry));
}

// Catches the paced stream up to the clock. Every interval that elapsed since STREAMON but has not
// been handled yet (arrived) becomes one frame placed in a buffer or counted as lost. Filled
// buffers wait in node.filled for DQBUF.
void FakeUvcDriver::Advance(Node& node) {
    if (!node.streaming)
        return;
    const auto pacing = node.pacing.find(node.format);
    if (pacing == node.pacing.end() || pacing->second.interval.count() <= 0)
        return;
    const auto interval = pacing->second.interval;
    // Integer division rounds down, e.g. with a 33 ms interval and 100 ms since STREAMON, due is
    // 3, so frames 0 to 2 are handled and the fourth waits until 132 ms.
    const long long due = (std::chrono::steady_clock::now() - node.streamOnAt) / interval;
    for (; node.arrived < due; ++node.arrived) {
        // The oldest buffer the driver holds takes the frame; with none, the
        // frame is lost, as uvcvideo loses it.
        auto slot = std::find(node.queued.begin(), node.queued.end(), true);
        if (slot == node.queued.end()) {
            ++node.framesLost;
            continue;
        }
        const auto index = static_cast<std::uint32_t>(slot - node.queued.begin());
        const FakeFrame& frame = pacing->second.frame;
        std::vector<std::uint8_t>& buffer = node.buffers[index];
        // A frame larger than the buffer is cut to the buffer size and flagged
        // V4L2_BUF_FLAG_ERROR, on top of the frame's own flags.
        const std::size_t size = std::min(frame.bytes.size(), buffer.size());
        std::copy_n(frame.bytes.begin(), size, buffer.begin());
        node.queued[index] = false;
        node.filled.push_back({index, static_cast<std::uint32_t>(size),
                               frame.flags | (size < frame.bytes.size() ? V4L2_BUF_FLAG_ERROR
                                                                         : 0u)});
    }
}

// Gives the due time of the next paced frame, which Poll uses to wake up in time. For example,
// with arrived 3 and a 33 ms interval, the result is STREAMON plus 132 ms.
std::optional<std::chrono::steady_clock::time_point>
FakeUvcDriver::NextArrival(const Node& node) const {
    if (!node.streaming)
        return std::nullopt;
    const auto pacing = node.pacing.find(node.format);
    if (pacing == node.pacing.end() || pacing->second.interval.count() <= 0)
        return std::nullopt;
    return node.streamOnAt + pacing->second.interval * (node.arrived + 1);
}

// Replaces any earlier script for the same request on this node. Scripted decrements only a
// positive count, so a negative count fails forever and a count of 0 disables the script.
void FakeUvcDriver::FailIoctl(const std::string& devnode, unsigned long request, int negativeErrno,
                              int count) {
    std::lock_guard lock(mutex_);
    if (Node* node = NodeOfPath(devnode))
        node->failures[request] = {negativeErrno, count};
}

std::vector<std::string> FakeUvcDriver::Log(const std::string& devnode) const {
    std::lock_guard lock(mutex_);
    const Node* node = NodeOfPath(devnode);
    return node ? node->log : std::vector<std::string>{};
}

// Counts every extension-unit query on any node, including queries that then failed. Combinations
// never seen give 0.
int FakeUvcDriver::XuQueries(int unit, int selector, int query) const {
    std::lock_guard lock(mutex_);
    auto it = xuQueries_.find({unit, selector, query});
    return it == xuQueries_.end() ? 0 : it->second;
}

// Reads the stored value directly, without an ioctl. An unknown node or control id reads as 0.
std::int32_t FakeUvcDriver::ControlValue(const std::string& devnode, std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const Node* node = NodeOfPath(devnode);
    return node && node->config.controls.count(id) ? node->config.controls.at(id).value : 0;
}

int FakeUvcDriver::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(handles_.size());
}

// Sums across all nodes, including unplugged ones, so mappings that were never unmapped stay
// counted.
int FakeUvcDriver::MappedBuffers() const {
    std::lock_guard lock(mutex_);
    int mapped = 0;
    for (const auto& node : nodes_)
        mapped += node->mapped;
    return mapped;
}

int FakeUvcDriver::FramesTaken(const std::string& devnode) const {
    std::lock_guard lock(mutex_);
    const Node* node = NodeOfPath(devnode);
    return node ? node->framesTaken : 0;
}

// The condition runs with the driver lock held, once at the start and again after each
// notification of changed_.
bool FakeUvcDriver::WaitForLog(
    const std::string& devnode,
    const std::function<bool(const std::vector<std::string>&)>& condition,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const Node* node = NodeOfPath(devnode);
        return node && condition(node->log);
    });
}

// The caller must already hold mutex_. Handles stay mapped to their node until Close, even after
// an unplug.
FakeUvcDriver::Node* FakeUvcDriver::NodeOfFd(int fd) {
    auto it = handles_.find(fd);
    return it == handles_.end() ? nullptr : it->second;
}

// The caller must hold mutex_.
FakeUvcDriver::Node* FakeUvcDriver::NodeOfPath(const std::string& devnode) const {
    // The newest node of that name (a re-plug reuses names).
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it)
        if ((*it)->config.devnode == devnode)
            return it->get();
    return nullptr;
}

// Input nodes carry only their paths, subsystem and USB syspath. Video nodes add udev properties
// with the IDs as four lowercase hex digits, e.g. vendor 0x46d becomes "046d".
UdevNode FakeUvcDriver::Describe(const Node& node) const {
    UdevNode u;
    u.devnode = node.config.devnode;
    u.devpath = node.config.devpath;
    u.subsystem = node.input ? "input" : "video4linux";
    if (!node.input) {
        if (!node.config.capabilities.empty())
            u.properties["ID_V4L_CAPABILITIES"] = node.config.capabilities;
        u.properties["ID_V4L_PRODUCT"] = node.config.product_name;
        char id[8];
        std::snprintf(id, sizeof id, "%04x", node.config.vendor);
        u.properties["ID_VENDOR_ID"] = id;
        std::snprintf(id, sizeof id, "%04x", node.config.product);
        u.properties["ID_MODEL_ID"] = id;
        u.usbVendor = node.config.vendor;
        u.usbProduct = node.config.product;
        u.usbInterface = node.config.usbInterface;
    }
    u.usbSyspath = node.config.usbSyspath;
    return u;
}

// The caller holds mutex_. Each queued event adds 1 to the eventfd counter, so the monitor
// descriptor polls readable until ReceiveEvent drains it.
void FakeUvcDriver::Event(const std::string& action, UdevNode node) {
    if (monitorFd_ < 0)
        return; // nobody listens yet
    events_.push_back({action, std::move(node)});
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(monitorFd_, &one, sizeof one);
    }
}

// Handles come from a counter, not from the kernel, and the flags are ignored. Failures return
// negative errno values instead of setting errno.
int FakeUvcDriver::Open(const std::string& path, int) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfPath(path);
    if (!node || !node->present)
        return -ENOENT;
    if (node->config.openError)
        return node->config.openError;
    const int fd = nextHandle_++;
    handles_[fd] = node;
    return fd;
}

// When the closing handle owns the node's buffers, streaming stops and the buffers are dropped, as
// the driver would do, so another handle can then claim the node. Other handles' state is left
// alone.
int FakeUvcDriver::Close(int fd) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfFd(fd);
    if (!node)
        return -EBADF;
    if (node->owner == fd) { // the driver frees what the handle held
        node->streaming = false;
        node->buffers.clear();
        node->queued.clear();
        node->filled.clear();
        node->owner = -1;
    }
    handles_.erase(fd);
    return 0;
}

// Returns 0 when nothing is scripted, otherwise the scripted negative errno, and uses up one
// failure when the count is positive.
int FakeUvcDriver::Scripted(Node& node, unsigned long request) {
    auto it = node.failures.find(request);
    if (it == node.failures.end() || it->second.second == 0)
        return 0;
    if (it->second.second > 0)
        --it->second.second;
    return it->second.first;
}

// Unknown handles and absent devices are rejected before any scripted failure applies. Notifying
// after every request, successful or not, lets the Wait* helpers see buffer and log changes.
int FakeUvcDriver::Ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfFd(fd);
    if (!node)
        return -EBADF;
    if (!node->present)
        return -ENODEV;
    const int r = VideoIoctl(fd, *node, request, argument);
    changed_.notify_all();
    return r;
}

// The checks run in a fixed order: unknown control, refused lookups, scripted GET_CUR errors, busy
// answers, then the query itself. A control refuses the first refusedLooks lookups with -ENOENT
// and is found from then on.
int FakeUvcDriver::XuIoctl(Node& node, void* argument) {
    auto* q = static_cast<uvc_xu_control_query*>(argument);
    ++xuQueries_[{q->unit, q->selector, q->query}];
    auto it = node.config.xu.find({q->unit, q->selector});
    if (it == node.config.xu.end())
        return -ENOENT;
    FakeXuControl& control = it->second;
    if (!control.learned) {
        if (control.refusedLooks > 0) {
            --control.refusedLooks;
            return -ENOENT;
        }
        control.learned = true;
    }
    // A negative valueErrors count fails GET_CUR forever. A positive count fails that many times
    // and then stops.
    if (control.valueErrors != 0 && q->query == UVC_GET_CUR) {
        if (control.valueErrors > 0)
            --control.valueErrors;
        return control.valueError;
    }
    // GET_INFO is left out so a caller can still learn the control's capabilities while other
    // queries get -EBUSY.
    if (control.busyAnswers != 0 && q->query != UVC_GET_INFO) {
        if (control.busyAnswers > 0)
            --control.busyAnswers;
        return -EBUSY;
    }
    const std::size_t length = control.value.size();
    switch (q->query) {
    case UVC_GET_INFO:
        if (q->size != 1)
            return -ENOBUFS;
        q->data[0] = control.info;
        return 0;
    case UVC_GET_LEN:
        if (q->size != 2)
            return -ENOBUFS;
        // The length is written little-endian, e.g. a 10-byte value answers {0x0A, 0x00}.
        q->data[0] = static_cast<std::uint8_t>(length & 0xFF);
        q->data[1] = static_cast<std::uint8_t>(length >> 8);
        return 0;
    case UVC_GET_CUR:
        // Bit 0 of the info byte allows GET requests and bit 1 allows SET requests, following the
        // UVC GET_INFO layout. The buffer size must equal the value length exactly.
        if (!(control.info & 1))
            return -EBADRQC;
        if (q->size != length)
            return -ENOBUFS;
        std::memcpy(q->data, control.value.data(), length);
        return 0;
    case UVC_SET_CUR: {
        if (!(control.info & 2))
            return -EBADRQC;
        if (q->size != length)
            return -ENOBUFS;
        std::memcpy(control.value.data(), q->data, length);
        // Writing the command selector first zeroes the answer control, then fills it from
        // identityAnswer only when the written bytes equal the identity command. The four-iterator
        // std::equal also requires equal lengths, so a value longer than 8 bytes never matches,
        // while an 8-byte value is compared byte for byte.
        if (q->selector == kIdentityCommandControl) {
            auto answer = node.config.xu.find({q->unit, static_cast<int>(kIdentityAnswerControl)});
            if (answer != node.config.xu.end()) {
                std::vector<std::uint8_t>& bytes = answer->second.value;
                std::fill(bytes.begin(), bytes.end(), 0);
                std::uint8_t command[8];
                std::memcpy(command, &kIdentityCommand, sizeof command);
                if (std::equal(control.value.begin(), control.value.end(), command,
                               command + std::min<std::size_t>(length, 8)))
                    std::copy_n(node.config.identityAnswer.begin(),
                                std::min(bytes.size(), node.config.identityAnswer.size()),
                                bytes.begin());
            }
        }
        return 0;
    }
    default:
        return -EBADRQC;
    }
}

// A scripted failure is returned before the request is even recognised, so it can also fail
// requests this switch does not handle.
int FakeUvcDriver::VideoIoctl(int fd, Node& node, unsigned long request, void* argument) {
    if (const int failure = Scripted(node, request))
        return failure;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(argument);
        std::memset(cap, 0, sizeof *cap);
        std::strcpy(reinterpret_cast<char*>(cap->driver), "uvcvideo");
        // The capabilities field reports the device caps plus V4L2_CAP_DEVICE_CAPS, which tells
        // the caller that device_caps is filled in.
        cap->capabilities = node.config.deviceCaps | V4L2_CAP_DEVICE_CAPS;
        cap->device_caps = node.config.deviceCaps;
        return 0;
    }
    case UVCIOC_CTRL_QUERY:
        return XuIoctl(node, argument);
    case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(argument);
        auto it = node.config.controls.find(q->id);
        if (it == node.config.controls.end())
            return -EINVAL;
        q->minimum = it->second.min;
        q->maximum = it->second.max;
        q->step = it->second.step;
        q->default_value = it->second.def;
        q->flags = it->second.disabled ? V4L2_CTRL_FLAG_DISABLED : 0;
        return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(argument);
        auto it = node.config.controls.find(c->id);
        if (it == node.config.controls.end())
            return -EINVAL;
        // Only S_CTRL checks the range and writes to the log. A value outside min..max returns
        // -ERANGE and leaves the stored value unchanged.
        if (request == VIDIOC_G_CTRL) {
            c->value = it->second.value;
            return 0;
        }
        if (c->value < it->second.min || c->value > it->second.max)
            return -ERANGE;
        it->second.value = c->value;
        Record(node, "S_CTRL " + std::to_string(c->id) + "=" + std::to_string(c->value));
        return 0;
    }
    // Under the V4L2 convention, EINVAL at index 0 means no frame sizes are listed.
    case VIDIOC_ENUM_FRAMESIZES:
        return -EINVAL;
    case VIDIOC_S_FMT: {
        // Refused with -EBUSY while another handle owns the buffers, or while streaming.
        if (node.owner >= 0 && node.owner != fd) {
            Record(node, "S_FMT busy"); // another handle streams
            return -EBUSY;
        }
        if (node.streaming)
            return -EBUSY;
        auto* f = static_cast<v4l2_format*>(argument);
        FakeFormat wanted{f->fmt.pix.pixelformat, f->fmt.pix.width, f->fmt.pix.height};
        const auto& list = node.config.streamFormats;
        // An exact match of fourcc, width and height wins. Otherwise the first offered format is
        // forced on the caller, and with no list the request is taken as asked. For example,
        // asking for MJPG 1280x720 when only YUYV 640x480 is offered returns YUYV 640x480.
        FakeFormat chosen = list.empty() ? wanted : list.front();
        for (const FakeFormat& offered : list)
            if (offered == wanted)
                chosen = offered;
        node.format = chosen;
        // Only YUYV gets a stride: two bytes per pixel, e.g. width 640 gives 1280. Other formats
        // report 0.
        node.bytesPerLine = chosen.fourcc == V4L2_PIX_FMT_YUYV ? int(chosen.width * 2) : 0;
        f->fmt.pix.pixelformat = chosen.fourcc;
        f->fmt.pix.width = chosen.width;
        f->fmt.pix.height = chosen.height;
        f->fmt.pix.bytesperline = static_cast<std::uint32_t>(node.bytesPerLine);
        Record(node, "S_FMT " + FourccText(chosen.fourcc) + " " +
                           std::to_string(chosen.width) + "x" + std::to_string(chosen.height));
        return 0;
    }
    // The requested count is logged before it is clamped. A count of 0 releases the buffers and
    // ownership, unless any buffer is still mapped.
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        if (node.owner >= 0 && node.owner != fd) {
            Record(node, "REQBUFS busy");
            return -EBUSY;
        }
        if (node.streaming)
            return -EBUSY;
        Record(node, "REQBUFS " + std::to_string(r->count));
        if (r->count == 0) {
            if (node.mapped > 0)
                return -EBUSY; // still mapped
            node.buffers.clear();
            node.queued.clear();
            node.filled.clear();
            node.owner = -1;
            return 0;
        }
        // Each buffer holds width*height*2 bytes, with at least 4096, e.g. 640x480 gives 614400
        // bytes. At most 4 buffers are given out, e.g. asking for 8 returns count 4, and ownership
        // moves to this handle.
        const std::size_t size =
            std::max<std::size_t>(std::size_t(node.format.width) * node.format.height * 2, 4096);
        node.buffers.assign(std::min<std::uint32_t>(r->count, 4), std::vector<std::uint8_t>(size));
        node.queued.assign(node.buffers.size(), false);
        r->count = static_cast<std::uint32_t>(node.buffers.size());
        node.owner = fd;
        return 0;
    }
    // Only the owning handle may use these, with an index below the buffer count. The offset
    // reported here is what Mmap expects. QBUF fails with -EINVAL on a buffer that is already
    // queued.
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (node.owner != fd || b->index >= node.buffers.size())
            return -EINVAL;
        b->length = static_cast<std::uint32_t>(node.buffers[b->index].size());
        b->m.offset = static_cast<std::uint32_t>(b->index * kBufferStride);
        if (request == VIDIOC_QBUF) {
            if (node.queued[b->index])
                return -EINVAL;
            node.queued[b->index] = true;
        }
        return 0;
    }
    // Paced frames that Advance has already placed in buffers come first, in fill order. Only
    // after that is a frame from the queue of the current format taken. When neither gives a
    // frame, the call returns -EAGAIN, like a non-blocking dequeue.
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (node.owner != fd || !node.streaming)
            return -EINVAL;
        Advance(node);
        if (!node.filled.empty()) {
            const Node::FilledBuffer filled = node.filled.front();
            node.filled.pop_front();
            b->index = filled.index;
            b->bytesused = filled.bytesused;
            b->flags = filled.flags;
            ++node.framesTaken;
            node.timeline.push_back({std::chrono::steady_clock::now(),
                                     "DQBUF " + std::to_string(node.format.width) + "x" +
                                         std::to_string(node.format.height)});
            return 0;
        }
        auto frames = node.frames.find(node.format);
        if (frames == node.frames.end() || frames->second.empty())
            return -EAGAIN;
        // The free queued buffer is found before the frame is popped, so a frame is not used up
        // when no buffer is available. The lowest queued index takes it.
        auto slot = std::find(node.queued.begin(), node.queued.end(), true);
        if (slot == node.queued.end())
            return -EAGAIN;
        const auto index = static_cast<std::uint32_t>(slot - node.queued.begin());
        FakeFrame frame = std::move(frames->second.front());
        frames->second.pop_front();
        std::vector<std::uint8_t>& buffer = node.buffers[index];
        const std::size_t size = std::min(frame.bytes.size(), buffer.size());
        std::copy_n(frame.bytes.begin(), size, buffer.begin());
        node.queued[index] = false;
        b->index = index;
        b->bytesused = static_cast<std::uint32_t>(size);
        b->flags = frame.flags | (size < frame.bytes.size() ? V4L2_BUF_FLAG_ERROR : 0);
        ++node.framesTaken;
        node.timeline.push_back({std::chrono::steady_clock::now(),
                                 "DQBUF " + std::to_string(node.format.width) + "x" +
                                     std::to_string(node.format.height)});
        return 0;
    }
    // Restarts the pacing clock and drops any filled buffers. Buffers queued before STREAMON stay
    // queued and receive the first frames.
    case VIDIOC_STREAMON:
        if (node.owner != fd)
            return -EINVAL;
        node.streaming = true;
        node.streamOnAt = std::chrono::steady_clock::now();
        node.arrived = 0;
        node.filled.clear();
        Record(node, "STREAMON");
        return 0;
    // Returns all buffers to the caller and discards filled ones. Frames queued for the format are
    // kept for the next STREAMON.
    case VIDIOC_STREAMOFF:
        if (node.owner != fd)
            return -EINVAL;
        node.streaming = false;
        std::fill(node.queued.begin(), node.queued.end(), false);
        node.filled.clear();
        Record(node, "STREAMOFF");
        return 0;
    default:
        return -ENOTTY;
    }
}

// The buffer index comes from the offset, and the requested length may not exceed that buffer's
// size. The returned pointer is the buffer's own storage, so it stays valid only until REQBUFS or
// Close reallocates or clears the buffers.
void* FakeUvcDriver::Mmap(std::size_t length, int fd, off_t offset, int* error) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfFd(fd);
    const auto index = static_cast<std::size_t>(offset / kBufferStride);
    if (!node || node->owner != fd || index >= node->buffers.size() ||
        length > node->buffers[index].size()) {
        if (error)
            *error = -EINVAL;
        return nullptr;
    }
    ++node->mapped;
    return node->buffers[index].data();
}

// Matches only the start address of a buffer on any node, and ignores the length.
int FakeUvcDriver::Munmap(void* address, std::size_t) {
    std::lock_guard lock(mutex_);
    for (const auto& node : nodes_)
        for (const auto& buffer : node->buffers)
            if (buffer.data() == address) {
                --node->mapped;
                return 0;
            }
    return -EINVAL;
}

// The caller holds mutex_. Unknown or absent handles count as ready so Poll can report POLLNVAL or
// POLLERR|POLLHUP. A streaming owner is ready when Advance has filled a buffer, or when a queued
// frame and a queued buffer both exist.
bool FakeUvcDriver::Readable(int fd) {
    Node* node = NodeOfFd(fd);
    if (!node || !node->present)
        return true; // errors show as readiness
    if (node->input)
        return !node->inputEvents.empty();
    if (!node->streaming || node->owner != fd)
        return false;
    Advance(*node);
    if (!node->filled.empty())
        return true;
    auto frames = node->frames.find(node->format);
    return frames != node->frames.end() && !frames->second.empty() &&
           std::find(node->queued.begin(), node->queued.end(), true) != node->queued.end();
}

// Fills revents for every entry and returns the number of ready entries, or 0 at the deadline. A
// timeout of zero or less checks only once.
int FakeUvcDriver::Poll(pollfd* fds, std::size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    auto ready = [&] {
        int n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            if (Readable(fds[i].fd)) {
                Node* node = NodeOfFd(fds[i].fd);
                fds[i].revents = static_cast<short>(!node            ? POLLNVAL
                                                    : !node->present ? (POLLERR | POLLHUP)
                                                                     : POLLIN);
                ++n;
            }
        }
        return n;
    };
    // Paced frames arrive by the clock: wake for the next one as well.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int n = 0;
    // Each wait ends at the deadline, or earlier at the next paced arrival on any polled handle,
    // because the clock alone sends no notification.
    while ((n = ready()) == 0 && std::chrono::steady_clock::now() < deadline) {
        auto until = deadline;
        for (std::size_t i = 0; i < count; ++i)
            if (const Node* node = NodeOfFd(fds[i].fd))
                if (const auto next = NextArrival(*node))
                    until = std::min(until, *next);
        changed_.wait_until(lock, until);
    }
    return n;
}

// Copies only whole queued records, e.g. a 48-byte buffer takes two 24-byte events and leaves the
// rest. It returns -EAGAIN when nothing fits or nothing is queued, and video nodes never have
// anything to read.
ssize_t FakeUvcDriver::Read(int fd, void* buffer, std::size_t length) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfFd(fd);
    if (!node)
        return -EBADF;
    if (!node->present)
        return -ENODEV;
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (!node->inputEvents.empty() && done + node->inputEvents.front().size() <= length) {
        const auto& e = node->inputEvents.front();
        std::memcpy(out + done, e.data(), e.size());
        done += e.size();
        node->inputEvents.pop_front();
    }
    return done ? static_cast<ssize_t>(done) : -EAGAIN;
}

// Serves only "<usbSyspath>/descriptors" of present video nodes, returning the first match in
// order of addition.
bool FakeUvcDriver::ReadFile(const std::string& path, std::vector<std::uint8_t>* contents) {
    std::lock_guard lock(mutex_);
    for (const auto& node : nodes_)
        if (node->present && !node->input && node->config.usbSyspath + "/descriptors" == path) {
            *contents = node->config.descriptors;
            return true;
        }
    return false;
}

// Returns an empty string for an unknown path. An absent node still answers.
std::string FakeUvcDriver::GroupOf(const std::string& path) {
    std::lock_guard lock(mutex_);
    Node* node = NodeOfPath(path);
    return node ? node->config.group : std::string();
}

// The "input" subsystem lists input nodes, and any other subsystem name lists video nodes. Only
// present nodes are listed.
std::vector<UdevNode> FakeUvcDriver::Enumerate(const std::string& subsystem) {
    std::lock_guard lock(mutex_);
    std::vector<UdevNode> list;
    for (const auto& node : nodes_)
        if (node->present && (subsystem == "input") == node->input)
            list.push_back(Describe(*node));
    return list;
}

// Repeated calls return the same eventfd. A creation failure is returned as a negative errno, and
// events raised before a successful start are not kept.
int FakeUvcDriver::StartMonitor() {
    std::lock_guard lock(mutex_);
    if (monitorFd_ < 0)
        monitorFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return monitorFd_ < 0 ? -errno : monitorFd_;
}

// Events come out in the order they were raised. The eventfd counter is drained only when the last
// event is taken, so the monitor descriptor stays readable while any events remain.
bool FakeUvcDriver::ReceiveEvent(UdevEvent* event) {
    std::lock_guard lock(mutex_);
    if (monitorFd_ < 0 || events_.empty())
        return false;
    *event = std::move(events_.front());
    events_.pop_front();
    if (events_.empty()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(monitorFd_, &count, sizeof count);
    }
    return true;
}
