#pragma once

#include "platform/media/FrameMailbox.h"
#include "platform/media/MediaGraph.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>

// The video renderer's window (UI thread only). Frames arrive from a
// streaming thread through the shared mailbox, which keeps only the newest
// one; one queued update is outstanding at a time, so a fast stream never
// floods the UI thread.
class VideoRendererWindow : public QWidget {
    Q_OBJECT

public:
    explicit VideoRendererWindow(QWidget* parent = nullptr);
    ~VideoRendererWindow() override;

    // Shared with the filters that feed the window or size their output by it.
    const std::shared_ptr<FrameMailbox>& Mailbox() const { return mailbox_; }

    // Keeps the frame and schedules a repaint (as a post to the mailbox).
    void PresentFrame(QImage frame) { mailbox_->Post(std::move(frame)); }
    QImage CurrentFrame() const { return mailbox_->Frame(); }
    int FramesPresented() const { return mailbox_->Posted(); }
    int FramesPainted() const { return painted_.load(); }

    // Paints the current frame over `target` (what paintEvent does): a frame
    // of the target's size is copied as it is, any other is scaled.
    void PaintFrame(QPainter& painter, const QRect& target);

    // Mouse and keyboard input goes on to this widget when set.
    void SetMessageDrain(QWidget* drain) { drain_ = drain; }
    QWidget* MessageDrain() const { return drain_; }

    // The decoder upstream reads it (through the mailbox) to pick its scale.
    QSize TargetSize() const { return mailbox_->TargetSize(); }
    // Records the current size as the target (also done on every resize,
    // which Qt delays for hidden widgets).
    void NoteGeometry();

signals:
    // On the UI thread, after a newly presented frame was painted.
    void framePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::shared_ptr<FrameMailbox> mailbox_ = std::make_shared<FrameMailbox>();
    std::atomic<int> painted_{0};
    QPointer<QWidget> drain_; // may go away before us
};

// The window of a video renderer filter made by CoCreateInstance of
// CLSID_VideoRenderer (or inserted by RenderStream); null for other filters
// and once the window is gone. UI thread only.
VideoRendererWindow* VideoRendererWindowOf(IBaseFilter* renderer);
// The mailbox a video renderer filter posts its frames to; null for other
// filters. Lives as long as anyone holds it.
std::shared_ptr<FrameMailbox> VideoRendererMailboxOf(IBaseFilter* renderer);
