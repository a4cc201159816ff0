/*
 * Provides four filters built on BaseFilter and handed out as IBaseFilter by the Create functions:
 * a sample grabber, a null renderer, an MJPEG decoder and a video renderer. Each filter adds its
 * pins in its constructor. It answers type negotiation through CheckMediaType and
 * ProposeMediaType, and takes samples in ReceiveSample on the upstream streaming thread. The
 * grabber and the decoder push samples on with Deliver, while the renderer hands frames to its
 * VideoRendererWindow. The decoder looks up that window via VideoRendererWindowOf when its output
 * connects, and scales its decoding to the window's target size.
 */
#include "platform/media/StockFilters.h"

#include "platform/imaging/Jpeg.h"
#include "platform/media/FilterBase.h"
#include "platform/media/VideoRenderer.h"

#include <QPointer>
#include <QThread>

#include <cstring>
#include <mutex>

namespace {

// ---- Sample grabber ---------------------------------------------------------

class SampleGrabber : public BaseFilter, public ISampleGrabber {
public:
    QUILLET_FORWARD_IUNKNOWN(BaseFilter)

    SampleGrabber() {
        input_ = AddPin(QStringLiteral("Input"), PINDIR_INPUT);
        output_ = AddPin(QStringLiteral("Output"), PINDIR_OUTPUT);
    }
    // Stops the filter, then drops the held callback through SetCallback, so that the reference is
    // released outside the mutex.
    ~SampleGrabber() override {
        BaseFilter::Stop();
        SetCallback(nullptr, 0);
    }

    // Re-arms one-shot mode: clearing shotTaken_ lets the next sample through even if one was
    // already taken.
    HRESULT SetOneShot(BOOL oneShot) override {
        std::lock_guard lock(mutex_);
        oneShot_ = oneShot != 0;
        shotTaken_ = false;
        return S_OK;
    }
    // A null type resets the accepted type; CheckMediaType accepts any input while the stored
    // major type is GUID_NULL.
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
        std::lock_guard lock(mutex_);
        accept_ = type ? MediaType(*type) : MediaType();
        return S_OK;
    }
    // Answers with the input pin's negotiated type, so it only succeeds once the input has
    // connected.
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
        if (!type)
            return E_POINTER;
        if (!input_->IsConnected())
            return VFW_E_NOT_CONNECTED;
        return input_->ConnectionMediaType(type);
    }
    // Turning buffering off also discards the last buffered sample, so GetCurrentBuffer fails
    // until buffering is on again and a new sample arrives.
    HRESULT SetBufferSamples(BOOL buffer) override {
        std::lock_guard lock(mutex_);
        bufferSamples_ = buffer != 0;
        if (!bufferSamples_) {
            buffered_.clear();
            hasBuffer_ = false;
        }
        return S_OK;
    }
    // Two-call pattern: with a null buffer, only the needed byte count is written to size.
    // Otherwise size must hold the capacity in bytes; for example, a capacity of 1000 against a
    // 1200-byte sample yields E_OUTOFMEMORY and copies nothing.
    HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) override {
        if (!size)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        if (!bufferSamples_ || !hasBuffer_)
            return VFW_E_WRONG_STATE;
        const auto needed = static_cast<LONG>(buffered_.size());
        if (!buffer) {
            *size = needed;
            return S_OK;
        }
        if (*size < needed)
            return E_OUTOFMEMORY;
        std::memcpy(buffer, buffered_.data(), buffered_.size());
        *size = needed;
        return S_OK;
    }
    // Only 0 (SampleCB) and 1 (BufferCB) are valid. The old callback is moved into previous under
    // the lock and released when the function returns, after the mutex is free.
    HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) override {
        if (which != 0 && which != 1)
            return E_INVALIDARG;
        ComPtr<ISampleGrabberCB> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::move(callback_);
            callback_ = ComPtr<ISampleGrabberCB>(callback);
            which_ = which;
        }
        return S_OK;
    }

    HRESULT CheckMediaType(BasePin* pin, const AM_MEDIA_TYPE& type) override {
        if (pin == input_) {
            std::lock_guard lock(mutex_);
            // With no accepted type set, any input passes; otherwise the offered type must match
            // the one given to SetMediaType.
            return accept_.get().majortype == GUID_NULL || MediaTypeMatches(accept_.get(), type)
                       ? S_OK
                       : S_FALSE;
        }
        // The output passes on exactly what comes in.
        return input_->IsConnected() && MediaTypeMatches(input_->ConnectionType().get(), type)
                   ? S_OK
                   : S_FALSE;
    }
    // The output offers exactly one type, the input's connection type, and offers none before the
    // input connects.
    HRESULT ProposeMediaType(BasePin* pin, int index, MediaType* type) override {
        if (pin != output_ || index != 0 || !input_->IsConnected())
            return VFW_S_NO_MORE_ITEMS;
        *type = input_->ConnectionType();
        return S_OK;
    }

    // Reads the data and the start time before locking. The start is converted from 100-ns units
    // to seconds, so 5,000,000 gives 0.5.
    HRESULT ReceiveSample(BasePin*, IMediaSample* sample) override {
        BYTE* bytes = nullptr;
        sample->GetPointer(&bytes);
        const LONG length = sample->GetActualDataLength();
        REFERENCE_TIME start = 0, end = 0;
        const double time = SUCCEEDED(sample->GetTime(&start, &end)) ? start / 1e7 : 0.0;

        ComPtr<ISampleGrabberCB> callback;
        LONG which = 0;
        {
            std::lock_guard lock(mutex_);
            // In one-shot mode, only the first sample after SetOneShot is buffered, called back or
            // passed downstream; later ones return here.
            if (oneShot_ && shotTaken_)
                return S_OK;
            shotTaken_ = true;
            if (bufferSamples_) {
                // A negative data length copies nothing instead of an inverted range.
                buffered_.assign(bytes, bytes + std::max<LONG>(0, length));
                hasBuffer_ = true;
            }
            // Callback and mode are copied under the lock, so a concurrent SetCallback cannot
            // change them mid-call; the local ComPtr keeps the callback alive while it runs.
            callback = callback_;
            which = which_;
        }
        // The callback runs unlocked, so it may call SetCallback itself.
        if (callback) {
            if (which == 1)
                callback->BufferCB(time, bytes, length);
            else
                callback->SampleCB(time, sample);
        }
        // The original sample goes downstream unchanged after the callback, whether or not a
        // callback is set.
        if (output_->IsConnected())
            output_->Deliver(sample);
        return S_OK;
    }

protected:
    // Adds ISampleGrabber to what BaseFilter answers; the AddRef counts the pointer handed back.
    HRESULT QueryOtherInterface(REFIID iid, void** object) override {
        if (iid == IID_ISampleGrabber) {
            *object = static_cast<ISampleGrabber*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    BasePin* input_;
    BasePin* output_;
    std::mutex mutex_;
    ComPtr<ISampleGrabberCB> callback_;
    LONG which_ = 0;
    MediaType accept_;
    bool oneShot_ = false;
    bool shotTaken_ = false;
    bool bufferSamples_ = false;
    bool hasBuffer_ = false;
    std::vector<BYTE> buffered_;
};

// ---- Null renderer ----------------------------------------------------------

class NullRenderer : public BaseFilter {
public:
    // Has a single input pin and overrides no negotiation or sample handling, so it runs entirely
    // on BaseFilter's defaults.
    NullRenderer() { AddPin(QStringLiteral("In"), PINDIR_INPUT); }
};

// ---- MJPEG decoder ----------------------------------------------------------

// Decodes MJPEG to RGB32 at the cheapest scale that still covers the window of
// the renderer it feeds.
class MjpegDecoder : public BaseFilter {
public:
    MjpegDecoder() {
        input_ = AddPin(QStringLiteral("XForm In"), PINDIR_INPUT);
        output_ = AddPin(QStringLiteral("XForm Out"), PINDIR_OUTPUT);
    }
    ~MjpegDecoder() override { BaseFilter::Stop(); }

    HRESULT CheckMediaType(BasePin* pin, const AM_MEDIA_TYPE& type) override {
        if (pin == input_)
            return type.majortype == MEDIATYPE_Video && type.subtype == MEDIASUBTYPE_MJPG &&
                           GetVideoInfoSize(type, nullptr, nullptr)
                       ? S_OK
                       : S_FALSE;
        // The output accepts only what it would propose itself, which requires the input to be
        // connected first.
        MediaType own;
        return ProposeMediaType(output_, 0, &own) == S_OK && MediaTypeMatches(own.get(), type)
                   ? S_OK
                   : S_FALSE;
    }
    // Proposes RGB32 at the input's dimensions; a 1280x720 MJPEG input, for example, yields
    // 1280x720 RGB32.
    HRESULT ProposeMediaType(BasePin* pin, int index, MediaType* type) override {
        LONG w = 0, h = 0;
        if (pin != output_ || index != 0 || !input_->IsConnected() ||
            !GetVideoInfoSize(input_->ConnectionType().get(), &w, &h))
            return VFW_S_NO_MORE_ITEMS;
        *type = MediaType::Video(MEDIASUBTYPE_RGB32, w, h);
        return S_OK;
    }
    // When the output connects, remembers the downstream filter's window; VideoRendererWindowOf
    // gives null if that filter is not this file's video renderer. If QueryPinInfo fails, window_
    // is left as it was.
    void OnConnected(BasePin* pin) override {
        if (pin == output_) {
            PIN_INFO info;
            if (SUCCEEDED(output_->Peer()->QueryPinInfo(&info)))
                window_ = VideoRendererWindowOf(info.pFilter.get());
        }
    }
    void OnDisconnected(BasePin* pin) override {
        if (pin == output_)
            window_ = nullptr;
    }

    HRESULT ReceiveSample(BasePin*, IMediaSample* sample) override {
        BYTE* bytes = nullptr;
        // Samples without data, or arriving while the output is unconnected, are dropped with S_OK
        // so the upstream stream keeps going.
        if (FAILED(sample->GetPointer(&bytes)) || !output_->IsConnected())
            return S_OK;
        const LONG length = sample->GetActualDataLength();
        VideoRendererWindow* window = window_.data();
        // Without a window, the target is an empty QSize, and the scale choice is left to
        // DecodeJpegCovering.
        const QSize target = window ? window->TargetSize() : QSize();
        QImage picture =
            DecodeJpegCovering(bytes, static_cast<std::size_t>(std::max<LONG>(0, length)), target);
        if (picture.isNull())
            return S_OK; // a damaged frame is dropped; the stream goes on
        // Wraps the decoded image in a new sample, copying the input's timestamps when it has
        // them.
        auto out = MakeCom<MediaSample>(std::move(picture));
        REFERENCE_TIME start = 0, end = 0;
        if (SUCCEEDED(sample->GetTime(&start, &end)))
            out->SetTime(&start, &end);
        output_->Deliver(out.get());
        return S_OK;
    }

private:
    BasePin* input_;
    BasePin* output_;
    // Set while stopped (connection time), read by the streaming thread; the
    // window goes away with its owner.
    QPointer<VideoRendererWindow> window_;
};

// ---- Video renderer ---------------------------------------------------------

class VideoRenderer : public BaseFilter, public IVideoWindow {
public:
    QUILLET_FORWARD_IUNKNOWN(BaseFilter)

    VideoRenderer() : window_(new VideoRendererWindow) {
        input_ = AddPin(QStringLiteral("Input"), PINDIR_INPUT);
    }
    // The window is deleted directly only on its own thread; from any other thread, deleteLater
    // queues the deletion there. The QPointer turns this into nothing if the owner already
    // destroyed it.
    ~VideoRenderer() override {
        BaseFilter::Stop();
        if (VideoRendererWindow* window = window_.data()) {
            if (QThread::currentThread() == window->thread())
                delete window;
            else
                window->deleteLater();
        }
    }

    VideoRendererWindow* Window() const { return window_.data(); }

    // Accepts RGB32 video with a positive width and a nonzero height; the sign of the height picks
    // the row order used in ReceiveSample.
    HRESULT CheckMediaType(BasePin*, const AM_MEDIA_TYPE& type) override {
        LONG w = 0, h = 0;
        return type.majortype == MEDIATYPE_Video && type.subtype == MEDIASUBTYPE_RGB32 &&
                       GetVideoInfoSize(type, &w, &h) && w > 0 && h != 0
                   ? S_OK
                   : S_FALSE;
    }

    HRESULT ReceiveSample(BasePin*, IMediaSample* sample) override {
        QImage frame;
        // Samples made by the MJPEG decoder carry a QImage, which is used as it is.
        if (const QImage* picture = MediaSample::ImageOf(sample)) {
            frame = *picture;
        } else {
            // A plain RGB32 buffer in the connection's layout (bottom-up for
            // a positive height).
            LONG w = 0, h = 0;
            BYTE* bytes = nullptr;
            if (!GetVideoInfoSize(input_->ConnectionType().get(), &w, &h) ||
                FAILED(sample->GetPointer(&bytes)))
                return S_OK;
            // For example, w=640 and h=-480 give 480 rows of 2560 bytes, so at least 1,228,800
            // bytes are required; shorter samples are dropped.
            const LONG rows = h < 0 ? -h : h;
            const qsizetype stride = static_cast<qsizetype>(w) * 4;
            if (sample->GetActualDataLength() < stride * rows)
                return S_OK;
            // copy gives the frame its own pixels instead of pointing into the sample's buffer.
            frame = QImage(bytes, w, rows, stride, QImage::Format_RGB32).copy();
            if (h > 0)
                frame = frame.mirrored(false, true);
        }
        if (VideoRendererWindow* window = window_.data())
            window->PresentFrame(std::move(frame));
        return S_OK;
    }

    // The style is only stored and reported back; it is never applied to the widget.
    HRESULT put_WindowStyle(LONG style) override {
        style_ = style;
        return S_OK;
    }
    HRESULT get_WindowStyle(LONG* style) override {
        if (!style)
            return E_POINTER;
        *style = style_;
        return S_OK;
    }
    HRESULT put_Visible(LONG visible) override {
        if (!window_)
            return E_UNEXPECTED;
        // visible_ remembers the request so that put_Owner can restore it after reparenting.
        visible_ = visible != OAFALSE;
        window_->setVisible(visible_);
        return S_OK;
    }
    HRESULT get_Visible(LONG* visible) override {
        if (!visible)
            return E_POINTER;
        *visible = visible_ ? OATRUE : OAFALSE;
        return S_OK;
    }
    HRESULT put_Owner(OAHWND owner) override {
        if (!window_)
            return E_UNEXPECTED;
        // The geometry is saved and reapplied around setParent, so reparenting keeps the window's
        // position and size.
        const QRect geometry = window_->geometry();
        window_->setParent(owner);
        window_->setGeometry(geometry);
        owner_ = owner;
        // Reparenting hides a widget; keep what was asked for.
        if (visible_)
            window_->show();
        return S_OK;
    }
    HRESULT get_Owner(OAHWND* owner) override {
        if (!owner)
            return E_POINTER;
        *owner = owner_.data();
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND drain) override {
        if (!window_)
            return E_UNEXPECTED;
        window_->SetMessageDrain(drain);
        return S_OK;
    }
    HRESULT get_MessageDrain(OAHWND* drain) override {
        if (!drain)
            return E_POINTER;
        *drain = window_ ? window_->MessageDrain() : nullptr;
        return S_OK;
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        if (!window_)
            return E_UNEXPECTED;
        // Negative sizes are rejected before the widget moves; NoteGeometry is told after each
        // accepted change.
        if (width < 0 || height < 0)
            return E_INVALIDARG;
        window_->setGeometry(left, top, width, height);
        window_->NoteGeometry();
        return S_OK;
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        if (!left || !top || !width || !height)
            return E_POINTER;
        if (!window_)
            return E_UNEXPECTED;
        const QRect g = window_->geometry();
        *left = g.x();
        *top = g.y();
        *width = g.width();
        *height = g.height();
        return S_OK;
    }

protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override {
        if (iid == IID_IVideoWindow) {
            *object = static_cast<IVideoWindow*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    BasePin* input_;
    QPointer<VideoRendererWindow> window_;
    QPointer<QWidget> owner_;
    LONG style_ = 0;
    bool visible_ = false;
};

} // namespace

ComPtr<IBaseFilter> CreateSampleGrabberFilter() {
    return MakeCom<SampleGrabber>();
}
ComPtr<IBaseFilter> CreateNullRendererFilter() {
    return MakeCom<NullRenderer>();
}
ComPtr<IBaseFilter> CreateMjpegDecoderFilter() {
    return MakeCom<MjpegDecoder>();
}
ComPtr<IBaseFilter> CreateVideoRendererFilter() {
    return MakeCom<VideoRenderer>();
}

// Identifies the filter by its concrete class, so only renderers created by
// CreateVideoRendererFilter count.
bool IsVideoRendererFilter(IBaseFilter* filter) {
    return dynamic_cast<VideoRenderer*>(filter) != nullptr;
}

// Returns null for any other filter and for a null pointer, since dynamic_cast of null yields
// null.
VideoRendererWindow* VideoRendererWindowOf(IBaseFilter* renderer) {
    auto* own = dynamic_cast<VideoRenderer*>(renderer);
    return own ? own->Window() : nullptr;
}
