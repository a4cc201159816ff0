// The window's device-facing operations: finding, opening and closing the
// scanner, the capture graph's start and stop, the live picture's place in
// control 1001, the still trigger and the still's hand-over to the UI thread.

#include "mainwindow/CQuilletDlg.h"

#include "capture/CaptureGraph.h"
#include "capture/DeviceDiscovery.h"
#include "capture/StreamFormats.h"
#include "controls/CSkinLabel.h"
#include "platform/Logging.h"
#include "platform/ShellDialogs.h"
#include "resources/ResourceIds.h"

#include <QMetaObject>

namespace {

const QString kDeviceLockedText = QStringLiteral("Device is locked by another application");
const QString kDeviceLockedCaption = QStringLiteral("ERROR");
constexpr COLORREF kLivePictureBackground = 0x000000; // black
// How often a scanner held by another application is tried again: often
// enough that the picture starts soon after it lets go, seldom enough to
// leave the device and the UI thread alone.
constexpr int kLockedRetryMs = 250;

} // namespace

bool CQuilletDlg::FindScannerDevice(const QString& wantedPath, QString* pathOut,
                                    ComPtr<IBaseFilter>* filterOut) {
    return ::FindScannerDevice(wantedPath, pathOut, filterOut);
}

HRESULT CQuilletDlg::OpenDevice(IBaseFilter* filter) {
    CloseDevice();
    m_openDevice = ComPtr<IBaseFilter>(filter); // a reference of the window's own
    ++deviceGeneration_;
    PublishStillContext();
    if (QWidget* picture = GetDlgItem(IDC_NO_DEVICE_PICTURE))
        picture->hide();
    m_noDeviceLabel->hide();
    EnableControlsForDevice();
    m_statusLabel->setText(QString());
    ReadDeviceProperties();
    OnFilmTypeNegative();
    RefreshPropertyControls();
    StartCapture();
    return S_OK;
}

HRESULT CQuilletDlg::CloseDevice() {
    if (m_scanTimerId != 0) {
        KillTimer(m_scanTimerId);
        m_scanTimerId = 0;
    }
    StopCapture();
    m_openDevice = nullptr;
    // Stills of this scanner still queued for the UI thread count for none.
    ++deviceGeneration_;
    PublishStillContext();
    ReleaseDeviceProperties();
    EnableControlsForDevice();
    m_statusLabel->setText(QString());
    m_scanCounter = 0;
    lockReported_ = false;
    lockMessagePending_ = false;
    if (QWidget* picture = GetDlgItem(IDC_NO_DEVICE_PICTURE))
        picture->show();
    m_noDeviceLabel->show();
    return S_OK;
}

HRESULT CQuilletDlg::StartCapture() {
    if (!m_openDevice)
        return S_OK;
    m_captureGraph.reset();
    m_captureGraph = CaptureGraph::Create();
    m_captureGraph->AttachDevice(m_openDevice.get());
    m_captureGraph->callbackMode = kCallbackBuffer;
    m_captureGraph->callbackContext = this;
    m_captureGraph->stillBufferHandler = &CQuilletDlg::StillBufferHandler;
    m_captureGraph->stillSampleHandler = nullptr;

    SelectCaptureFormat(*m_captureGraph, m_filmSizeIndex);
    SelectStillFormat(*m_captureGraph, m_filmSizeIndex);
    // A failed build leaves no live picture and no stills; the steps below
    // then fail quietly.
    m_captureGraph->Build();
    ShowPreview(true);

    HRESULT run = E_FAIL;
    if (m_captureGraph->graph) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(m_captureGraph->graph.As(&control)))
            run = RunGraph(control.get());
    }
    qCDebug(lcCapture).noquote() << "capture started:" << HresultText(run);
    if (IsDeviceLockedResult(run)) {
        // Another application streams from the scanner: wait for it to let
        // go, and tell the user once.
        lockedRetryTimer_.start(kLockedRetryMs, this);
        ReportDeviceLocked();
        // The message box runs events: the scanner may have gone meanwhile.
        if (!m_captureGraph)
            return S_OK;
    } else if (SUCCEEDED(run)) {
        lockReported_ = false;
    }

    if (m_stillFrameInfo) {
        const HRESULT hr = UpdateStillFrameInfo(*m_captureGraph, *m_stillFrameInfo);
        PublishStillContext();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void CQuilletDlg::ReportDeviceLocked() {
    if (lockReported_)
        return; // once for as long as the scanner stays held
    lockReported_ = true;
    if (!isVisible()) {
        // Opening: the message goes over the window once it is on screen
        // (setVisible).
        lockMessagePending_ = true;
        return;
    }
    CurrentShellDialogs().ShowMessage(this, kDeviceLockedText, kDeviceLockedCaption,
                                      ShellDialogs::MessageIcon::None);
}

void CQuilletDlg::ShowPendingLockMessage() {
    if (!lockMessagePending_ || !isVisible())
        return;
    lockMessagePending_ = false;
    // The scanner may have been freed or unplugged before the window showed.
    if (!WaitingForLockedDevice())
        return;
    CurrentShellDialogs().ShowMessage(this, kDeviceLockedText, kDeviceLockedCaption,
                                      ShellDialogs::MessageIcon::None);
}

bool CQuilletDlg::WaitingForLockedDevice() const {
    return lockedRetryTimer_.isActive();
}

void CQuilletDlg::RetryLockedDevice() {
    if (!m_openDevice || !m_captureGraph || !m_captureGraph->graph) {
        lockedRetryTimer_.stop();
        return;
    }
    ComPtr<IMediaControl> control;
    if (FAILED(m_captureGraph->graph.As(&control))) {
        lockedRetryTimer_.stop();
        return;
    }
    // A start that failed only after it was under way leaves the graph
    // marked running: stop it so that Run starts the device again.
    control->Stop();
    const HRESULT run = RunGraph(control.get());
    if (IsDeviceLockedResult(run))
        return; // still held: the next tick tries again
    lockedRetryTimer_.stop();
    qCDebug(lcCapture).noquote() << "the scanner was let go; capture started:" << HresultText(run);
    if (SUCCEEDED(run))
        lockReported_ = false;
}

void CQuilletDlg::StopCapture() {
    lockedRetryTimer_.stop();
    if (!m_captureGraph)
        return;
    m_captureGraph->Stop();
    ShowPreview(false);
    m_captureGraph->RemoveDownstream(m_captureGraph->sourceFilter.get());
    m_captureGraph->ReleaseStillGrabber();
    m_captureGraph->ReleaseSources();
    m_captureGraph.reset();
}

HRESULT CQuilletDlg::ShowPreview(bool show) {
    if (!m_captureGraph || !m_captureGraph->graph || !m_livePictureLabel)
        return E_FAIL;
    ComPtr<IVideoWindow> window;
    HRESULT hr = m_captureGraph->graph.As(&window);
    if (FAILED(hr))
        return hr;

    if (show) {
        MediaTypePtr format;
        hr = m_captureGraph->GetCaptureFormat(&format);
        if (FAILED(hr))
            return hr;
        LONG width = 0;
        LONG height = 0;
        PreviewPlacement placement;
        if (!format || !GetVideoInfoSize(*format, &width, &height) ||
            !ComputePreviewPlacement(m_livePictureLabel->width(), m_livePictureLabel->height(),
                                     width, height, &placement))
            return E_FAIL;
        window->put_Owner(m_livePictureLabel);
        window->put_MessageDrain(m_livePictureLabel);
        window->put_WindowStyle(WS_CHILD);
        window->SetWindowPosition(placement.left, placement.top, placement.width, placement.height);
        window->put_Visible(OATRUE);
    } else {
        window->put_Visible(OAFALSE);
        window->put_MessageDrain(nullptr);
        window->put_Owner(nullptr);
    }
    m_livePictureLabel->SetBackgroundColor(kLivePictureBackground);
    return S_OK;
}

void CQuilletDlg::TriggerStill() {
    if (!m_captureGraph || !m_captureGraph->deviceFilter)
        return;
    if (WaitingForLockedDevice()) {
        // Nothing streams yet: as with a scanner without a still pin, there
        // is nothing to trigger.
        qCDebug(lcCapture) << "still not triggered: the scanner is held by another application";
        return;
    }
    ComPtr<IAMVideoControl> videoControl;
    if (FAILED(m_captureGraph->deviceFilter->QueryInterface(IID_IAMVideoControl,
                                                            videoControl.put_void())) ||
        !videoControl)
        return;
    if (!m_captureGraph->builder)
        return;
    ComPtr<IPin> stillPin;
    if (FAILED(m_captureGraph->builder->FindPin(m_captureGraph->deviceFilter, PINDIR_OUTPUT,
                                                &PIN_CATEGORY_STILL, nullptr, 0, 0,
                                                stillPin.put())) ||
        !stillPin)
        return;
    stillTriggeredAt_.start();
    const HRESULT hr = videoControl->SetMode(stillPin.get(), VideoControlFlag_Trigger);
    qCDebug(lcCapture).noquote() << "still triggered:" << HresultText(hr);
}

void CQuilletDlg::StillBufferHandler(void* context, double /*sampleTime*/, BYTE* bytes,
                                     LONG length) {
    static_cast<CQuilletDlg*>(context)->OnStillFrame(bytes, length);
}

void CQuilletDlg::OnStillFrame(const BYTE* bytes, LONG length) {
    // Streaming thread: copy what the grabber lends into a record, with the
    // film size, resolution and still size the UI thread last published,
    // and hand it over without waiting. The list itself belongs to the UI
    // thread, which appends.
    qCDebug(lcCapture).noquote() << "still received:" << length << "bytes";
    if (!bytes || length <= 0)
        return;
    const StillContext context = StillContextNow();
    ImageRecord record = MakeImageRecord(bytes, static_cast<int>(length), context.filmSize,
                                         context.resolution, context.width, context.height);
    record.filmType = context.filmType;
    QMetaObject::invokeMethod(
        this,
        [this, record = std::move(record), generation = context.deviceGeneration]() mutable {
            StoreStill(std::move(record), generation);
        },
        Qt::QueuedConnection);
}
