/*
 * Builds the capture filter for one opened V4L2 node: one pin for the node's capture formats and,
 * when the node lists still formats, a second pin for stills, each remembering one chosen format.
 * Running the filter starts a V4l2Stream with the chosen formats. Preview frames come back through
 * the stream's callback and leave the capture pin at once with running timestamps. Still JPEGs are
 * queued and sent from a separate thread, and a button reader can trigger them. The control
 * interfaces forward to the node, which the filter holds for its whole life; formats change only
 * while stopped and unconnected.
 */
#include "platform/devices/v4l2/V4l2Filter.h"

#include "platform/Logging.h"
#include "platform/devices/CameraControlFace.h"
#include "platform/devices/DeviceModel.h"
#include "platform/devices/v4l2/ButtonReader.h"
#include "platform/devices/v4l2/FrameData.h"
#include "platform/devices/v4l2/V4l2Stream.h"
#include "platform/media/FilterBase.h"

#include <linux/videodev2.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

class V4l2Filter;

// An output pin whose formats are one of the node's lists.
class FormatPin : public BasePin, public IAMStreamConfig {
public:
    // formats is the whole offered list; current_ starts at 0, so the first entry is the default
    // until SetFormat picks another.
    FormatPin(BaseFilter* owner, const QString& name, const GUID& category,
              std::vector<V4l2Format> formats)
        : BasePin(owner, name, PINDIR_OUTPUT, category), formats_(std::move(formats)) {}

    // Adds IAMStreamConfig on top of the pin's own interfaces; the AddRef gives the returned
    // pointer its own reference, as COM requires.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object && iid == IID_IAMStreamConfig) {
            *object = static_cast<IAMStreamConfig*>(this);
            AddRef();
            return S_OK;
        }
        return BasePin::QueryInterface(iid, object);
    }
    ULONG AddRef() override { return BasePin::AddRef(); }
    ULONG Release() override { return BasePin::Release(); }

    // Selects the listed format whose subtype and size match. Only the size is taken from the
    // video info, and the height is compared by magnitude, so a top-down height of -480 matches a
    // 480-high entry. The frame interval and other fields of the request are not compared.
    HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
        if (!type)
            return E_POINTER;
        if (Owner()->State() != State_Stopped)
            return VFW_E_NOT_STOPPED;
        if (IsConnected())
            return VFW_E_ALREADY_CONNECTED; // the connection carries the old one
        LONG w = 0, h = 0;
        if (type->majortype != MEDIATYPE_Video || !GetVideoInfoSize(*type, &w, &h))
            return VFW_E_INVALIDMEDIATYPE;
        // The first match wins, so duplicate entries resolve to the earlier one.
        for (std::size_t i = 0; i < formats_.size(); ++i) {
            const MediaType offered = formats_[i].ToMediaType();
            if (offered.get().subtype == type->subtype &&
                static_cast<LONG>(formats_[i].width) == w &&
                static_cast<LONG>(formats_[i].height) == std::abs(h)) {
                current_ = i;
                return S_OK;
            }
        }
        return VFW_E_INVALIDMEDIATYPE;
    }
    // Hands the caller a fresh copy of the current format; an empty list has no current format, so
    // it fails.
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        if (formats_.empty())
            return E_FAIL;
        *type = Current().ToMediaType().Copy();
        return *type ? S_OK : E_OUTOFMEMORY;
    }
    // Each list entry counts as one capability; size tells the caller how large a caps buffer
    // GetStreamCaps fills.
    HRESULT GetNumberOfCapabilities(int* count, int* size) override {
        if (!count || !size)
            return E_POINTER;
        *count = static_cast<int>(formats_.size());
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    // An index past the end returns S_FALSE with no type, which ends an enumeration; a negative
    // index is an error.
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        if (index < 0)
            return E_INVALIDARG;
        if (index >= static_cast<int>(formats_.size()))
            return S_FALSE;
        const V4l2Format& f = formats_[static_cast<std::size_t>(index)];
        *type = f.ToMediaType().Copy();
        if (caps) {
            // Each format has a single fixed size, so every minimum and maximum equals it and the
            // granularity is 1. A format without an interval reports the 666666 fallback used
            // throughout the file.
            VIDEO_STREAM_CONFIG_CAPS c{};
            c.guid = FORMAT_VideoInfo;
            c.InputSize = {static_cast<LONG>(f.width), static_cast<LONG>(f.height)};
            c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = c.InputSize;
            c.CropGranularityX = c.CropGranularityY = c.OutputGranularityX = c.OutputGranularityY =
                1;
            c.MinFrameInterval = c.MaxFrameInterval = f.interval ? f.interval : 666666;
            // caps must hold at least the size GetNumberOfCapabilities reported.
            std::memcpy(caps, &c, sizeof c);
        }
        return *type ? S_OK : E_OUTOFMEMORY;
    }

    bool HasFormats() const { return !formats_.empty(); }
    // Indexes without a check, so callers test HasFormats first.
    V4l2Format Current() const { return formats_[current_]; }

private:
    std::vector<V4l2Format> formats_;
    std::size_t current_ = 0;
};

class V4l2Filter : public BaseFilter,
                   public IKsControl,
                   public IKsTopologyInfo,
                   public IAMVideoProcAmp,
                   public IAMVideoControl {
public:
    QUILLET_FORWARD_IUNKNOWN(BaseFilter)

    explicit V4l2Filter(std::shared_ptr<V4l2Node> node) : node_(std::move(node)), stream_(node_) {
        capture_ = AddPin(std::make_unique<FormatPin>(
            this, QStringLiteral("Capture"), PIN_CATEGORY_CAPTURE, node_->CaptureFormats()));
        if (!node_->StillFormats().empty())
            still_ = AddPin(std::make_unique<FormatPin>(this, QStringLiteral("Still"),
                                                        PIN_CATEGORY_STILL, node_->StillFormats()));
    }
    // Stops the filter while its stream, thread and queue still exist.
    ~V4l2Filter() override { BaseFilter::Stop(); }

    // A connection is accepted only in the pin's current format, so another format has to be
    // chosen through SetFormat before connecting.
    HRESULT CheckMediaType(BasePin* pin, const AM_MEDIA_TYPE& type) override {
        auto* p = static_cast<FormatPin*>(pin);
        return p->HasFormats() && MediaTypeMatches(p->Current().ToMediaType().get(), type)
                   ? S_OK
                   : S_FALSE;
    }
    // Exactly one type is proposed: the current format.
    HRESULT ProposeMediaType(BasePin* pin, int index, MediaType* type) override {
        auto* p = static_cast<FormatPin*>(pin);
        if (index != 0 || !p->HasFormats())
            return VFW_S_NO_MORE_ITEMS;
        *type = p->Current().ToMediaType();
        return S_OK;
    }

    // IKsControl
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned) override {
        return node_->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    }

    // IKsTopologyInfo
    HRESULT get_NumNodes(DWORD* count) override {
        if (!count)
            return E_POINTER;
        *count = node_->NodeCount();
        return S_OK;
    }
    HRESULT get_NodeType(DWORD index, GUID* type) override { return node_->NodeType(index, type); }

    // IAMVideoProcAmp (the camera control is a separate face: same signatures)
    HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps) override {
        // Iface 0 selects the node's proc-amp table.
        return node_->GetRange(0, property, min, max, step, def, caps);
    }
    HRESULT Set(LONG property, LONG value, LONG flags) override {
        return node_->Set(0, property, value, flags);
    }
    HRESULT Get(LONG property, LONG* value, LONG* flags) override {
        return node_->Get(0, property, value, flags);
    }

    // IAMVideoControl
    HRESULT SetMode(IPin* pin, LONG mode) override {
        if (!pin)
            return E_POINTER;
        if (!still_ || pin != static_cast<IPin*>(still_))
            return E_INVALIDARG;
        if (!(mode & VideoControlFlag_Trigger))
            return S_OK;
        return Trigger();
    }

    // Also called by the button reader. It refuses unless the filter is running with a connected
    // still pin, so a still is requested only while the still thread is there to send it.
    HRESULT Trigger() {
        if (State() != State_Running || !still_ || !still_->IsConnected())
            return VFW_E_NOT_RUNNING;
        return stream_.RequestStill();
    }

protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override;

    // With neither pin connected, running starts no stream. The stream gets a still format only
    // when the still pin is connected.
    HRESULT OnRun() override {
        const bool stillWanted = still_ && still_->IsConnected();
        if (!capture_->IsConnected() && !stillWanted)
            return S_OK;
        if (!capture_->HasFormats())
            return E_FAIL;
        std::optional<V4l2Format> still;
        if (stillWanted)
            still = still_->Current();
        // Preview frames are delivered directly from the stream callback; stills are handed to the
        // queue instead.
        const HRESULT hr = stream_.Start(
            capture_->Current(), still,
            [this](const std::uint8_t* bytes, std::size_t size, const V4l2Format& format,
                   int bytesPerLine) { DeliverPreview(bytes, size, format, bytesPerLine); },
            [this](std::vector<std::uint8_t> jpeg) { PostStill(std::move(jpeg)); });
        if (FAILED(hr)) {
            qCDebug(lcDevices) << node_->Info().devnode.c_str() << ": streaming did not start"
                               << Qt::hex << static_cast<std::uint32_t>(hr);
            return hr;
        }
        // The still thread and the button reader are created only after the stream has started,
        // and only when stills are wanted.
        if (stillWanted) {
            stillThread_.Start([this](std::stop_token stop) { StillLoop(stop); });
            button_ = std::make_unique<ButtonReader>(node_->KernelPtr(), node_->Info().usbSyspath,
                                                     [this] { Trigger(); });
        }
        return S_OK;
    }

    // The button reader goes first so that no trigger reaches a stopping stream. The stream stops
    // next so that no more stills are posted, then the still thread ends. Leftover stills are
    // dropped, so the next run starts with an empty queue.
    void OnStop() override {
        button_.reset();
        stream_.Stop();
        stillThread_.Stop();
        std::lock_guard lock(stillMutex_);
        stills_.clear();
    }

private:
    // MJPEG frames go out as their compressed bytes. YUYV frames are converted to an image,
    // matching the RGB32 type the pin advertises, and a failed conversion drops the frame.
    void DeliverPreview(const std::uint8_t* bytes, std::size_t size, const V4l2Format& format,
                        int bytesPerLine) {
        if (!capture_->IsConnected())
            return;
        ComPtr<MediaSample> sample;
        if (format.fourcc == V4L2_PIX_FMT_MJPEG) {
            sample = MakeCom<MediaSample>(std::vector<BYTE>(bytes, bytes + size));
        } else {
            QImage picture = ConvertYuyv(bytes, size, static_cast<int>(format.width),
                                         static_cast<int>(format.height), bytesPerLine);
            if (picture.isNull())
                return;
            sample = MakeCom<MediaSample>(std::move(picture));
        }
        // Timestamps continue from the previous frame. With an interval of 333333, frames get
        // 0–333333, then 333333–666666, and so on. previewTime_ is not reset in OnStop.
        REFERENCE_TIME start = previewTime_,
                       end = previewTime_ + (format.interval ? format.interval : 666666);
        sample->SetTime(&start, &end);
        previewTime_ = end;
        capture_->Deliver(sample.get());
    }

    // The still goes out on the still pin's own thread, so the stream is
    // back at the preview while the handler copies it.
    void PostStill(std::vector<std::uint8_t> jpeg) {
        {
            std::lock_guard lock(stillMutex_);
            stills_.push_back(std::move(jpeg));
        }
        stillWake_.notify_all();
    }
    // The wait returns false only when a stop is requested while the queue is empty, and that ends
    // the loop. Each still gets a one-unit time span, counted from 0 for each run of the thread.
    void StillLoop(std::stop_token stop) {
        REFERENCE_TIME time = 0;
        for (;;) {
            std::vector<std::uint8_t> jpeg;
            {
                std::unique_lock lock(stillMutex_);
                if (!stillWake_.wait(lock, stop, [this] { return !stills_.empty(); }))
                    return;
                jpeg = std::move(stills_.front());
                stills_.pop_front();
            }
            // Delivery happens outside the lock, so PostStill does not wait on a slow receiver.
            auto sample = MakeCom<MediaSample>(std::move(jpeg));
            REFERENCE_TIME end = time + 1;
            sample->SetTime(&time, &end);
            time = end;
            still_->Deliver(sample.get());
        }
    }

    std::shared_ptr<V4l2Node> node_;
    V4l2Stream stream_;
    FormatPin* capture_ = nullptr;
    FormatPin* still_ = nullptr;
    REFERENCE_TIME previewTime_ = 0;
    StreamingThread stillThread_;
    std::mutex stillMutex_;
    std::condition_variable_any stillWake_;
    std::deque<std::vector<std::uint8_t>> stills_;
    std::unique_ptr<ButtonReader> button_;
};

// For camera control, a separate object holding the filter and the node is made on each query; its
// own QueryInterface fills object and takes the reference.
HRESULT V4l2Filter::QueryOtherInterface(REFIID iid, void** object) {
    void* face = nullptr;
    if (iid == IID_IKsControl)
        face = static_cast<IKsControl*>(this);
    else if (iid == IID_IKsTopologyInfo)
        face = static_cast<IKsTopologyInfo*>(this);
    else if (iid == IID_IAMVideoProcAmp)
        face = static_cast<IAMVideoProcAmp*>(this);
    else if (iid == IID_IAMVideoControl)
        face = static_cast<IAMVideoControl*>(this);
    else if (iid == IID_IAMCameraControl)
        return MakeCom<CameraControlFace<V4l2Node>>(ComPtr<IBaseFilter>(this), node_)
            ->QueryInterface(iid, object);
    if (!face)
        return E_NOINTERFACE;
    *object = face;
    AddRef();
    return S_OK;
}

} // namespace

// A null node gives a null filter rather than a filter with no device.
ComPtr<IBaseFilter> CreateV4l2Filter(std::shared_ptr<V4l2Node> node) {
    if (!node)
        return nullptr;
    return MakeCom<V4l2Filter>(std::move(node));
}
