// Fitting the window to the screen it opens on.

#include "mainwindow/CQuilletDlg.h"

#include "resources/DialogTemplate.h"
#include "resources/ResourceIds.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Until the window system has framed the window its frame is unknown: assume
// a usual one, borders of a few pixels and a title bar.
constexpr QMargins kEstimatedFrame(5, 32, 5, 5);

// The smallest dialog font worth reading, in points.
constexpr double kMinimumPointSize = 7.0;

std::optional<QRect>& ScreenAreaOverride() {
    static std::optional<QRect> area;
    return area;
}

} // namespace

void CQuilletDlg::SetScreenAreaOverride(std::optional<QRect> area) {
    ScreenAreaOverride() = area;
}

QRect CQuilletDlg::AvailableScreenArea() const {
    if (ScreenAreaOverride())
        return *ScreenAreaOverride();
    QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    return where ? where->availableGeometry() : QRect();
}

QMargins CQuilletDlg::EstimatedFrameMargins() {
    return kEstimatedFrame;
}

QMargins CQuilletDlg::FrameMargins() const {
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (!isVisible() || frame == client)
        return kEstimatedFrame;
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

DialogBaseUnits CQuilletDlg::FittingBaseUnits(const QMargins& frame) const {
    const DialogTemplate& dialog = MainDialogTemplate();
    const DialogBaseUnits natural = DialogBaseUnitsForFont(DialogFont(dialog.fontPointSize));
    const QRect area = AvailableScreenArea();
    if (area.isEmpty())
        return natural;
    const QSize room(area.width() - frame.left() - frame.right(),
                     area.height() - frame.top() - frame.bottom());
    const double minScale = kMinimumPointSize / dialog.fontPointSize;
    DialogBaseUnits units =
        FitDialogBaseUnits(natural, QSize(dialog.width, dialog.height), room, minScale);
    if (units.scale == 1.0)
        return units;
    // The strip's slots stand side by side, each as wide as the first, and the
    // layout puts them back where the template says: both agree, and the slots
    // fill the strip, only when a slot is a whole number of pixels wide.
    const DialogControlTemplate* slot = FindDialogControl(dialog, IDC_STRIP_FIRST);
    const double slotPixels = slot->width * natural.x / 4.0;
    double whole = std::floor(slotPixels * units.scale);
    if (whole / slotPixels < minScale)
        whole = std::ceil(slotPixels * minScale);
    units.scale = whole / slotPixels;
    return units;
}

void CQuilletDlg::PlaceControlsFromTemplate() {
    const DialogTemplate& dialog = MainDialogTemplate();
    setFont(DialogFont(dialog.fontPointSize, baseUnits_.scale));
    // The window first, so that the layout does not move the controls after.
    resize(MapDialogRect(QRect(0, 0, dialog.width, dialog.height), baseUnits_).size());
    for (const DialogControlTemplate& row : dialog.controls)
        GetDlgItem(row.id)->setGeometry(
            MapDialogRect(QRect(row.x, row.y, row.width, row.height), baseUnits_));
}

void CQuilletDlg::LoadLayout() {
    std::vector<std::pair<QWidget*, DialogLayout::Rule>> children;
    for (const DialogControlTemplate& row : MainDialogTemplate().controls)
        children.emplace_back(GetDlgItem(row.id),
                              DialogLayout::Rule{row.moveX, row.moveY, row.growX, row.growY});
    layout_.Load(size(), children);
}

void CQuilletDlg::KeepOnScreen(const QMargins& frame) {
    const QRect area = AvailableScreenArea();
    if (area.isEmpty())
        return;
    // move() places the frame's top-left corner.
    const QRect outer(frameGeometry().topLeft(), size().grownBy(frame));
    if (area.contains(outer))
        return;
    QPoint topLeft = outer.topLeft();
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - outer.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - outer.height())));
    move(topLeft);
}

void CQuilletDlg::FitRealFrame() {
    if (!created_ || realFrameFitted_ || !isVisible() || frameGeometry() == geometry())
        return;
    realFrameFitted_ = true;
    const QMargins frame = FrameMargins();
    const DialogBaseUnits units = FittingBaseUnits(frame);
    if (units.scale < baseUnits_.scale && !isMaximized() && !isFullScreen()) {
        // The frame is larger than estimated: open smaller, as if it had been known.
        baseUnits_ = units;
        setMinimumSize(0, 0);
        PlaceControlsFromTemplate();
        LoadLayout();
        InitImageStrip();
        m_minWindowWidth = width();
        m_minWindowHeight = height();
        setMinimumSize(m_minWindowWidth, m_minWindowHeight);
        ShowPreview(true);
    }
    KeepOnScreen(frame);
}

void CQuilletDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    FitRealFrame();
}
