#include "platform/devices/FilmStandIn.h"

#include "platform/Logging.h"
#include "platform/devices/DeviceModel.h"
#include "platform/devices/FilmStandInSettings.h"
#include "platform/imaging/FilmProcessor.h"
#include "platform/imaging/Jpeg.h"
#include "platform/media/FilterBase.h"

#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace film_stand_in;

namespace {

// Pins without IKsPropertySet, or whose category query fails, get GUID_NULL, so they are treated
// as live pins, never as still pins.
GUID CategoryOf(IPin* pin) {
    GUID category = GUID_NULL;
    ComPtr<IKsPropertySet> properties;
    DWORD returned = 0;
    if (SUCCEEDED(ComPtr<IPin>(pin).As(&properties)) &&
        FAILED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                               sizeof category, &returned)))
        category = GUID_NULL;
    return category;
}
// An output pin of the stand-in: the device's pin as the graph sees it. The
// stream configuration is the device pin's own.
class StandInPin : public BasePin, public IAMStreamConfig {
public:
    // deviceConfig_ is null when the device pin has no IAMStreamConfig; QueryInterface then
    // withholds IID_IAMStreamConfig, and DeviceType falls back to the pin's media types.
    StandInPin(BaseFilter* owner, const QString& name, const GUID& category, ComPtr<IPin> devicePin)
        : BasePin(owner, name, PINDIR_OUTPUT, category), devicePin_(std::move(devicePin)),
          deviceConfig_(devicePin_.As<IAMStreamConfig>()) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object && iid == IID_IAMStreamConfig && deviceConfig_) {
            *object = static_cast<IAMStreamConfig*>(this);
            AddRef();
            return S_OK;
        }
        return BasePin::QueryInterface(iid, object);
    }
    // Both bases share BasePin's reference count, so a pointer handed out as IAMStreamConfig keeps
    // the same pin alive.
    ULONG AddRef() override { return BasePin::AddRef(); }
    ULONG Release() override { return BasePin::Release(); }

    // Once connected, a format change is refused; otherwise the device pin itself is reconfigured.
    HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
        // What the pin offered downstream was made from the old format.
        if (IsConnected())
            return VFW_E_ALREADY_CONNECTED;
        return deviceConfig_->SetFormat(type);
    }
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override { return deviceConfig_->GetFormat(type); }
    HRESULT GetNumberOfCapabilities(int* count, int* size) override {
        return deviceConfig_->GetNumberOfCapabilities(count, size);
    }
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
        return deviceConfig_->GetStreamCaps(index, type, caps);
    }

    IPin* DevicePin() const { return devicePin_.get(); }

    // The format the device streams in now.
    bool DeviceType(MediaType* type) const {
        // Falls back to the device pin's first media type when there is no stream configuration or
        // GetFormat does not answer S_OK with a type (S_FALSE also falls back).
        AM_MEDIA_TYPE* raw = nullptr;
        HRESULT hr = deviceConfig_ ? deviceConfig_->GetFormat(&raw) : E_NOINTERFACE;
        // MediaTypePtr owns whatever GetFormat returned and frees it on reset or scope exit.
        MediaTypePtr current(raw);
        if (hr != S_OK || !current) {
            raw = nullptr;
            hr = devicePin_->GetMediaType(0, &raw);
            current.reset(raw);
        }
        if (hr != S_OK || !current)
            return false;
        *type = MediaType(*current);
        return true;
    }

private:
    ComPtr<IPin> devicePin_;
    ComPtr<IAMStreamConfig> deviceConfig_;
};

class FilmStandInFilter;

// Takes the device's samples, out of the graph's sight.
class StandInSink : public BaseFilter {
public:
    // owner_ is a plain pointer; the filter owns the sink through sink_.
    explicit StandInSink(FilmStandInFilter* owner) : owner_(owner) {}
    ~StandInSink() override { BaseFilter::Stop(); }

    // The position in inputs_ matches the position in the filter's streams_, because the filter
    // constructor adds one input per stream in the same loop; ReceiveSample relies on this.
    BasePin* AddInput(const QString& name) {
        inputs_.push_back(AddPin(name, PINDIR_INPUT));
        return inputs_.back();
    }
    HRESULT ReceiveSample(BasePin* pin, IMediaSample* sample) override;

private:
    FilmStandInFilter* owner_; // owns us and stops us before it goes
    std::vector<BasePin*> inputs_;
};

// How a stream's samples are treated, by its format.
enum class StreamKind {
    LiveJpeg,  // MJPEG frames: decoded, processed, handed on as RGB32
    StillJpeg, // JPEG stills: decoded, processed, encoded again
    Bitmap,    // RGB32: processed in a copy
    Untouched, // anything else: handed on as it is
};

class FilmStandInFilter : public BaseFilter,
                          public IKsControl,
                          public IKsTopologyInfo,
                          public IAMVideoProcAmp,
                          public IAMVideoControl {
public:
    QUILLET_FORWARD_IUNKNOWN(BaseFilter)

    IBaseFilter* Device() const { return device_.get(); }

    // Each optional device interface is queried once here; a null one makes Answers refuse its
    // IID. If EnumPins fails, the filter ends up with no pins.
    FilmStandInFilter(QString path, ComPtr<IBaseFilter> device, ComPtr<IAMCameraControl> camera,
                      std::shared_ptr<FilmState> state)
        : path_(std::move(path)), device_(std::move(device)), camera_(std::move(camera)),
          state_(std::move(state)), ks_(device_.As<IKsControl>()),
          topology_(device_.As<IKsTopologyInfo>()), procAmp_(device_.As<IAMVideoProcAmp>()),
          videoControl_(device_.As<IAMVideoControl>()), sink_(MakeCom<StandInSink>(this)) {
        ComPtr<IEnumPins> pins;
        if (FAILED(device_->EnumPins(pins.put())) || !pins)
            return;
        IPin* raw = nullptr;
        while (pins->Next(1, &raw, nullptr) == S_OK) {
            // Attach takes the reference that Next returned, so the pin is released each
            // iteration.
            auto pin = ComPtr<IPin>::Attach(raw);
            PIN_DIRECTION direction = PINDIR_INPUT;
            PIN_INFO info;
            // Input pins, and pins whose direction or info cannot be read, get no stream.
            if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT ||
                FAILED(pin->QueryPinInfo(&info)))
                continue;
            const GUID category = CategoryOf(pin.get());
            auto stream = std::make_unique<Stream>();
            stream->still = category == PIN_CATEGORY_STILL;
            stream->devicePin = pin;
            stream->out = AddPin(std::make_unique<StandInPin>(this, info.achName, category, pin));
            stream->in = sink_->AddInput(info.achName);
            streams_.push_back(std::move(stream));
        }
    }
    ~FilmStandInFilter() override { BaseFilter::Stop(); }

    bool Answers(REFIID iid) const {
        return (iid == IID_IKsControl && ks_) || (iid == IID_IKsTopologyInfo && topology_) ||
               (iid == IID_IAMVideoProcAmp && procAmp_) ||
               (iid == IID_IAMVideoControl && videoControl_);
    }

    // Pins: the capture pin offers RGB32 of the device's size for MJPEG.
    HRESULT ProposeMediaType(BasePin* pin, int index, MediaType* type) override {
        const Stream* stream = StreamOf(pin);
        MediaType device;
        if (!stream || index != 0 || !stream->out->DeviceType(&device))
            return VFW_S_NO_MORE_ITEMS;
        LONG width = 0, height = 0;
        if (!stream->still && device.get().subtype == MEDIASUBTYPE_MJPG &&
            device.VideoSize(&width, &height))
            *type = MediaType::Video(MEDIASUBTYPE_RGB32, width, height);
        else
            *type = device;
        return S_OK;
    }
    // Accepts only a type that matches what index 0 would propose.
    HRESULT CheckMediaType(BasePin* pin, const AM_MEDIA_TYPE& type) override {
        MediaType own;
        return ProposeMediaType(pin, 0, &own) == S_OK && MediaTypeMatches(own.get(), type)
                   ? S_OK
                   : S_FALSE;
    }

    // IKsControl, IKsTopologyInfo, IAMVideoProcAmp: the device's.
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned) override {
        return ks_->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    }
    HRESULT get_NumNodes(DWORD* count) override { return topology_->get_NumNodes(count); }
    HRESULT get_NodeType(DWORD index, GUID* type) override {
        return topology_->get_NodeType(index, type);
    }
    HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps) override {
        return procAmp_->GetRange(property, min, max, step, def, caps);
    }
    // Brightness, contrast, saturation and gamma are kept here while
    // software applies them.
    HRESULT Set(LONG property, LONG value, LONG flags) override {
        if (IsHeld(0, property) && state_->Holding()) {
            LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
            const HRESULT hr = procAmp_->GetRange(property, &min, &max, &step, &def, &caps);
            if (FAILED(hr))
                return hr;
            if (value < min || value > max)
                return E_INVALIDARG;
            if (state_->Hold(0, property, value, flags))
                return S_OK;
        }
        return procAmp_->Set(property, value, flags);
    }
    HRESULT Get(LONG property, LONG* value, LONG* flags) override {
        if (!value || !flags)
            return E_POINTER;
        // A value held in the state wins over the device's, so a reader sees what software
        // applies.
        if (const auto held = state_->Held(0, property)) {
            *value = held->first;
            *flags = held->second;
            return S_OK;
        }
        return procAmp_->Get(property, value, flags);
    }

    DeviceProperties Properties() const { return {procAmp_.get(), camera_.get()}; }

    // IAMVideoControl: a trigger on our still pin is a trigger on the device's.
    HRESULT SetMode(IPin* pin, LONG mode) override {
        if (!pin)
            return E_POINTER;
        for (const auto& stream : streams_)
            if (pin == static_cast<IPin*>(stream->out))
                return videoControl_->SetMode(stream->devicePin.get(), mode);
        return videoControl_->SetMode(pin, mode);
    }

    // A sample of the device's pin `index`, on the device's streaming thread.
    HRESULT DeviceSample(std::size_t index, IMediaSample* sample);

protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override {
        if (iid == IID_IAMCameraControl)
            return MakeStandInCameraControl(ComPtr<IBaseFilter>(this), camera_, procAmp_, state_,
                                            path_)
                ->QueryInterface(iid, object);
        if (!Answers(iid))
            return E_NOINTERFACE;
        if (iid == IID_IKsControl)
            *object = static_cast<IKsControl*>(this);
        else if (iid == IID_IKsTopologyInfo)
            *object = static_cast<IKsTopologyInfo*>(this);
        else if (iid == IID_IAMVideoProcAmp)
            *object = static_cast<IAMVideoProcAmp*>(this);
        else
            *object = static_cast<IAMVideoControl*>(this);
        // The interface pointer is one of this object's bases, so it takes a reference here just
        // as BasePin would.
        AddRef();
        return S_OK;
    }

    // The device's pins are connected to our sink only while running, so
    // that their formats can be set while stopped.
    HRESULT OnRun() override {
        for (const auto& stream : streams_) {
            if (!stream->out->IsConnected())
                continue;
            const HRESULT hr = stream->devicePin->Connect(static_cast<IPin*>(stream->in), nullptr);
            if (FAILED(hr)) {
                qCDebug(lcImaging).noquote()
                    << "film stand-in:" << path_ << "device pin refused:" << HresultText(hr);
                return hr;
            }
            Prepare(*stream);
        }
        // The sink runs before the device, so its inputs accept the first sample the device
        // pushes.
        const HRESULT hr = sink_->Run(0);
        if (FAILED(hr))
            return hr;
        const HRESULT run = device_->Run(0);
        // The state is attached to the device's properties only once the device actually runs.
        if (SUCCEEDED(run))
            state_->Attach(Properties());
        return run;
    }
    void OnStop() override {
        // The device stops first, so no DeviceSample call is in flight when the sink stops and the
        // pins disconnect.
        device_->Stop(); // joins the device's streaming threads
        sink_->Stop();
        for (const auto& stream : streams_) {
            // Both ends are disconnected so that the next run reconnects with whatever format was
            // set while stopped.
            stream->devicePin->Disconnect();
            stream->in->Disconnect();
        }
    }
    HRESULT OnGetState(DWORD milliseconds) override {
        FILTER_STATE state = State_Stopped;
        // Only the device's HRESULT is passed on; the state it reports is not used.
        return device_->GetState(milliseconds, &state);
    }

private:
    struct Stream {
        bool still = false;
        ComPtr<IPin> devicePin;
        StandInPin* out = nullptr; // ours
        BasePin* in = nullptr;     // the sink's
        // Set while stopped, read by the device's streaming thread.
        StreamKind kind = StreamKind::Untouched;
        LONG width = 0;
        LONG rows = 0;
        // Owned by the streaming thread of the pin.
        FilmProcessor processor;
        // Holds the base record alive while the processor keeps the raw pointer given by
        // SetBaseRecord.
        std::shared_ptr<FilmBaseRecord> base;
        // Compared with the state's generation; a mismatch restarts the processor.
        unsigned generation = 0;
        // -1 matches no roll, so the first live frame always logs.
        LONG loggedRoll = -1;
    };

    const Stream* StreamOf(BasePin* pin) const {
        for (const auto& stream : streams_)
            if (stream->out == pin)
                return stream.get();
        return nullptr;
    }

    // A negative video height means top-down rows; rows takes the absolute value, so 640x-480
    // gives 480 rows. A missing size, zero width or height, or a subtype other than MJPG or RGB32
    // leaves the stream Untouched.
    void Prepare(Stream& stream) const {
        const AM_MEDIA_TYPE& type = stream.in->ConnectionType().get();
        LONG height = 0;
        const bool sized =
            GetVideoInfoSize(type, &stream.width, &height) && stream.width > 0 && height != 0;
        stream.rows = height < 0 ? -height : height;
        if (sized && type.subtype == MEDIASUBTYPE_MJPG)
            stream.kind = stream.still ? StreamKind::StillJpeg : StreamKind::LiveJpeg;
        else if (sized && type.subtype == MEDIASUBTYPE_RGB32)
            stream.kind = StreamKind::Bitmap;
        else
            stream.kind = StreamKind::Untouched;
        stream.processor.Restart(); // a new run may be a new film
        stream.loggedRoll = -1;
        state_->Recheck(); // and a newly opened device: raw film or a positive?
        qCDebug(lcImaging).noquote()
            << "film stand-in:" << path_ << (stream.still ? "still" : "live") << "pin"
            << stream.width << "x" << stream.rows
            << (stream.kind == StreamKind::Untouched ? "passed on untouched (format not handled)"
                                                     : "processed by Roll");
    }

    // Timestamps are copied from the device sample; if GetTime fails, the new sample is delivered
    // without times.
    HRESULT Hand(Stream& stream, IMediaSample* original, ComPtr<MediaSample> made) {
        REFERENCE_TIME start = 0, end = 0;
        if (SUCCEEDED(original->GetTime(&start, &end)))
            made->SetTime(&start, &end);
        return stream.out->Deliver(made.get());
    }

    // Looks at a picture when the state asks for it: raw film or a positive.
    void Check(const std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) {
        if (!state_->NeedsCheck())
            return;
        // Runs only while the state asks. Decide is called even when no source could be told, and
        // that case is logged.
        const FilmAnalysis analysis = AnalyseFilm(bgrx, width, height, stride);
        if (!analysis.source)
            qCDebug(lcImaging).noquote() << "film stand-in:" << path_
                                         << "the picture does not tell raw film from a positive";
        state_->Decide(analysis.source, Properties());
    }

    // Raw film under Slide: nothing to do.
    static bool Untouched(const FilmRendering& rendering) {
        return rendering.mode == FilmMode::Slide && rendering.source == FilmSource::Film;
    }

    // Logs only when Roll changes, and restarts the processor when the state's generation moves.
    // The base record is fetched for the frame size on every call.
    void PrepareProcessor(Stream& stream, const FilmRendering& rendering, int width, int height) {
        if (stream.loggedRoll != state_->Roll()) {
            stream.loggedRoll = state_->Roll();
            qCDebug(lcImaging).noquote()
                << "film stand-in:" << path_ << "live frames"
                << (stream.loggedRoll == kRollNegative ? "processed as a negative"
                                                       : "as they are");
        }
        if (stream.generation != state_->Generation()) {
            stream.generation = state_->Generation();
            stream.processor.Restart(); // a new film type starts afresh
        }
        stream.processor.SetRendering(rendering);
        stream.base = state_->BaseFor(width, height);
        stream.processor.SetBaseRecord(stream.base.get());
    }

    HRESULT LiveFrame(Stream& stream, const BYTE* bytes, std::size_t length,
                      IMediaSample* sample) {
        // A damaged frame, or one of another size than the one promised
        // downstream, is dropped; the stream goes on.
        int width = 0, height = 0;
        // The size is read from the JPEG header, so frames that mismatch the size promised
        // downstream are dropped before decoding. Returning S_OK with nothing delivered keeps the
        // stream going.
        if (!ReadJpegSize(bytes, length, &width, &height) || width != stream.width ||
            height != stream.rows)
            return S_OK;
        QImage frame;
        // When a check is due, the frame is decoded plainly first, so the analysis sees the
        // unprocessed picture; the processor then works on that decoded frame.
        if (state_->NeedsCheck()) {
            // The source is decided on the picture as the device sent it.
            frame = DecodeJpeg(bytes, length);
            if (frame.isNull() || frame.width() != stream.width || frame.height() != stream.rows)
                return S_OK;
            Check(frame.constBits(), frame.width(), frame.height(), frame.bytesPerLine());
        }
        const FilmRendering rendering = state_->Rendering();
        // Otherwise the processor decodes the JPEG itself. Under an Untouched rendering, a plain
        // decode only yields RGB32.
        if (!Untouched(rendering)) {
            PrepareProcessor(stream, rendering, width, height);
            if (frame.isNull())
                frame = stream.processor.DecodeFrame(bytes, length);
            else
                stream.processor.ProcessFrame(frame);
        } else if (frame.isNull()) {
            frame = DecodeJpeg(bytes, length);
        }
        if (frame.isNull() || frame.width() != stream.width || frame.height() != stream.rows)
            return S_OK;
        // Downstream was promised RGB32, so any other decoded format is converted.
        if (frame.format() != QImage::Format_RGB32)
            frame = frame.convertToFormat(QImage::Format_RGB32);
        return Hand(stream, sample, MakeCom<MediaSample>(std::move(frame)));
    }

    HRESULT Still(Stream& stream, const BYTE* bytes, std::size_t length, IMediaSample* sample) {
        FilmRendering rendering = state_->Rendering();
        // With nothing to process and no check due, the device's JPEG goes on unchanged.
        if (Untouched(rendering) && !state_->NeedsCheck())
            return stream.out->Deliver(sample); // byte for byte
        QElapsedTimer clock;
        clock.start();
        QImage picture = DecodeJpeg(bytes, length);
        if (picture.isNull()) {
            // Not a picture we can read: the image store sees what came.
            qCDebug(lcImaging).noquote()
                << "film stand-in:" << path_ << "still does not decode; passed on as it is";
            return stream.out->Deliver(sample);
        }
        if (picture.format() != QImage::Format_RGB32)
            picture = picture.convertToFormat(QImage::Format_RGB32);
        Check(picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine());
        // Read again because Decide in Check may have changed the rendering.
        rendering = state_->Rendering();
        if (Untouched(rendering))
            return stream.out->Deliver(sample); // byte for byte
        ProcessFilmPicture(picture, rendering,
                           state_->BaseFor(picture.width(), picture.height()).get());
        // Re-encoded at quality 100 with full chroma. An empty result falls back to the original
        // sample.
        const QByteArray processed = EncodeJpeg(picture, 100, JpegChroma::Full444);
        if (processed.isEmpty())
            return stream.out->Deliver(sample);
        qCDebug(lcImaging).noquote()
            << "film stand-in:" << path_ << "still processed,"
            << (rendering.mode == FilmMode::Negative ? "negative" : "slide")
            << (rendering.source == FilmSource::Film ? "from raw film," : "from a positive,")
            << processed.size() << "bytes, in" << clock.elapsed()
            << "ms (decoded, processed, encoded)";
        const auto* data = reinterpret_cast<const BYTE*>(processed.constData());
        return Hand(stream, sample,
                    MakeCom<MediaSample>(std::vector<BYTE>(data, data + processed.size())));
    }

    HRESULT Bitmap(Stream& stream, const BYTE* bytes, std::size_t length, IMediaSample* sample) {
        // Rows are taken as tightly packed 4-byte pixels. Example: width 640 gives a 2560-byte
        // stride, so 480 rows need 1,228,800 bytes. A shorter sample goes on unprocessed.
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(stream.width) * 4;
        if (length < static_cast<std::size_t>(stride) * stream.rows)
            return stream.out->Deliver(sample);
        Check(bytes, stream.width, stream.rows, stride);
        const FilmRendering rendering = state_->Rendering();
        if (Untouched(rendering))
            return stream.out->Deliver(sample);
        // Processing works on a copy, so the device's buffer is never written.
        std::vector<BYTE> copy(bytes, bytes + length);
        // Stills are processed as one picture; live frames go through the stream's stateful
        // processor.
        if (stream.still) {
            QImage picture(copy.data(), stream.width, stream.rows, stride, QImage::Format_RGB32);
            ProcessFilmPicture(picture, rendering, state_->BaseFor(stream.width, stream.rows).get());
        } else {
            PrepareProcessor(stream, rendering, stream.width, stream.rows);
            stream.processor.ProcessFrame(copy.data(), stream.width, stream.rows, stride);
        }
        return Hand(stream, sample, MakeCom<MediaSample>(std::move(copy)));
    }

    const QString path_;
    const ComPtr<IBaseFilter> device_;
    const ComPtr<IAMCameraControl> camera_;
    const std::shared_ptr<FilmState> state_;
    const ComPtr<IKsControl> ks_;
    const ComPtr<IKsTopologyInfo> topology_;
    const ComPtr<IAMVideoProcAmp> procAmp_;
    const ComPtr<IAMVideoControl> videoControl_;
    const ComPtr<StandInSink> sink_;
    // unique_ptr keeps each Stream at a fixed address. The vector is filled only in the
    // constructor, so indices stay valid for the sink.
    std::vector<std::unique_ptr<Stream>> streams_;
};

HRESULT FilmStandInFilter::DeviceSample(std::size_t index, IMediaSample* sample) {
    // Samples for an index without a stream are dropped.
    if (index >= streams_.size())
        return S_OK;
    Stream& stream = *streams_[index];
    BYTE* bytes = nullptr;
    const LONG length = sample->GetActualDataLength();
    // Untouched streams, samples without a readable pointer, and empty samples are delivered as
    // they came.
    if (stream.kind == StreamKind::Untouched || FAILED(sample->GetPointer(&bytes)) || !bytes ||
        length <= 0)
        return stream.out->Deliver(sample);
    const auto size = static_cast<std::size_t>(length);
    switch (stream.kind) {
    case StreamKind::LiveJpeg:
        return LiveFrame(stream, bytes, size, sample);
    case StreamKind::StillJpeg:
        return Still(stream, bytes, size, sample);
    case StreamKind::Bitmap:
        return Bitmap(stream, bytes, size, sample);
    case StreamKind::Untouched:
        break;
    }
    return stream.out->Deliver(sample);
}

HRESULT StandInSink::ReceiveSample(BasePin* pin, IMediaSample* sample) {
    // The input's position selects the stream; a pin the sink does not know is dropped with S_OK.
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        if (inputs_[i] == pin)
            return owner_->DeviceSample(i, sample);
    return S_OK;
}

} // namespace

ComPtr<IBaseFilter> AttachFilmStandIn(const QString& devicePath, ComPtr<IBaseFilter> device) {
    ComPtr<IAMCameraControl> camera = device.As<IAMCameraControl>();
    if (!camera)
        return device;
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    // Wraps only when GetRange for Roll answers exactly HRESULT_FROM_WIN32(ERROR_NOT_FOUND).
    // Success or any other error returns the device unwrapped, as does a device without camera
    // control.
    if (camera->GetRange(CameraControl_Roll, &min, &max, &step, &def, &caps) !=
        HRESULT_FROM_WIN32(ERROR_NOT_FOUND))
        return device;
    qCDebug(lcImaging).noquote() << "film stand-in active for" << devicePath
                                 << "- the device has no Roll; the film type is done in software";
    bool created = false;
    std::shared_ptr<FilmState> state = FilmStateOf(devicePath, &created);
    return MakeCom<FilmStandInFilter>(devicePath, std::move(device), std::move(camera), state);
}

ComPtr<IBaseFilter> FilmStandInDevice(IBaseFilter* filter) {
    if (const auto* standIn = dynamic_cast<const FilmStandInFilter*>(filter))
        return ComPtr<IBaseFilter>(standIn->Device());
    return ComPtr<IBaseFilter>(filter);
}
