/*
 * Watches the scanner's button on a thread of its own. It looks for the input event node
 * registered under the given USB device, retrying a few times, then polls that node and calls
 * `pressed` for each key press. This continues until a stop is requested or the device goes away.
 * All kernel access goes through KernelInterface, whose Open, Poll and Read report failure as
 * negative errno values.
 */
#include "platform/devices/v4l2/ButtonReader.h"

#include "platform/Logging.h"

#include <linux/input.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>

namespace {
constexpr int kPollTimeoutMs = 100;
constexpr int kSearches = 5; // the driver registers the device shortly after the open
constexpr auto kSearchPause = std::chrono::milliseconds(1000);
} // namespace

ButtonReader::ButtonReader(std::shared_ptr<KernelInterface> kernel, std::string usbSyspath,
                           std::function<void()> pressed)
    : kernel_(std::move(kernel)), usbSyspath_(std::move(usbSyspath)), pressed_(std::move(pressed)) {
    // An empty syspath starts no thread, so the reader then does nothing.
    if (!usbSyspath_.empty())
        thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

ButtonReader::~ButtonReader() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

int ButtonReader::FindAndOpen() {
    for (const UdevNode& node : kernel_->Enumerate("input")) {
        if (node.usbSyspath != usbSyspath_ || node.devnode.rfind("/dev/input/event", 0) != 0)
            continue;
        const int fd = kernel_->Open(node.devnode, O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
            qCDebug(lcDevices) << "reading the scanner's button from" << node.devnode.c_str();
            return fd;
        }
        qCDebug(lcDevices) << "the scanner's button" << node.devnode.c_str()
                           << "is not readable, errno" << -fd << "; the window's key serves";
        return -1; // found but closed to us: stop looking
    }
    // -2 means no node yet, which Loop retries; -1 ends the search at once.
    return -2;
}

void ButtonReader::Loop(std::stop_token stop) {
    int fd = -2;
    // Up to five searches one second apart, because the node appears only after the open; a stop
    // request ends them early.
    for (int search = 0; search < kSearches && fd == -2 && !stop.stop_requested(); ++search) {
        fd = FindAndOpen();
        if (fd == -2) {
            std::mutex m;
            std::condition_variable_any wake;
            std::unique_lock lock(m);
            // The predicate never holds, so the wait ends only when the pause runs out or at once
            // on a stop request.
            wake.wait_for(lock, stop, kSearchPause, [] { return false; });
        }
    }
    if (fd < 0)
        return;
    while (!stop.stop_requested()) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = kernel_->Poll(&ready, 1, kPollTimeoutMs);
        // The 100 ms timeout lets the loop notice a stop request that quickly.
        if (polled == 0 || polled == -EINTR)
            continue;
        if (polled < 0)
            break;
        input_event events[16];
        const ssize_t n = kernel_->Read(fd, events, sizeof events);
        if (n == -EAGAIN || n == -EINTR)
            continue;
        if (n <= 0)
            break; // ENODEV: the scanner is gone
        // Value 1 is a key press, while releases (0) and repeats (2) are ignored. The division
        // drops a partial event at the end of a read.
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(input_event); ++i)
            if (events[i].type == EV_KEY && events[i].code == KEY_CAMERA && events[i].value == 1)
                pressed_();
    }
    kernel_->Close(fd);
}
