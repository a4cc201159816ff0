#include "platform/media/VideoRenderer.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

VideoRendererWindow::VideoRendererWindow(QWidget* parent) : QWidget(parent) {
    // We paint every pixel ourselves.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // The wake runs on the posting thread while the mailbox is locked, and the
    // destructor detaches under that lock: it can only queue an update for a
    // window that is still alive. Qt drops the queued call if the window dies
    // before it runs.
    mailbox_->SetWake([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                mailbox_->WakeHandled();
                update();
            },
            Qt::QueuedConnection);
    });
}

VideoRendererWindow::~VideoRendererWindow() {
    mailbox_->SetWake(nullptr);
}

void VideoRendererWindow::PaintFrame(QPainter& painter, const QRect& target) {
    const QImage frame = mailbox_->Frame();
    if (frame.isNull()) {
        painter.fillRect(target, Qt::black);
        return;
    }
    if (frame.size() == target.size()) {
        painter.drawImage(target.topLeft(), frame);
        return;
    }
    // The decoder already picked a scale close to the window: a plain
    // nearest-pixel stretch is enough and keeps the paint cheap.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, frame);
}

void VideoRendererWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintFrame(painter, rect());
    if (mailbox_->TakeFresh()) {
        ++painted_;
        emit framePainted();
    }
}

void VideoRendererWindow::NoteGeometry() {
    mailbox_->SetTargetSize(size());
}

void VideoRendererWindow::resizeEvent(QResizeEvent* event) {
    NoteGeometry();
    QWidget::resizeEvent(event);
}

bool VideoRendererWindow::event(QEvent* event) {
    QWidget* drain = drain_.data();
    if (!drain)
        return QWidget::event(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF local = drain->mapFromGlobal(mouse->globalPosition());
        QMouseEvent copy(mouse->type(), local, mouse->scenePosition(), mouse->globalPosition(),
                         mouse->button(), mouse->buttons(), mouse->modifiers());
        QCoreApplication::sendEvent(drain, &copy);
        return true;
    }
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        QCoreApplication::sendEvent(drain, event);
        return true;
    default:
        return QWidget::event(event);
    }
}
