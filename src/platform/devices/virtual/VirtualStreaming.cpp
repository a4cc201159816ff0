// The virtual scanner filter's run state and its two streaming threads.

#include "platform/Logging.h"
#include "platform/devices/virtual/VirtualScannerDevice.h"
#include "platform/devices/virtual/VirtualScannerFilter.h"
#include "platform/devices/virtual/VirtualStreamPin.h"
#include "platform/imaging/Jpeg.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace {

constexpr REFERENCE_TIME kFrameDuration = 666666; // 15 frames a second
constexpr int kLiveQuality = 80;
constexpr int kStillQuality = 92;

// The picture moved sideways by a slow swing of a few percent of its width;
// the holder behind the strip shows black.
QImage Drifted(const QImage& picture, int frame) {
    constexpr double kSwingFrames = 120.0; // one swing every 8 s at 15 frames/s
    const int amplitude = std::max(1, picture.width() / 40);
    const int offset = static_cast<int>(
        std::lround(amplitude * std::sin(frame * 2.0 * std::numbers::pi / kSwingFrames)));
    QImage moved(picture.size(), picture.format());
    QPainter painter(&moved);
    painter.drawImage(offset, 0, picture);
    // The side the strip moved away from shows more of the same strip: its
    // edge column, stretched (black there would be film no light passes).
    const int w = picture.width(), h = picture.height();
    if (offset > 0)
        painter.drawImage(QRect(0, 0, offset, h), picture, QRect(0, 0, 1, h));
    else if (offset < 0)
        painter.drawImage(QRect(w + offset, 0, -offset, h), picture, QRect(w - 1, 0, 1, h));
    return moved;
}

} // namespace

HRESULT VirtualScannerFilter::OnRun() {
    const QString& path = device_->Config().devicePath;
    if (!device_->Plugged())
        return DeviceNotConnected();
    const bool delayed = device_->Config().startDelay.count() > 0;
    if (device_->Busy() && !delayed) {
        qCDebug(lcDevices) << "virtual scanner" << path << "busy: run refused";
        device_->Recorder().RecordRefusedRun();
        return device_->Config().busyCode;
    }
    HRESULT hr = device_->Acquire(this);
    if (FAILED(hr)) {
        qCDebug(lcDevices) << "virtual scanner" << path << "already streaming to another filter";
        return hr;
    }
    startAt_ = std::chrono::steady_clock::now() + device_->Config().startDelay;
    {
        std::lock_guard lock(streamMutex_);
        frameRequests_ = 0;
        triggers_ = 0;
    }
    if (delayed && device_->Busy()) {
        // The failure shows once the start would have completed.
        device_->Recorder().RecordRefusedRun();
        failAfterStart_ = true;
        return S_FALSE;
    }
    failAfterStart_ = false;
    const bool captureConnected = capture_->IsConnected();
    const bool stillConnected = still_ && still_->IsConnected();
    if (captureConnected)
        captureThread_.Start([this](std::stop_token stop) { CaptureLoop(stop); });
    if (stillConnected)
        stillThread_.Start([this](std::stop_token stop) { StillLoop(stop); });
    qCDebug(lcDevices) << "virtual scanner" << path << "streaming started; capture pin"
                       << captureConnected << "still pin" << stillConnected << "start delay"
                       << device_->Config().startDelay.count() << "ms";
    return delayed ? S_FALSE : S_OK;
}

void VirtualScannerFilter::OnStop() {
    const bool wasStreaming = captureThread_.Running() || stillThread_.Running();
    captureThread_.Stop();
    stillThread_.Stop();
    device_->ReleaseOwner(this);
    if (wasStreaming)
        qCDebug(lcDevices) << "virtual scanner" << device_->Config().devicePath
                           << "streaming stopped";
}

HRESULT VirtualScannerFilter::OnGetState(DWORD milliseconds) {
    const auto now = std::chrono::steady_clock::now();
    if (now < startAt_) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            startAt_ - now, std::chrono::milliseconds(milliseconds)));
        if (std::chrono::steady_clock::now() < startAt_)
            return VFW_S_STATE_INTERMEDIATE;
    }
    if (failAfterStart_)
        return device_->Config().busyCode;
    return S_OK;
}

bool VirtualScannerFilter::WaitForStart(std::stop_token& stop) {
    std::unique_lock lock(streamMutex_);
    streamWake_.wait_until(lock, stop, startAt_, [] { return false; });
    return !stop.stop_requested() && device_->Plugged();
}

void VirtualScannerFilter::CaptureLoop(std::stop_token stop) {
    if (!WaitForStart(stop))
        return;
    const auto interval = device_->Config().frameInterval;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested() && device_->Plugged()) {
        {
            std::unique_lock lock(streamMutex_);
            if (interval.count() > 0) {
                next += interval;
                streamWake_.wait_until(lock, stop, next, [this] { return !device_->Plugged(); });
            } else {
                streamWake_.wait(lock, stop,
                                 [this] { return frameRequests_ > 0 || !device_->Plugged(); });
                if (frameRequests_ > 0)
                    --frameRequests_;
            }
        }
        if (stop.stop_requested() || !device_->Plugged())
            break;
        if (interval.count() > 0 && std::chrono::steady_clock::now() > next + interval)
            next = std::chrono::steady_clock::now(); // fell behind: do not burst
        if (Push(capture_, kLiveQuality, frameTime_))
            device_->Recorder().CountFrame();
    }
}

void VirtualScannerFilter::StillLoop(std::stop_token stop) {
    if (!WaitForStart(stop))
        return;
    while (!stop.stop_requested() && device_->Plugged()) {
        {
            std::unique_lock lock(streamMutex_);
            streamWake_.wait(lock, stop, [this] { return triggers_ > 0 || !device_->Plugged(); });
            if (stop.stop_requested() || !device_->Plugged())
                break;
            --triggers_;
        }
        if (Push(still_, kStillQuality, stillTime_)) {
            device_->Recorder().CountStill();
            qCDebug(lcDevices) << "virtual scanner" << device_->Config().devicePath << "still sent";
        } else {
            qCDebug(lcDevices) << "virtual scanner" << device_->Config().devicePath
                               << "still not delivered";
        }
    }
}

// One sample of the pin's current format, pushed downstream.
bool VirtualScannerFilter::Push(VirtualStreamPin* pin, int quality, REFERENCE_TIME& time) {
    VirtualCapability cap;
    if (!pin->CurrentCap(&cap) || cap.width <= 0 || cap.height <= 0)
        return false;
    std::vector<BYTE> bytes;
    if (cap.subtype == MEDIASUBTYPE_RGB32) {
        const QImage picture = device_->Picture(cap.width, cap.height).mirrored(false, true);
        const auto* bits = picture.constBits();
        bytes.assign(bits, bits + picture.sizeInBytes());
    } else if (cap.subtype == MEDIASUBTYPE_MJPG) {
        // The live picture: the strip drifts a little in its holder, so the
        // stream is seen to be live even when nothing is being changed.
        // Stills show it at rest.
        const QByteArray jpeg =
            pin == capture_
                ? EncodeJpeg(device_->Config().liveDrift
                                 ? Drifted(device_->Picture(cap.width, cap.height), liveFrame_++)
                                 : device_->Picture(cap.width, cap.height),
                             quality)
                : device_->Jpeg(cap.width, cap.height, quality);
        bytes.assign(jpeg.begin(), jpeg.end());
    } else {
        return false; // the device draws MJPEG and RGB32 only
    }
    if (bytes.empty())
        return false;
    // The holder moves the next frame in once the still is taken (before it
    // is handed on, so that whoever receives it sees the film moved).
    if (pin == still_)
        device_->AdvanceFilm();
    auto sample = MakeCom<MediaSample>(std::move(bytes));
    REFERENCE_TIME start = time, end = time + kFrameDuration;
    sample->SetTime(&start, &end);
    time = end;
    return SUCCEEDED(pin->Deliver(sample.get()));
}
