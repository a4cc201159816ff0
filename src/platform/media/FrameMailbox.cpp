/*
 * A single-slot, mutex-guarded hand-off from posting threads to one reader. Post replaces the held
 * frame and raises a fresh flag, and TakeFresh consumes that flag. The wake callback fires at most
 * once until WakeHandled or SetWake re-arms it.
 */
#include "platform/media/FrameMailbox.h"

#include <utility>

void FrameMailbox::Post(QImage frame) {
    QImage dropped; // freed outside the lock
    std::lock_guard lock(mutex_);
    dropped = std::exchange(frame_, std::move(frame));
    fresh_ = true;
    ++posted_;
    // wakePending_ collapses a burst of posts into one wake: if three Posts arrive before the
    // reader calls WakeHandled, only the first invokes wake_.
    if (wake_ && !wakePending_) {
        wakePending_ = true;
        wake_();
    }
}

QImage FrameMailbox::Frame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

bool FrameMailbox::TakeFresh() {
    std::lock_guard lock(mutex_);
    return std::exchange(fresh_, false) && !frame_.isNull();
}

int FrameMailbox::Posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

QSize FrameMailbox::TargetSize() const {
    std::lock_guard lock(mutex_);
    return target_;
}

void FrameMailbox::SetTargetSize(QSize size) {
    std::lock_guard lock(mutex_);
    target_ = size;
}

void FrameMailbox::SetWake(std::function<void()> wake) {
    std::function<void()> previous; // destroyed outside the lock
    std::lock_guard lock(mutex_);
    previous = std::exchange(wake_, std::move(wake));
    wakePending_ = false;
}

void FrameMailbox::WakeHandled() {
    std::lock_guard lock(mutex_);
    wakePending_ = false;
}
