#pragma once

#include <QImage>
#include <QSize>

#include <functional>
#include <mutex>

// What the streaming threads and the video renderer's window share: the newest
// frame and the size the window paints at. The filters and the window each
// hold it by std::shared_ptr, so a filter that outlives the window writes into
// a mailbox nobody reads any more instead of into a dead widget.
class FrameMailbox {
public:
    // Any thread: keeps the frame (dropping an unread older one) and, when a
    // reader is attached and has not been woken yet, wakes it. Never waits
    // for the reader's thread.
    void Post(QImage frame);
    QImage Frame() const;
    // True once for every posted frame that was not taken yet.
    bool TakeFresh();
    int Posted() const;

    // The size the reader paints at; the MJPEG decoder picks its scale by it.
    QSize TargetSize() const;
    void SetTargetSize(QSize size);

    // The reader's wake-up. It runs under the mailbox's lock, so the reader
    // can detach (set an empty one) while a streaming thread posts; it must
    // only queue work for the reader's thread. After a wake, no other comes
    // until the reader calls WakeHandled.
    void SetWake(std::function<void()> wake);
    void WakeHandled();

private:
    mutable std::mutex mutex_;
    QImage frame_;
    bool fresh_ = false;
    int posted_ = 0;
    QSize target_;
    std::function<void()> wake_;
    bool wakePending_ = false;
};
