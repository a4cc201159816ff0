/*
 * Connects the window's controls to their handler methods through a static table, sends timer,
 * key, close and Escape events on to the window's handlers, opens or closes the scanner as capture
 * devices arrive and leave, and shows the scan status. ConnectMessageMap walks the table once and
 * gives each control in a row's id range a lambda that calls the row's handler according to the
 * kind of handler it holds. A status request from a streaming thread is queued to the UI thread,
 * carrying the counter read when it was made. Closing and Escape both end in
 * ReleaseWindowResources, which runs only once. Timer events go either to the retry for a held
 * scanner or to the scan time-out.
 */
#include "mainwindow/CQuilletDlg.h"

#include "controls/CSkinLabel.h"
#include "platform/Logging.h"
#include "platform/ShellDialogs.h"
#include "platform/SystemColors.h"
#include "resources/ResourceIds.h"
#include "text/UILanguage.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QSlider>
#include <QThread>
#include <QTimerEvent>

#include <iterator>

// Control notifications and their handlers. The window events (size, close,
// timer) and device changes reach OnSize, OnClose, OnTimer and OnDeviceChange
// through the event overrides and the device notifier.
const CQuilletDlg::MessageMapEntry CQuilletDlg::kMessageMap[] = {
    {IDC_LANGUAGE, IDC_LANGUAGE, Notification::SelectionChanged, &CQuilletDlg::OnLanguageChange},
    {IDC_SLIDER_SATURATION, IDC_SLIDER_BLUE, Notification::Scroll, &CQuilletDlg::OnAdjustSlider},
    {IDC_STRIP_FIRST, IDC_STRIP_LAST, Notification::Clicked, &CQuilletDlg::OnThumbnail},
    {IDC_PROPERTIES_DEFAULT, IDC_PROPERTIES_DEFAULT, Notification::Clicked,
     &CQuilletDlg::ApplyDefaultProperties},
    {IDC_FILM_BLACK_WHITE, IDC_FILM_BLACK_WHITE, Notification::Clicked,
     &CQuilletDlg::OnFilmTypeBlackWhite},
    {IDC_FILM_NEGATIVE, IDC_FILM_NEGATIVE, Notification::Clicked, &CQuilletDlg::OnFilmTypeNegative},
    {IDC_FILM_SLIDE, IDC_FILM_SLIDE, Notification::Clicked, &CQuilletDlg::OnFilmTypeSlide},
    {IDC_PROPERTIES_CUSTOM, IDC_PROPERTIES_CUSTOM, Notification::Clicked,
     &CQuilletDlg::OnCustomProperties},
    {IDC_SCAN, IDC_SCAN, Notification::Clicked, &CQuilletDlg::OnScan},
    {IDC_BROWSE_FOLDER, IDC_BROWSE_FOLDER, Notification::Clicked, &CQuilletDlg::OnBrowseFolder},
    {IDC_FILM_SIZE_135, IDC_FILM_SIZE_126, Notification::Clicked, &CQuilletDlg::OnFilmSize},
    {IDC_RESOLUTION_STANDARD, IDC_RESOLUTION_HIGH, Notification::Clicked,
     &CQuilletDlg::OnResolution},
    {IDC_BROWSE, IDC_BROWSE, Notification::Clicked, &CQuilletDlg::OnBrowse},
    {IDC_MIRROR, IDC_MIRROR, Notification::Clicked, &CQuilletDlg::OnMirror},
    {IDC_ROTATE, IDC_ROTATE, Notification::Clicked, &CQuilletDlg::OnRotate},
    {IDC_SAVE, IDC_SAVE, Notification::Clicked, &CQuilletDlg::OnSave},
    {IDC_DELETE, IDC_DELETE, Notification::Clicked, &CQuilletDlg::OnDelete},
};
// The count comes from the array itself, so adding a row to the table needs no other change.
const std::size_t CQuilletDlg::kMessageMapSize = std::size(CQuilletDlg::kMessageMap);

namespace {

// The trackbar notification for a slider action; -1 for none.
int TrackbarCode(int action) {
    // Slider actions with no trackbar counterpart, such as SliderNoAction, give -1, and the caller
    // then does not call the scroll handler.
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        return TB_LINEUP;
    case QAbstractSlider::SliderSingleStepAdd:
        return TB_LINEDOWN;
    case QAbstractSlider::SliderPageStepSub:
        return TB_PAGEUP;
    case QAbstractSlider::SliderPageStepAdd:
        return TB_PAGEDOWN;
    case QAbstractSlider::SliderMove:
        return TB_THUMBTRACK;
    case QAbstractSlider::SliderToMinimum:
        return TB_TOP;
    case QAbstractSlider::SliderToMaximum:
        return TB_BOTTOM;
    default:
        return -1;
    }
}

} // namespace

void CQuilletDlg::ConnectMessageMap() {
    for (const MessageMapEntry& entry : kMessageMap) {
        // A row covers firstId through lastId, both included, so the ids in a range must be
        // consecutive; a row with equal ids covers one control, and a per-control handler gets the
        // id captured here, so one handler serves a whole range such as the strip's slots.
        for (int id = entry.firstId; id <= entry.lastId; ++id) {
            QWidget* control = GetDlgItem(id);
            const auto handler = entry.handler;
            switch (entry.notification) {
            case Notification::Clicked: {
                auto* button = qobject_cast<QAbstractButton*>(control);
                // A row's notification must match the control's class; the assert checks this only
                // in debug builds.
                Q_ASSERT(button);
                connect(button, &QAbstractButton::clicked, this, [this, id, handler] {
                    // A Clicked row may hold a plain command or a per-control one, and the choice
                    // is made at each click.
                    if (const auto* command = std::get_if<CommandHandler>(&handler))
                        (this->**command)();
                    else if (const auto* perControl = std::get_if<ControlCommandHandler>(&handler))
                        (this->**perControl)(id);
                });
                break;
            }
            case Notification::SelectionChanged: {
                auto* combo = qobject_cast<QComboBox*>(control);
                Q_ASSERT(combo);
                const auto* command = std::get_if<CommandHandler>(&handler);
                // A SelectionChanged row must hold a plain command handler.
                Q_ASSERT(command);
                // Only a choice of the user's changes the selection, as on a drop-down list.
                connect(combo, &QComboBox::activated, this,
                        [this, command = *command] { (this->*command)(); });
                break;
            }
            case Notification::Scroll: {
                auto* slider = qobject_cast<QSlider*>(control);
                Q_ASSERT(slider);
                const auto* scroll = std::get_if<ScrollHandler>(&handler);
                Q_ASSERT(scroll);
                connect(slider, &QAbstractSlider::actionTriggered, this,
                        [this, slider, scroll = *scroll](int action) {
                            // Qt emits actionTriggered after sliderPosition has moved for the
                            // action but before the value changes, so the handler sees the
                            // position the action leads to.
                            const int code = TrackbarCode(action);
                            if (code >= 0)
                                (this->*scroll)(code, slider->sliderPosition(), slider);
                        });
                // Releasing a dragged thumb sends TB_THUMBPOSITION and then TB_ENDTRACK, in that
                // order, each with the final position.
                connect(slider, &QAbstractSlider::sliderReleased, this,
                        [this, slider, scroll = *scroll] {
                            (this->*scroll)(TB_THUMBPOSITION, slider->sliderPosition(), slider);
                            (this->*scroll)(TB_ENDTRACK, slider->sliderPosition(), slider);
                        });
                break;
            }
            }
        }
    }
}

void CQuilletDlg::ShowScanStatus(int style, int messageId) {
    // The counter is read before any hop between threads, so a queued update shows the number as
    // it stood when the update was asked for, not after later increments.
    const int counter = m_scanCounter.load();
    if (QThread::currentThread() != thread()) {
        // Called by the still handler on a streaming thread: the label belongs
        // to the UI thread, and neither thread waits for the other.
        QMetaObject::invokeMethod(
            this, [this, style, messageId, counter] { ApplyScanStatus(style, messageId, counter); },
            Qt::QueuedConnection);
        return;
    }
    ApplyScanStatus(style, messageId, counter);
}

void CQuilletDlg::ApplyScanStatus(int style, int messageId, int counter) {
    if (!m_statusLabel)
        return;
    // Apart from this check the message id plays no part: the label shows only the counter.
    if (style == kStatusClear || messageId == 0) {
        m_statusLabel->setText(QString());
        return;
    }
    m_statusLabel->SetLabelText(QString::number(counter));
    // A style other than stored or timed out keeps the label's previous text color.
    if (style == kStatusStored)
        m_statusLabel->SetForegroundColor(ToColorRef(QColor::fromRgb(kStatusStoredColor)));
    else if (style == kStatusTimedOut)
        m_statusLabel->SetForegroundColor(ToColorRef(QColor::fromRgb(kStatusTimedOutColor)));
    m_statusLabel->SetBold(true);
    m_statusLabel->SetPointSize(kStatusPointSize);
    m_statusLabel->SetBackgroundColor(ToColorRef(QColor::fromRgb(kStatusBackground)));
}

void CQuilletDlg::OnTimer(int /*timerId*/) {
    if (m_scanTimerId != 0) {
        KillTimer(m_scanTimerId);
        m_scanTimerId = 0;
    }
    // The number the missing still would have had; the counter stays.
    ApplyScanStatus(kStatusTimedOut, IDS_SAVE_FAILED, m_scanCounter.load() + 1);
}

void CQuilletDlg::timerEvent(QTimerEvent* event) {
    // The retry timer is handled on its own and not passed to QDialog; every other timer goes to
    // OnTimer.
    if (event->timerId() == lockedRetryTimer_.timerId()) {
        RetryLockedDevice();
        return;
    }
    OnTimer(event->timerId());
    QDialog::timerEvent(event);
}

void CQuilletDlg::keyPressEvent(QKeyEvent* event) {
    // Auto-repeats are skipped, so holding the scanner's button triggers one still.
    if (event->key() == Qt::Key_WebCam && !event->isAutoRepeat()) {
        OnScannerButton();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQuilletDlg::OnScannerButton() {
    // The driver turns the scanner's button into a key; the still it asks
    // for is stored like one the scanner triggered itself: no Scan, so no
    // time-out, and dropped when the strip is full.
    qCDebug(lcWindow) << "scanner button pressed";
    if (!m_openDevice || !m_captureGraph)
        return;
    TriggerStill();
}

bool CQuilletDlg::OnDeviceChange(std::uint32_t event, const DeviceBroadcast* data) {
    // Both the null check and the device-type check come before any field of the broadcast is
    // read; every path then returns true.
    const bool captureInterface = data && data->deviceType == DBT_DEVTYP_DEVICEINTERFACE &&
                                  data->interfaceClass == DeviceInterfaceClass::Capture;
    if (event == DBT_DEVICEARRIVAL) {
        // Only one scanner is open at a time: an arrival while one is open is only logged.
        if (m_openDevice || !captureInterface) {
            qCDebug(lcWindow) << "device arrival passed over:"
                              << (m_openDevice ? "a scanner is already open"
                                               : "not a capture device")
                              << (data ? data->name : QString());
            return true;
        }
        qCDebug(lcWindow) << "capture device arrived:" << data->name;
        ComPtr<IBaseFilter> filter;
        // The path stored here is the one a later removal is compared against.
        if (FindScannerDevice(data->name, &m_devicePath, &filter)) {
            qCDebug(lcWindow) << "opening the scanner" << m_devicePath;
            OpenDevice(filter.get());
        } else {
            qCDebug(lcWindow) << "the arrived device is not the scanner";
        }
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        // The names are compared without regard to case, so a removal of the open scanner matches
        // its stored path even when the letter case differs.
        if (captureInterface && m_openDevice &&
            QString::compare(data->name, m_devicePath, Qt::CaseInsensitive) == 0) {
            qCDebug(lcWindow) << "the open scanner was removed:" << data->name;
            CloseDevice();
        } else {
            qCDebug(lcWindow) << "device removal passed over:" << (data ? data->name : QString());
        }
    }
    return true;
}

void CQuilletDlg::ReleaseWindowResources() {
    // Closing runs this from closeEvent and again through the reject that QDialog::closeEvent
    // issues; the flag makes the second call do nothing.
    if (released_)
        return;
    released_ = true;
    if (notifier_ && m_deviceNotification != 0)
        notifier_->Unregister(m_deviceNotification);
    m_deviceNotification = 0;
    notifier_ = nullptr;
    StopCapture();
    ReleaseImageList();
    m_blankViewPicture = QImage();
    m_stillFrameInfo.reset();
}

void CQuilletDlg::OnClose() {
    ReleaseWindowResources();
}

void CQuilletDlg::closeEvent(QCloseEvent* event) {
    OnClose();
    QDialog::closeEvent(event); // issues the cancel command
}

void CQuilletDlg::reject() {
    // Escape ends the window without a close event: release the same way.
    ReleaseWindowResources();
    QDialog::reject();
}

void CQuilletDlg::OnLanguageChange() {
    const int index = m_languageChooser->currentIndex();
    // currentIndex is -1 when nothing is selected, and an index past the language table is ignored
    // as well.
    if (index < 0 || index >= static_cast<int>(std::size(UILanguageTable)))
        return;
    CurrentUILanguage = static_cast<LANGID>(UILanguageTable[index].identifier);
    ApplyLocalizedTexts();
}

void CQuilletDlg::OnBrowseFolder() {
    UpdateData(true); // a folder typed into the edit box counts
    const std::optional<QString> chosen = CurrentShellDialogs().BrowseForFolder(this, m_saveFolder);
    // A cancelled or empty choice keeps the previous folder.
    if (!chosen || chosen->isEmpty())
        return;
    m_saveFolder = *chosen;
    // The folder always ends in a separator: a chosen C:/Scans is kept as C:/Scans/.
    if (!m_saveFolder.endsWith(QLatin1Char('/')))
        m_saveFolder += QLatin1Char('/');
    // Writes the chosen folder back into the edit box.
    UpdateData(false);
}
