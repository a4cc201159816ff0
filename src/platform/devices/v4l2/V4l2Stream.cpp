/*
 * Runs one mmap capture stream on a V4L2 node, with a poll thread that feeds preview frames to one
 * sink and, on request, a single still JPEG to another. Start configures the capture format,
 * queues the buffers and starts the thread. Loop polls, dequeues, skips stale live frames through
 * TakeNewest, hands frames to HandleFrame and requeues them. A still either takes the next good
 * frame when the still format equals the capture format, or switches the stream to the still
 * format, drops warm-up frames, keeps one good JPEG and switches back. Stop joins the thread
 * before the buffers are released.
 */
#include "platform/devices/v4l2/V4l2Stream.h"

#include "platform/Logging.h"
#include "platform/devices/v4l2/FrameData.h"

#include <linux/videodev2.h>

#include <QString>

#include <cerrno>
#include <poll.h>

namespace {

// The count asked of VIDIOC_REQBUFS; the driver may grant a different number, and Configure uses
// whatever it grants.
constexpr std::uint32_t kBufferCount = 4;
// It also bounds how late the still deadline and a pending still are checked when no frame
// arrives.
constexpr int kPollTimeoutMs = 100; // how soon a stop is noticed

// Maps a negative errno from setup to an HRESULT: EBUSY becomes the sharing violation, ENOSPC (see
// the STREAMON check in Configure) a no-resources code, and anything else goes to
// HresultFromErrno.
HRESULT StreamResult(int negativeErrno) {
    if (negativeErrno == -EBUSY)
        return kSharingViolation;
    if (negativeErrno == -ENOSPC)
        return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
    return HresultFromErrno(negativeErrno);
}

// The span from `from` to `to` in milliseconds, as a double for the one-decimal log timings; it is
// negative when `to` is earlier.
double MsBetween(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

// One process-wide timing shared by every stream and created on first use; the loop reads
// warmupFrames and giveUp each time a still begins, so a change applies to the next still.
V4l2StillTiming& StillTiming() {
    static V4l2StillTiming timing;
    return timing;
}

V4l2Stream::V4l2Stream(std::shared_ptr<V4l2Node> node) : node_(std::move(node)) {}

V4l2Stream::~V4l2Stream() {
    Stop();
}

// Sets the format, then requests, maps and queues the buffers and turns streaming on, returning 0
// or a negative errno. A failure after buffers were granted tears down what was set up, so the
// stream is left with no buffers and not streaming.
int V4l2Stream::Configure(const V4l2Format& format) {
    KernelInterface& k = node_->Kernel();
    const int fd = node_->Fd();
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = format.width;
    f.fmt.pix.height = format.height;
    f.fmt.pix.pixelformat = format.fourcc;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    int r = k.Ioctl(fd, VIDIOC_S_FMT, &f);
    if (r < 0) {
        qCDebug(lcDevices) << node_->Info().devnode.c_str() << ": setting the format failed, errno"
                           << -r;
        return r;
    }
    // The driver may adjust fourcc, width and height, so current_ takes them from its answer; the
    // interval is kept from the request because v4l2_pix_format carries none. bytesPerLine_ goes
    // to the preview sink with every frame.
    current_ = {f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height, format.interval};
    bytesPerLine_ = static_cast<int>(f.fmt.pix.bytesperline);
    // Equality ignores the interval, so only a change of fourcc or size is logged; for example,
    // asking for 1920x1080 and getting 1280x720 logs both sizes.
    if (!(current_ == format))
        qCDebug(lcDevices) << node_->Info().devnode.c_str() << ": driver chose" << current_.width
                           << "x" << current_.height << "instead of" << format.width << "x"
                           << format.height;

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    r = k.Ioctl(fd, VIDIOC_REQBUFS, &request);
    if (r < 0)
        return r;
    // Zero granted buffers leave nothing to capture; this is reported as -ENOMEM.
    if (request.count == 0) {
        Teardown();
        return -ENOMEM;
    }
    // One slot per granted buffer, each null at first, so Teardown unmaps only those mapped before
    // a failure. Because the list is not empty, Teardown also frees the driver's buffers.
    buffers_.assign(request.count, {});
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        r = k.Ioctl(fd, VIDIOC_QUERYBUF, &b);
        if (r < 0)
            break;
        int error = 0;
        void* address = k.Mmap(b.length, fd, static_cast<off_t>(b.m.offset), &error);
        if (!address) {
            // Mmap reports failure as a null address; its error is returned when set, and -ENOMEM
            // otherwise.
            r = error ? error : -ENOMEM;
            break;
        }
        // Recorded before QBUF, so a failed queue still leaves the mapping for Teardown to unmap.
        buffers_[i] = {address, b.length};
        r = k.Ioctl(fd, VIDIOC_QBUF, &b);
        if (r < 0)
            break;
    }
    if (r >= 0) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        r = k.Ioctl(fd, VIDIOC_STREAMON, &type);
        // ENOSPC is only logged here; StreamResult turns it into the no-resources code for Start.
        if (r == -ENOSPC)
            qCDebug(lcDevices) << node_->Info().devnode.c_str()
                               << ": the device asks for more USB bandwidth than is free";
    }
    if (r < 0) {
        Teardown();
        return r;
    }
    // Set only after STREAMON succeeds. Teardown uses it to decide on STREAMOFF, and the loop
    // reads false as the sign that a still tore the stream down.
    streaming_ = true;
    return 0;
}

// Undoes Configure in reverse: stream off, unmap every mapped buffer, then REQBUFS with count 0 to
// free the driver's buffers. Errors are ignored. A repeated call does nothing, as it finds no
// stream and no buffers.
void V4l2Stream::Teardown() {
    KernelInterface& k = node_->Kernel();
    const int fd = node_->Fd();
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        k.Ioctl(fd, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
    }
    for (const Buffer& b : buffers_)
        if (b.address)
            k.Munmap(b.address, b.length);
    if (!buffers_.empty()) {
        v4l2_requestbuffers release{};
        release.count = 0;
        release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        release.memory = V4L2_MEMORY_MMAP;
        k.Ioctl(fd, VIDIOC_REQBUFS, &release);
    }
    buffers_.clear();
}

// Stop runs first, so any running thread ends before the fields it reads are replaced. The thread
// starts only if the capture format was configured; a failure returns the mapped HRESULT with no
// thread, so Running stays false.
HRESULT V4l2Stream::Start(const V4l2Format& capture, std::optional<V4l2Format> still,
                          PreviewSink preview, StillSink stillSink) {
    Stop();
    capture_ = capture;
    still_ = std::move(still);
    preview_ = std::move(preview);
    stillSink_ = std::move(stillSink);
    mode_ = Mode::Preview;
    stillRequested_ = false;
    ended_ = false;
    const int r = Configure(capture_);
    if (r < 0)
        return StreamResult(r);
    // The jthread passes its stop token to Loop; Stop requests the stop and joins.
    thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    return S_OK;
}

// Joining before Teardown keeps the poll thread away from buffers that are being unmapped; ended_
// is cleared so a later Start begins afresh.
void V4l2Stream::Stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    if (staleFrames_ > 0)
        qCDebug(lcCapture) << node_->Info().devnode.c_str() << ":" << staleFrames_
                           << "live frames were older than a newer one and given back undecoded";
    staleFrames_ = 0;
    Teardown();
    ended_ = false;
}

// Running is false both before Start and after the loop has ended on its own, e.g. on ENODEV. The
// time is stored before the flag is raised because the loop reads the time right after taking the
// flag.
HRESULT V4l2Stream::RequestStill() {
    if (!Running())
        return VFW_E_NOT_RUNNING;
    stillAskedAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
    stillRequested_ = true;
    return S_OK;
}

void V4l2Stream::LogStillTaken() const {
    // What a report about a slow scan needs: where the time went between the
    // trigger and the still leaving the stream.
    const auto now = std::chrono::steady_clock::now();
    qCDebug(lcCapture).noquote()
        << QStringLiteral("still %1x%2 taken %3 ms after it was asked: noticed after %4 ms, "
                          "stream switched in %5 ms, %6 frames dropped and one kept in %7 ms")
               .arg(current_.width)
               .arg(current_.height)
               .arg(MsBetween(stillClock_.asked, now), 0, 'f', 1)
               .arg(MsBetween(stillClock_.asked, stillClock_.begun), 0, 'f', 1)
               .arg(MsBetween(stillClock_.begun, stillClock_.switched), 0, 'f', 1)
               .arg(stillClock_.dropped)
               .arg(MsBetween(stillClock_.switched, now), 0, 'f', 1);
}

// Releases whatever is left of the still stream and reconfigures the capture format; false means
// no stream is left and the caller ends the loop.
bool V4l2Stream::ResumePreview() {
    Teardown();
    mode_ = Mode::Preview;
    const int r = Configure(capture_);
    if (r < 0) {
        qCDebug(lcDevices) << node_->Info().devnode.c_str() << ": the preview cannot resume, errno"
                           << -r;
        return false;
    }
    return true;
}

// Runs on the poll thread until the stop token is set or the device fails; Start and Stop change
// the non-atomic fields only while no thread runs.
void V4l2Stream::Loop(std::stop_token stop) {
    KernelInterface& k = node_->Kernel();
    const int fd = node_->Fd();
    while (!stop.stop_requested()) {
        // exchange clears the flag as it reads it, so each request starts at most one still; a
        // request made while a still is under way waits until the mode is back to preview.
        if (mode_ == Mode::Preview && stillRequested_.exchange(false)) {
            stillClock_ = {};
            stillClock_.asked = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(stillAskedAt_.load()));
            stillClock_.begun = stillClock_.switched = std::chrono::steady_clock::now();
            if (!still_) {
                qCDebug(lcDevices) << "still asked for, but no still format is set";
            } else if (*still_ == current_) {
                mode_ = Mode::StillSameFormat;
                deadline_ = std::chrono::steady_clock::now() + StillTiming().giveUp;
            } else {
                Teardown();
                const int r = Configure(*still_);
                // The device is gone, so there is no preview to return to.
                if (r == -ENODEV)
                    break;
                if (r < 0) {
                    qCDebug(lcDevices) << "switching to the still format failed, errno" << -r;
                    if (!ResumePreview())
                        break;
                    continue;
                }
                stillClock_.switched = std::chrono::steady_clock::now();
                mode_ = Mode::Still;
                warmupLeft_ = StillTiming().warmupFrames;
                deadline_ = std::chrono::steady_clock::now() + StillTiming().giveUp;
            }
        }
        // If giveUp has passed without a still, only a switched stream must be reconfigured; a
        // same-format still simply returns to preview.
        if (mode_ != Mode::Preview && std::chrono::steady_clock::now() > deadline_) {
            qCDebug(lcDevices) << "no good still frame came; back to the preview";
            if (mode_ == Mode::Still && !ResumePreview())
                break;
            mode_ = Mode::Preview;
        }

        pollfd ready{fd, POLLIN, 0};
        const int polled = k.Poll(&ready, 1, kPollTimeoutMs);
        // On a timeout or a signal, go back to the top, where the stop token, a new still and the
        // deadline are checked again.
        if (polled == 0 || polled == -EINTR)
            continue;
        // A still asked for while waiting begins before the frames are taken,
        // so that the newest of them can be it.
        if (mode_ == Mode::Preview && stillRequested_.load())
            continue;
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        const int r = k.Ioctl(fd, VIDIOC_DQBUF, &b);
        // Nothing was ready to dequeue after all.
        if (r == -EAGAIN)
            continue;
        if (r < 0) {
            // ENODEV: unplugged; the removal closes the device. Anything
            // else leaves no stream to read either.
            qCDebug(lcDevices) << node_->Info().devnode.c_str() << ": stream ended, errno" << -r;
            break;
        }
        // A still after the switch counts its frames one by one; the
        // picture on screen wants only the newest.
        if (mode_ != Mode::Still && !TakeNewest(&b))
            break;
        // A buffer with an index outside the mapped ones is not handed on, but it is still
        // requeued below.
        if (b.index < buffers_.size()) {
            const Buffer& buffer = buffers_[b.index];
            // bytesused is capped at the mapped length, so a sink never reads past the mapping.
            const std::size_t size = std::min<std::size_t>(b.bytesused, buffer.length);
            HandleFrame(static_cast<const std::uint8_t*>(buffer.address), size,
                        (b.flags & V4L2_BUF_FLAG_ERROR) != 0);
        }
        if (mode_ == Mode::Still && !streaming_)
            continue;
        if (!streaming_) { // the still was taken: back to the capture format
            // Nothing is requeued on this path, because the buffer went with the teardown in
            // HandleFrame.
            const auto resuming = std::chrono::steady_clock::now();
            if (!ResumePreview())
                break;
            qCDebug(lcCapture).noquote()
                << QStringLiteral("live picture back at %1x%2 in %3 ms")
                       .arg(current_.width)
                       .arg(current_.height)
                       .arg(MsBetween(resuming, std::chrono::steady_clock::now()), 0, 'f', 1);
            continue;
        }
        // Requeues the buffer so the driver can refill it; only ENODEV ends the loop here.
        const int q = k.Ioctl(fd, VIDIOC_QBUF, &b);
        if (q == -ENODEV)
            break;
    }
    // Running reads this flag, so RequestStill fails once the loop has ended, even before Stop
    // joins.
    ended_ = true;
}

// The same test as HandleFrame's `good`, but applied to a dequeued buffer and including the index
// bounds check.
bool V4l2Stream::IsGoodFrame(const v4l2_buffer& b) const {
    if (b.index >= buffers_.size() || (b.flags & V4L2_BUF_FLAG_ERROR) || b.bytesused == 0)
        return false;
    if (current_.fourcc != V4L2_PIX_FMT_MJPEG)
        return true;
    const Buffer& buffer = buffers_[b.index];
    return IsCompleteJpeg(static_cast<const std::uint8_t*>(buffer.address),
                          std::min<std::size_t>(b.bytesused, buffer.length));
}

// Example: with A (good) in hand and B (damaged) then C (good) waiting, B is given back because A
// is good, then A is given back for C; C is returned and staleFrames_ grows by 2.
bool V4l2Stream::TakeNewest(v4l2_buffer* newest) {
    // When decoding falls behind the stream, several buffers wait filled.
    // Taken in order, the picture would trail the film by all of them; so
    // every waiting buffer is taken, the newest complete frame is kept and
    // the others go straight back to the driver, undecoded.
    KernelInterface& k = node_->Kernel();
    const int fd = node_->Fd();
    bool newestGood = IsGoodFrame(*newest);
    for (;;) {
        v4l2_buffer next{};
        next.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        next.memory = V4L2_MEMORY_MMAP;
        if (k.Ioctl(fd, VIDIOC_DQBUF, &next) < 0)
            return true; // none left (an error shows on the next round)
        const bool nextGood = IsGoodFrame(next);
        v4l2_buffer stale = next;
        // Next is kept if it is good, or if the one in hand is bad; otherwise next is the one
        // given back.
        if (nextGood || !newestGood) {
            stale = *newest;
            *newest = next;
            newestGood = nextGood;
        }
        // Each buffer given back counts toward the log line that Stop writes.
        ++staleFrames_;
        if (k.Ioctl(fd, VIDIOC_QBUF, &stale) == -ENODEV)
            return false;
    }
}

// Judges the frame as IsGoodFrame does, then acts by mode: preview passes good frames on, and the
// two still modes try to turn a good MJPEG frame into the still.
void V4l2Stream::HandleFrame(const std::uint8_t* bytes, std::size_t size, bool damaged) {
    const bool mjpeg = current_.fourcc == V4L2_PIX_FMT_MJPEG;
    const bool good = !damaged && size > 0 && (!mjpeg || IsCompleteJpeg(bytes, size));
    switch (mode_) {
    case Mode::Preview:
        if (good)
            preview_(bytes, size, current_, bytesPerLine_);
        return;
    case Mode::StillSameFormat:
        if (!good)
            return;
        // Only an MJPEG frame gives a still here; either way the frame is shown and the mode goes
        // back to preview.
        if (mjpeg) {
            LogStillTaken();
            stillSink_(WithHuffmanTables(bytes, size));
        }
        mode_ = Mode::Preview;
        preview_(bytes, size, current_, bytesPerLine_);
        return;
    case Mode::Still:
        // Warm-up frames are dropped whatever their quality, and each one counts as dropped in the
        // log.
        if (warmupLeft_ > 0) {
            --warmupLeft_;
            ++stillClock_.dropped;
            return;
        }
        // With a YUYV still format no frame qualifies, so the loop's deadline brings the preview
        // back.
        if (!good || !mjpeg) {
            ++stillClock_.dropped;
            return;
        }
        LogStillTaken();
        stillSink_(WithHuffmanTables(bytes, size));
        // The buffers go with the teardown; the loop resumes the preview.
        Teardown();
        mode_ = Mode::Preview;
        return;
    }
}
