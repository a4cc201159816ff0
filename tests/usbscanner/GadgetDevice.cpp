/*
 * Runs the emulated scanner on gadgetfs: Start writes the descriptors to the controller file, then
 * three threads share the device. The control thread reads ep0 events, answers standard requests
 * itself and hands class requests, with their data stage, to UvcFunction. The stream thread wakes
 * on each commit or stop, draws frames through FrameSource and writes them in payloads to the
 * video endpoint. The status thread sends queued button presses and releases on the status
 * endpoint. Endpoint writes go through InterruptibleWriter so another thread can abandon them.
 * InstallInterruptSignal must run before any thread here sends kInterruptSignal, or that signal's
 * default action ends the process.
 */
#include "GadgetDevice.h"

#include "Payload.h"

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The one signal that the ReadDeadline timers, the writers' watcher threads and Unplug all send;
// it only has to break a blocking read or write.
constexpr int kInterruptSignal = SIGUSR1;
// Counted from when Button queued the press, not from when its write starts.
constexpr auto kButtonDeliveryLimit = std::chrono::milliseconds(1500);
// dummy_hcd moves an OUT request's data in the same pass as its setup: the
// data is there before we see the setup event, however loaded the machine.
constexpr auto kDataStageLimit = std::chrono::milliseconds(300);

// Having a handler at all makes a blocked read or write come back with EINTR instead of the signal
// ending the process.
void InterruptHandler(int) {}

// The system message followed by the number in parentheses.
std::string ErrorText(int error) {
    return std::string(std::strerror(error)) + " (" + std::to_string(error) + ")";
}

// Realtime puts the thread at FIFO priority 50, ahead of the idle and normal threads that draw and
// send frames; SCHED_OTHER needs priority 0. The result is ignored: without the right to raise it,
// the thread keeps its current policy.
void SetScheduling(bool realtime) {
    sched_param param{};
    if (realtime) {
        param.sched_priority = 50;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    } else {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
}

// Names in the directory, space-separated, leaving out those that begin with a dot; empty when it
// cannot be opened. Error messages use it to show which files gadgetfs offers.
std::string Listing(const std::string& dir) {
    std::string names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names += std::string(names.empty() ? "" : " ") + e->d_name;
        closedir(d);
    }
    return names;
}

} // namespace

// Process-wide; the empty mask blocks no other signals while the handler runs.
void InstallInterruptSignal() {
    struct sigaction action {};
    action.sa_handler = InterruptHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the write must come back with EINTR
    sigaction(kInterruptSignal, &action, nullptr);
}

namespace {

// A one-shot timer that signals the calling thread, to bound a blocking read.
class ReadDeadline {
public:
    // SIGEV_THREAD_ID with gettid() aims the signal at the thread that builds the deadline, the
    // one about to read, not at any thread of the process. When timer_create fails, armed_ stays
    // false and Passed() is true at once, so the first EINTR ends the read.
    explicit ReadDeadline(std::chrono::milliseconds limit) {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = kInterruptSignal;
        event._sigev_un._tid = gettid();
        armed_ = timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        if (!armed_)
            return;
        itimerspec when{};
        // For example, 300 ms is 300000000 ns: tv_sec 0, tv_nsec 300000000.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        // An all-zero it_value would disarm the timer, so a zero limit becomes 1 ns and still
        // fires.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
            when.it_value.tv_nsec = 1;
        timer_settime(timer_, 0, &when, nullptr);
        // end_ lets Passed() tell the timer's EINTR from one caused by some other signal.
        end_ = std::chrono::steady_clock::now() + limit;
    }
    // Deleting the timer as the scope ends stops it firing later; one that already fired only
    // reaches the empty handler.
    ~ReadDeadline() {
        if (armed_)
            timer_delete(timer_);
    }
    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;

    bool Passed() const { return !armed_ || std::chrono::steady_clock::now() >= end_; }

private:
    timer_t timer_{};
    bool armed_ = false;
    std::chrono::steady_clock::time_point end_;
};

} // namespace

// Retries the read after each EINTR until the deadline has passed, then sorts the outcome. For
// example, wLength 2 gives a 3-byte buffer: a 2-byte read is Taken, 3 bytes or 1 byte is
// WrongLength, and an interrupted read past the deadline is Lost with error EINTR.
DataStageRead ReadDataStage(int fd, std::size_t length, std::chrono::milliseconds limit) {
    DataStageRead result;
    // One byte more than asked for shows a data stage longer than wLength.
    std::vector<std::uint8_t> buffer(length + 1);
    ssize_t n = -1;
    int error = 0;
    {
        const ReadDeadline deadline(limit);
        for (;;) {
            n = ::read(fd, buffer.data(), buffer.size());
            error = errno;
            if (n >= 0 || error != EINTR || deadline.Passed())
                break;
        }
    }
    // completed stays false here, which tells Class that ep0 still waits for this request's stage
    // to end.
    if (n < 0) {
        result.error = error;
        // EIDRM: the next setup came before we asked; ep0 still waits for
        // this request's stage to end.
        result.stage = error == EIDRM ? DataStage::Replaced : DataStage::Lost;
        return result;
    }
    // Once a read has returned data, ep0 has moved past this data stage, whatever the data turns
    // out to be.
    result.completed = true;
    // A newer setup while we read: gadgetfs has put its data stage in the
    // buffer we read from. poll() reports that abort as a hang-up.
    pollfd p{fd, POLLIN, 0};
    // A zero timeout only looks; without a hang-up, no newer setup came behind this one.
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) {
        result.stage = DataStage::Replaced;
        return result;
    }
    // Shorter or longer than wLength; the bytes are kept only for the log.
    if (static_cast<std::size_t>(n) != length) {
        result.stage = DataStage::WrongLength;
        buffer.resize(static_cast<std::size_t>(n));
        result.data = std::move(buffer);
        return result;
    }
    // Drops the spare byte used to detect a too-long stage.
    buffer.resize(length);
    result.data = std::move(buffer);
    result.stage = DataStage::Taken;
    return result;
}

// Phrases that follow "ep0 data stage of <request>" in Class's log line; "?" covers a value
// outside the enum.
const char* DataStageName(DataStage stage) {
    switch (stage) {
    case DataStage::Taken: return "taken";
    case DataStage::WrongLength: return "of the wrong length";
    case DataStage::Replaced: return "overtaken by the next request";
    case DataStage::Lost: return "lost";
    }
    return "?";
}

// The thread is started in the body, after every member is built; as the last member, thread_ is
// also destroyed first, so the jthread joins before mutex_ and wake_ go.
InterruptibleWriter::InterruptibleWriter() {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

InterruptibleWriter::~InterruptibleWriter() {
    thread_.request_stop();
    wake_.notify_all();
}

// Publishes the thread and token before checking allowed_. Either the watcher sees a stale
// writing_ and signals, or this check sees the token withdrawn; no change slips between the two.
// For example, token 5 with allowed 6 returns -ECANCELED without writing.
ssize_t InterruptibleWriter::Write(int fd, const void* data, std::size_t size,
                                   std::uint64_t token) {
    writer_.store(pthread_self());
    writing_.store(token);
    if (allowed_.load() != token) {
        writing_.store(0);
        return -ECANCELED;
    }
    // Blocks until the host takes the data; the watcher's signal makes it return -1 with EINTR or
    // a short count.
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    // Clearing writing_ is what stops the watcher's signals.
    writing_.store(0);
    // A write that finished in full counts even if its token was withdrawn meanwhile; only a
    // failed or short one is reported as cancelled.
    if (allowed_.load() != token && (n < 0 || static_cast<std::size_t>(n) != size))
        return -ECANCELED;
    return n < 0 ? -error : n;
}

// Also drops a pending AllowFor deadline, so an earlier expiry cannot withdraw this token. The
// deadline is changed under the mutex because Run reads it under the same lock. If a write of
// another token is under way, the notify lets Run see it as stale and start signalling.
void InterruptibleWriter::Allow(std::uint64_t token) {
    {
        std::lock_guard lock(mutex_);
        allowed_.store(token);
        deadline_ = std::chrono::steady_clock::time_point::max();
    }
    wake_.notify_all();
}

// When the deadline comes, Run clears allowed_ only if this token is still the allowed one; a
// later Allow or AllowFor keeps its own token.
void InterruptibleWriter::AllowFor(std::uint64_t token, std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        allowed_.store(token);
        deadline_ = std::chrono::steady_clock::now() + limit;
        deadlineToken_ = token;
    }
    wake_.notify_all();
}

// With no deadline, the wait also ends every 200 ms, so a stale write is caught even if no notify
// came after writing_ changed.
void InterruptibleWriter::Run(std::stop_token stop) {
    SetScheduling(false);
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            auto stale = [this] {
                const std::uint64_t w = writing_.load();
                return w != 0 && w != allowed_.load();
            };
            if (deadline_ == std::chrono::steady_clock::time_point::max())
                wake_.wait_for(lock, stop, std::chrono::milliseconds(200), stale);
            else
                wake_.wait_until(lock, stop, deadline_, stale);
            // Puts the deadline back to max so one expiry is handled once.
            if (std::chrono::steady_clock::now() >= deadline_) {
                if (allowed_.load() == deadlineToken_)
                    allowed_.store(0);
                deadline_ = std::chrono::steady_clock::time_point::max();
            }
        }
        // Signals outside the lock, so Allow can run meanwhile. A signal that arrives before the
        // writer has entered write() does nothing, so it is sent again every millisecond until
        // writing_ is cleared or names the allowed token.
        for (;;) {
            const std::uint64_t w = writing_.load();
            if (w == 0 || w == allowed_.load() || stop.stop_requested())
                break;
            pthread_kill(writer_.load(), kInterruptSignal);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// The stream observer calls StreamChanged on each commit or stop.
GadgetDevice::GadgetDevice(UvcFunction& function, Record& record, GadgetOptions options)
    : function_(function), record_(record), options_(std::move(options)),
      frames_(function.Description().jpegQuality) {
    function_.SetStreamObserver([this] { StreamChanged(); });
}

// Writing the descriptors to the controller file is what makes the device appear to the host.
// PrepareFrames runs before the stream thread exists, because preparedGeneration_ then belongs to
// that thread. The control thread gets no stop token: it ends when Unplug sets ep0_ to -1.
bool GadgetDevice::Start(std::string* error) {
    const std::string path = options_.gadgetDir + "/" + options_.controller;
    ep0_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
        *error = path + ": " + ErrorText(errno) + "; in " + options_.gadgetDir + ": " +
                 Listing(options_.gadgetDir);
        return false;
    }
    const std::vector<std::uint8_t> setup = GadgetSetup(function_.Description());
    if (::write(ep0_, setup.data(), setup.size()) != static_cast<ssize_t>(setup.size())) {
        *error = path + ": the descriptors were refused: " + ErrorText(errno);
        return false;
    }
    record_.Line("plug " + path);
    PrepareFrames();
    // The control thread starts last, so the stream and status threads already wait when the first
    // event can arrive.
    stream_ = std::jthread([this](std::stop_token stop) { StreamLoop(stop); });
    status_ = std::jthread([this](std::stop_token stop) { StatusLoop(stop); });
    control_ = std::jthread([this] { ControlLoop(); });
    return true;
}

// exchange makes a second call return at once, and the -1 left in ep0_ is what ends ControlLoop.
void GadgetDevice::Unplug() {
    const int fd = ep0_.exchange(-1);
    if (fd < 0)
        return;
    // gadgetfs lets go of the device when the controller file's last user is
    // done with it, and a read under way on the control thread is one: the
    // file is closed, then that read is interrupted.
    ::close(fd);
    // After a failed Start there is no control thread to wake.
    if (!control_.joinable())
        return;
    pthread_kill(control_.native_handle(), kInterruptSignal);
    // The control thread leaves its loop after the file is let go of.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Signals again every 2 ms for up to 2 s: a signal sent before the thread re-enters read is
    // lost on the empty handler.
    while (!controlEnded_.load() && std::chrono::steady_clock::now() < end) {
        pthread_kill(control_.native_handle(), kInterruptSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// With both flags set, the press is queued ahead of the release with the same time, so the release
// waits until the press has gone out or been dropped.
void GadgetDevice::Button(bool press, bool release) {
    {
        std::lock_guard lock(statusMutex_);
        const auto now = std::chrono::steady_clock::now();
        if (press)
            buttonStates_.push_back({1, now});
        if (release)
            buttonStates_.push_back({0, now});
    }
    statusWake_.notify_all();
}

// One read returns whole events; for example, n of twice an event's size gives count 2.
void GadgetDevice::ControlLoop() {
    SetScheduling(options_.realtime);
    usb_gadgetfs_event events[5];
    int lastError = 0;
    for (;;) {
        const int fd = ep0_.load();
        if (fd < 0) { // unplugged
            controlEnded_ = true;
            return;
        }
        const ssize_t n = ::read(fd, events, sizeof events);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR)
                continue;
            if (e == EIDRM) {
                // The host sent the next request before we answered this one.
                record_.Line("ep0 request aborted by the next one");
                continue;
            }
            // Each distinct error is logged once until a read succeeds; the 100 ms pause keeps a
            // lasting error from spinning the thread.
            if (e != lastError)
                record_.Line("ep0 read failed: " + ErrorText(e));
            lastError = e;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        lastError = 0;
        const std::size_t count = static_cast<std::size_t>(n) / sizeof events[0];
        for (std::size_t i = 0; i < count; ++i) {
            const usb_gadgetfs_event& event = events[i];
            switch (event.type) {
            case GADGETFS_CONNECT:
                // Any speed other than high counts as full; speed_ later picks the bulk packet
                // size for the stream.
                speed_ = event.u.speed == USB_SPEED_HIGH ? UsbSpeed::High : UsbSpeed::Full;
                record_.Line(std::string("connect ") +
                             (speed_ == UsbSpeed::High ? "high-speed" : "full-speed"));
                break;
            case GADGETFS_DISCONNECT:
                record_.Line("disconnect");
                function_.Stop();
                break;
            case GADGETFS_SUSPEND:
                record_.Line("suspend");
                break;
            case GADGETFS_SETUP: {
                const usb_ctrlrequest& c = event.u.setup;
                // The setup fields are little-endian on the wire.
                HandleSetup({c.bRequestType, c.bRequest, le16toh(c.wValue), le16toh(c.wIndex),
                             le16toh(c.wLength)});
                break;
            }
            default:
                break;
            }
        }
    }
}

// Class requests are taken only when aimed at an interface; vendor requests and class requests to
// other recipients are stalled.
void GadgetDevice::HandleSetup(const SetupPacket& setup) {
    const int type = setup.requestType & USB_TYPE_MASK;
    if (type == USB_TYPE_STANDARD)
        Standard(setup);
    else if (type == USB_TYPE_CLASS && (setup.requestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE)
        Class(setup);
    else
        StallRequest(setup);
}

// Sends no more than wLength: an 18-byte answer to wLength 9 goes out as 9 bytes. A failed write
// is only logged.
void GadgetDevice::Reply(const SetupPacket& setup, const std::vector<std::uint8_t>& data) {
    const std::size_t n = std::min<std::size_t>(data.size(), setup.length);
    if (::write(ep0_, data.data(), n) < 0)
        record_.Line("ep0 answer lost: " + ErrorText(errno));
}

// gadgetfs stalls on I/O in the "wrong" direction: a read for an IN request,
// a write for an OUT request.
void GadgetDevice::StallRequest(const SetupPacket& setup) {
    // The dummy byte just gives the zero-length call a valid pointer; (void)! discards the result.
    char none = 0;
    if (setup.requestType & USB_DIR_IN)
        (void)!::read(ep0_, &none, 0);
    else
        (void)!::write(ep0_, &none, 0);
}

// The empty read finishes the status stage of a request without a data stage.
void GadgetDevice::Acknowledge() {
    char none = 0;
    if (::read(ep0_, &none, 0) < 0)
        record_.Line("ep0 status stage: " + ErrorText(errno));
}

// After a data stage that never came (or one a newer setup overtook), ep0
// still waits for the request's end and reads nothing else. An empty read
// ends it: a stall when the newest request is an IN one, else a status
// stage; the newest request's own setup event still follows.
void GadgetDevice::LeaveDataStage() {
    // Each EIDRM means yet another request overtook the one being left; four tries bound the loop,
    // and any other result ends it.
    char none = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::read(ep0_, &none, 0) >= 0 || errno != EIDRM)
            return;
    }
}

// Only string descriptors are answered here: the high byte of wValue is the descriptor type and
// the low byte the index, so 0x0302 asks for string 2.
void GadgetDevice::Standard(const SetupPacket& setup) {
    switch (setup.request) {
    case USB_REQ_GET_DESCRIPTOR:
        if ((setup.value >> 8) == USB_DT_STRING) {
            const auto text = StringDescriptor(function_.Description(), setup.value & 0xFF);
            if (text.empty())
                StallRequest(setup);
            else
                Reply(setup, text);
            return;
        }
        break;
    case USB_REQ_SET_CONFIGURATION:
        // A nonzero configuration opens the endpoints, and 0 stops the stream; both are
        // acknowledged, even when the endpoints failed.
        if (setup.value != 0) {
            const bool ok = ConfigureEndpoints();
            record_.Line("configuration " + std::to_string(setup.value) +
                         (ok ? "" : " (endpoints failed)"));
        } else {
            function_.Stop();
            record_.Line("configuration 0");
        }
        Acknowledge();
        return;
    case USB_REQ_SET_INTERFACE:
        // Only alternate 0 on interfaces up to the streaming one is accepted; other alternates are
        // stalled.
        if (setup.value == 0 && setup.index <= kStreamingInterface) {
            if (setup.index == kStreamingInterface)
                function_.Stop();
            record_.Line("interface " + std::to_string(setup.index) + " alternate 0");
            Acknowledge();
            return;
        }
        break;
    case USB_REQ_GET_INTERFACE:
        if (setup.index <= kStreamingInterface) {
            // Always alternate 0.
            Reply(setup, {0});
            return;
        }
        break;
    case USB_REQ_GET_STATUS:
        // Two zero status bytes, whatever the recipient.
        Reply(setup, {0, 0});
        return;
    default:
        break;
    }
    record_.Line("standard request " + std::to_string(setup.request) + " stalled");
    StallRequest(setup);
}

// An OUT request's data stage must be read before the request is handled. IN requests are answered
// with data or a stall, and OUT requests without data with an acknowledgement or a stall. The
// reply's delay sleeps on the control thread, so it holds up the host's request and every later
// event.
void GadgetDevice::Class(const SetupPacket& setup) {
    const bool in = setup.requestType & USB_DIR_IN;
    std::vector<std::uint8_t> data;
    if (!in && setup.length > 0) {
        DataStageRead stage = ReadDataStage(ep0_, setup.length, kDataStageLimit);
        // Only a read that never returned leaves ep0 waiting for the stage to end.
        if (!stage.completed)
            LeaveDataStage();
        if (stage.stage != DataStage::Taken) {
            // Never a value from another request: the control refuses the
            // request as if it had come without data.
            record_.Line(std::string("ep0 data stage of ") + RequestName(setup.request) + " " +
                         DataStageName(stage.stage) +
                         (stage.data.empty() ? "" : " (" + std::to_string(stage.data.size()) +
                                                        " of " + std::to_string(setup.length) +
                                                        " bytes)") +
                         (stage.error ? ": " + ErrorText(stage.error) : ""));
            stage.data.clear();
        }
        data = std::move(stage.data);
    }
    const ControlReply reply = function_.Handle(setup, data);
    if (reply.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    if (in) {
        if (reply.stall)
            StallRequest(setup);
        else
            Reply(setup, reply.data);
    } else if (setup.length == 0) {
        if (reply.stall)
            StallRequest(setup);
        else
            Acknowledge();
    }
    // An OUT request with data has had its status stage already: gadgetfs
    // cannot stall it any more, the refusal shows in the error code only.
    record_.Line(reply.record + (reply.stall && !in && setup.length > 0 ? " (acknowledged)" : ""));
}

// The endpoint file takes a four-byte value 1 followed by the full-speed and then the high-speed
// descriptor. Returns -1 after logging when the file cannot be opened or configured, closing it in
// the second case.
int GadgetDevice::OpenEndpoint(const std::string& file, const std::vector<std::uint8_t>& full,
                               const std::vector<std::uint8_t>& high) {
    const std::string path = options_.gadgetDir + "/" + file;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        record_.Line("cannot open " + path + ": " + ErrorText(errno) + "; endpoints: " +
                     Listing(options_.gadgetDir));
        return -1;
    }
    std::vector<std::uint8_t> config = {1, 0, 0, 0};
    config.insert(config.end(), full.begin(), full.end());
    config.insert(config.end(), high.begin(), high.end());
    if (::write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
        record_.Line("cannot configure " + path + ": " + ErrorText(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Once per plug: a second SET_CONFIGURATION keeps the endpoints as they are.
bool GadgetDevice::ConfigureEndpoints() {
    const DeviceDescription& d = function_.Description();
    // Only missing endpoints are opened, so one that failed is tried again on the next nonzero
    // SET_CONFIGURATION. The result is true only when every endpoint the description asks for is
    // open.
    if (videoFd_.load() < 0)
        videoFd_ = OpenEndpoint(d.videoEndpointFile, VideoEndpointDescriptor(d, UsbSpeed::Full),
                                VideoEndpointDescriptor(d, UsbSpeed::High));
    if (d.statusEndpoint && statusFd_.load() < 0)
        statusFd_ =
            OpenEndpoint(d.statusEndpointFile, StatusEndpointDescriptor(d, UsbSpeed::Full),
                         StatusEndpointDescriptor(d, UsbSpeed::High));
    streamWake_.notify_all();
    statusWake_.notify_all();
    return videoFd_.load() >= 0 && (!d.statusEndpoint || statusFd_.load() >= 0);
}

// On the control thread, right after a commit or a stop: the write still
// pending belongs to the old stream and goes.
void GadgetDevice::StreamChanged() {
    // Allow comes first: withdrawing the old generation breaks the pending write, so the stream
    // thread can get back to its wait and see the counter change.
    std::uint64_t generation = 0;
    function_.Committed(&generation);
    videoWriter_.Allow(generation);
    {
        std::lock_guard lock(streamMutex_);
        ++streamChanges_;
    }
    streamWake_.notify_all();
}

// Every MJPEG size drawn ahead for the settings in force.
void GadgetDevice::PrepareFrames() {
    // YUYV sizes are left to Frame, which draws them when they are asked for.
    std::vector<FrameSource::Size> sizes;
    for (const StreamFormat& format : function_.Description().formats)
        if (format.pixels == PixelFormat::Mjpeg)
            for (const FrameSize& frame : format.frames)
                sizes.push_back({format.pixels, frame.width, frame.height});
    std::uint64_t generation = 0;
    const PictureSettings settings = function_.Settings(&generation);
    frames_.Prepare(std::move(sizes), settings, generation);
    // StreamLoop compares against this to call again only when the settings change.
    preparedGeneration_ = generation;
}

// The outer loop waits for a commit or stop, and continues without streaming when nothing is
// committed or the video endpoint is not open. The inner loop sends frames until the next change.
// Each write carries the commit's generation as its token, so StreamChanged can cancel it.
void GadgetDevice::StreamLoop(std::stop_token stop) {
    SetScheduling(false);
    std::uint64_t seen = 0;
    bool frameId = false;
    std::uint64_t frames = 0;
    for (;;) {
        {
            std::unique_lock lock(streamMutex_);
            streamWake_.wait(lock, stop, [&] { return streamChanges_ != seen; });
            if (stop.stop_requested())
                return;
            seen = streamChanges_;
        }
        std::uint64_t generation = 0;
        const std::optional<StreamParameters> p = function_.Committed(&generation);
        const int fd = videoFd_.load();
        if (!p || fd < 0)
            continue;
        const DeviceDescription& d = function_.Description();
        // The indices are 1-based: formatIndex 1 is formats[0].
        const StreamFormat& format = d.formats[p->formatIndex - 1u];
        const FrameSize& size = format.frames[p->frameIndex - 1u];
        // The interval is in 100 ns units: 333333 gives 33333 µs, about 30 frames a second.
        const auto interval = std::chrono::microseconds(p->interval / 10);
        const std::size_t packet = BulkPacketSize(speed_);
        record_.Line("stream start " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) +
                     (format.pixels == PixelFormat::Mjpeg ? " mjpeg" : " yuyv") +
                     " interval=" + std::to_string(p->interval));
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            std::uint64_t settingsGeneration = 0;
            const PictureSettings settings = function_.Settings(&settingsGeneration);
            if (settingsGeneration != preparedGeneration_)
                PrepareFrames();
            const auto frame = frames_.Frame(format.pixels, size.width, size.height, settings,
                                             settingsGeneration);
            std::size_t bytes = frame->size();
            // Only MJPEG is cut, since its size varies with the picture.
            if (format.pixels == PixelFormat::Mjpeg && bytes > p->maxFrameBytes) {
                record_.Line("frame larger than the committed frame size; cut");
                bytes = p->maxFrameBytes;
            }
            // Stops at the first write that fails or comes back short, which leaves result holding
            // that outcome.
            const auto payloads = Packetise(frame->data(), bytes, frameId, p->maxPayload, packet);
            ssize_t result = 0;
            for (const auto& payload : payloads) {
                result = videoWriter_.Write(fd, payload.data(), payload.size(), generation);
                if (result != static_cast<ssize_t>(payload.size()))
                    break;
            }
            if (result == -ECANCELED)
                break; // a new commit or a stop: the loop above picks it up
            // Any frame that was not cancelled flips the frame ID, even a failed or cut one; the
            // log below shows the ID the frame went out with, before this flip.
            frameId = !frameId;
            if (result < 0) {
                record_.Line("stream write failed: " + ErrorText(static_cast<int>(-result)));
                // With the endpoint shut down or gone, the stream waits for the next change; other
                // errors pause 50 ms and go on with the next frame.
                if (result == -ESHUTDOWN || result == -ENODEV)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } else if (result != static_cast<ssize_t>(payloads.back().size())) {
                record_.Line("frame cut short");
            } else {
                record_.Line("frame " + std::to_string(++frames) + " " +
                             std::to_string(size.width) + "x" + std::to_string(size.height) +
                             " bytes=" + std::to_string(bytes) +
                             " fid=" + std::to_string(frameId ? 0 : 1) +
                             " settings=" + std::to_string(settingsGeneration));
            }
            next += interval;
            const auto now = std::chrono::steady_clock::now();
            // With a 33 ms interval and next 100 ms behind now, next becomes now. A frame late by
            // less than one interval keeps its slot and goes out at once.
            if (next < now - interval)
                next = now; // late (the host was not reading): no burst to catch up
            std::unique_lock lock(streamMutex_);
            // wait_until returns the predicate, which is true when a commit or stop came; the
            // outer loop then reads the new state.
            if (streamWake_.wait_until(lock, stop, next, [&] { return streamChanges_ != seen; }))
                break;
            if (stop.stop_requested())
                return;
        }
    }
}

// A press reaches the host only while it polls the endpoint (uvcvideo
// stops when the device is suspended): one that cannot go out within
// kButtonDeliveryLimit of being asked for is dropped, so that it cannot land
// on whoever opens the camera next. A release waits as long as it takes:
// the host must not keep a key down that was let go.
void GadgetDevice::StatusLoop(std::stop_token stop) {
    SetScheduling(false);
    // The status packet names the streaming interface as the source of the event.
    const std::uint8_t originator = kStreamingInterface;
    for (;;) {
        ButtonState state{};
        {
            std::unique_lock lock(statusMutex_);
            statusWake_.wait(lock, stop, [this] { return !buttonStates_.empty(); });
            if (stop.stop_requested())
                return;
            state = buttonStates_.front();
            buttonStates_.pop_front();
        }
        const char* what = state.pressed ? "button press" : "button release";
        const int fd = statusFd_.load();
        if (fd < 0) {
            record_.Line(std::string(what) + " not sent: no status endpoint configured");
            continue;
        }
        // Streaming interface status, event 0 (button), value 1 pressed / 0 released.
        const std::uint8_t packet[4] = {0x02, originator, 0x00, state.pressed};
        // A fresh token for each state, so the deadline of an earlier press cannot cancel this
        // write.
        const std::uint64_t token = ++statusToken_;
        if (state.pressed) {
            // A press queued 1000 ms ago has 500 ms left. One queued 2 s ago gets 0, and Run
            // withdraws its token at once.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                state.queued + kButtonDeliveryLimit - std::chrono::steady_clock::now());
            statusWriter_.AllowFor(token, std::max(left, std::chrono::milliseconds(0)));
        } else {
            statusWriter_.Allow(token);
        }
        const ssize_t n = statusWriter_.Write(fd, packet, sizeof packet, token);
        if (n == static_cast<ssize_t>(sizeof packet)) {
            record_.Line(std::string(what) + " delivered");
            continue;
        }
        record_.Line(std::string(what) + " not delivered: " +
                     (n == -ECANCELED ? std::string("the host did not poll")
                                      : ErrorText(static_cast<int>(-n))));
        if (state.pressed) {
            // The release of a press the host never saw stays home too.
            std::lock_guard lock(statusMutex_);
            // Only a release at the head of the queue is dropped, which is where Button puts the
            // release queued with the press.
            if (!buttonStates_.empty() && buttonStates_.front().pressed == 0)
                buttonStates_.pop_front();
        }
    }
}
