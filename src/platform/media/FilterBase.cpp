/*
 * Implements the pin, filter, sample and streaming-thread building blocks. A pin keeps no
 * reference count of its own: it forwards AddRef and Release to its owning filter, so any
 * reference handed out for a pin keeps the whole filter alive. A connection starts at the output
 * pin's Connect, which offers the owner's candidate types one by one to the input pin's
 * ReceiveConnection. Each end then records its peer through CompleteConnection and notifies its
 * filter. While the graph runs, an output pin's Deliver pushes samples to the peer's Receive,
 * which hands them to ReceiveSample only when that filter is running.
 */
#include "platform/media/FilterBase.h"

#include <cstring>

BasePin::BasePin(BaseFilter* owner, QString name, PIN_DIRECTION direction, const GUID& category)
    : owner_(owner), name_(std::move(name)), direction_(direction), category_(category) {}

// Only input pins expose IMemInputPin, so an As<IMemInputPin> lookup on a peer succeeds only for
// input pins. Each successful lookup adds a reference, and that reference lands on the owning
// filter.
HRESULT BasePin::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *object = static_cast<IPin*>(this);
    else if (iid == IID_IKsPropertySet)
        *object = static_cast<IKsPropertySet*>(this);
    else if (iid == IID_IMemInputPin && direction_ == PINDIR_INPUT)
        *object = static_cast<IMemInputPin*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG BasePin::AddRef() {
    return owner_->AddRef();
}
ULONG BasePin::Release() {
    return owner_->Release();
}

// Connect is only valid on an output pin that is stopped and not yet connected, and only towards
// an input pin.
HRESULT BasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin)
        return E_POINTER;
    if (direction_ != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (peer_)
        return VFW_E_ALREADY_CONNECTED;
    if (owner_->State() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    PIN_DIRECTION peerDirection = PINDIR_OUTPUT;
    if (FAILED(receivePin->QueryDirection(&peerDirection)) || peerDirection != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;

    // With an explicit type, only that type is tried, and only after the owner accepts it. With
    // none, every type that ProposeMediaType yields from index 0 until it stops answering S_OK is
    // tried in that order. The first type the receiver accepts wins: if the owner proposes types A
    // then B and the receiver refuses A, the connection uses B.
    std::vector<MediaType> candidates;
    if (type) {
        if (owner_->CheckMediaType(this, *type) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
        candidates.emplace_back(*type);
    } else {
        MediaType proposed;
        for (int i = 0; owner_->ProposeMediaType(this, i, &proposed) == S_OK; ++i)
            candidates.push_back(proposed);
    }
    for (const MediaType& candidate : candidates) {
        if (receivePin->ReceiveConnection(this, &candidate.get()) == S_OK) {
            // The receiver has already recorded this pin as its peer. If this side cannot finish,
            // because the peer lacks IMemInputPin, calling the receiver's Disconnect undoes that
            // so neither end is left half-connected.
            const HRESULT hr = CompleteConnection(receivePin, candidate.get());
            if (FAILED(hr))
                receivePin->Disconnect();
            return hr;
        }
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// This is the input half of Connect. It makes the same direction, peer and stopped-state checks,
// and then the owner's CheckMediaType decides.
HRESULT BasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type)
        return E_POINTER;
    if (direction_ != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    if (peer_)
        return VFW_E_ALREADY_CONNECTED;
    if (owner_->State() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (owner_->CheckMediaType(this, *type) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CompleteConnection(connector, *type);
}

// An output pin needs the peer's IMemInputPin for Deliver, so a peer without it is refused before
// any state changes. OnConnected runs after the peer and the type are stored, so the owner can
// already read ConnectionType.
HRESULT BasePin::CompleteConnection(IPin* peer, const AM_MEDIA_TYPE& type) {
    ComPtr<IMemInputPin> input;
    if (direction_ == PINDIR_OUTPUT) {
        ComPtr<IPin>(peer).As(&input);
        if (!input)
            return E_NOINTERFACE;
    }
    peer_ = ComPtr<IPin>(peer);
    peerInput_ = input;
    connectionType_ = MediaType(type);
    owner_->OnConnected(this);
    return S_OK;
}

// Clears only this end of the link; the peer keeps its own link until it is disconnected too.
// S_FALSE means there was nothing to clear.
HRESULT BasePin::Disconnect() {
    if (owner_->State() != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (!peer_)
        return S_FALSE;
    peer_.Reset();
    peerInput_.Reset();
    connectionType_ = MediaType();
    owner_->OnDisconnected(this);
    return S_OK;
}

// On success the caller receives a new reference, which it must release.
HRESULT BasePin::ConnectedTo(IPin** pin) {
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!peer_)
        return VFW_E_NOT_CONNECTED;
    *pin = ComPtr<IPin>(peer_).Detach();
    return S_OK;
}

HRESULT BasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    // The struct is zeroed before the connection check, so the caller gets an empty type even when
    // VFW_E_NOT_CONNECTED is returned.
    std::memset(type, 0, sizeof *type);
    if (!peer_)
        return VFW_E_NOT_CONNECTED;
    return CopyMediaType(type, &connectionType_.get());
}

HRESULT BasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info)
        return E_POINTER;
    info->pFilter = ComPtr<IBaseFilter>(owner_);
    info->dir = direction_;
    info->achName = name_;
    return S_OK;
}

HRESULT BasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction)
        return E_POINTER;
    *direction = direction_;
    return S_OK;
}

HRESULT BasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    // Any answer from the owner other than S_OK, including a failure code, is reported as a plain
    // refusal.
    return owner_->CheckMediaType(this, *type) == S_OK ? S_OK : S_FALSE;
}

HRESULT BasePin::GetMediaType(int index, AM_MEDIA_TYPE** type) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    MediaType proposed;
    // A negative index and the end of the owner's proposals both end the enumeration. The returned
    // copy belongs to the caller.
    if (index < 0 || owner_->ProposeMediaType(this, index, &proposed) != S_OK)
        return VFW_S_NO_MORE_ITEMS;
    *type = proposed.Copy();
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT BasePin::Receive(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    if (direction_ != PINDIR_INPUT)
        return E_UNEXPECTED;
    if (!peer_)
        return VFW_E_NOT_CONNECTED;
    // Samples that arrive while the filter is paused or stopped are refused, so ReceiveSample runs
    // only in the running state.
    if (owner_->State() != State_Running)
        return VFW_E_WRONG_STATE;
    return owner_->ReceiveSample(this, sample);
}

// In effect this works only on output pins, because peerInput_ is set only when an output pin
// connects.
HRESULT BasePin::Deliver(IMediaSample* sample) {
    if (!peerInput_)
        return VFW_E_NOT_CONNECTED;
    return peerInput_->Receive(sample);
}

// The pin property set is recognised, but none of its properties can be set.
HRESULT BasePin::Set(REFGUID set, DWORD, void*, DWORD, void*, DWORD) {
    return set == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

HRESULT BasePin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataLength,
                     DWORD* returned) {
    if (returned)
        *returned = 0;
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    // The category is the only property, and it exists only for pins created with a category other
    // than GUID_NULL.
    if (id != AMPROPERTY_PIN_CATEGORY || category_ == GUID_NULL)
        return E_PROP_ID_UNSUPPORTED;
    if (!data)
        return E_POINTER;
    // The buffer must hold a whole GUID; on success, returned reports the 16 bytes written.
    if (dataLength < sizeof(GUID))
        return E_UNEXPECTED;
    std::memcpy(data, &category_, sizeof(GUID));
    if (returned)
        *returned = sizeof(GUID);
    return S_OK;
}

// Mirrors Get: the category is reported as readable only.
HRESULT BasePin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY || category_ == GUID_NULL)
        return E_PROP_ID_UNSUPPORTED;
    if (support)
        *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

// ---- BaseFilter -----------------------------------------------------------

BasePin* BaseFilter::AddPin(const QString& name, PIN_DIRECTION direction, const GUID& category) {
    // The filter owns its pins, and pins_ is only ever appended to, so the returned pointer stays
    // valid for the filter's lifetime.
    pins_.push_back(std::make_unique<BasePin>(this, name, direction, category));
    return pins_.back().get();
}

// The state is set before OnStop, so threads that poll State see the stop before OnStop joins
// them.
HRESULT BaseFilter::Stop() {
    if (state_.load() == State_Stopped)
        return S_OK;
    // Threads see the state first, then are joined.
    state_ = State_Stopped;
    OnStop();
    return S_OK;
}

// A running filter is stopped first, so its threads are joined. A stopped filter goes straight to
// paused without calling OnRun.
HRESULT BaseFilter::Pause() {
    if (state_.load() == State_Running)
        Stop();
    state_ = State_Paused;
    return S_OK;
}

// The state becomes running before OnRun, so any threads that OnRun starts find the filter
// running. If OnRun fails, the filter is put back to stopped and OnStop undoes whatever OnRun
// began. S_FALSE is passed through as a success that is still starting. The start time is ignored.
HRESULT BaseFilter::Run(REFERENCE_TIME) {
    if (state_.load() == State_Running)
        return S_OK;
    state_ = State_Running;
    const HRESULT hr = OnRun();
    if (FAILED(hr)) {
        state_ = State_Stopped;
        OnStop();
    }
    return hr;
}

// Only a running filter consults OnGetState, which may wait up to the given milliseconds. Paused
// and stopped filters answer at once.
HRESULT BaseFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
    if (!state)
        return E_POINTER;
    *state = state_.load();
    if (*state != State_Running)
        return S_OK;
    return OnGetState(milliseconds);
}

// The enumerator holds counted references to a snapshot of the pins taken now, so pins added later
// do not appear in it.
HRESULT BaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins)
        return E_POINTER;
    std::vector<ComPtr<IPin>> items;
    for (const auto& pin : pins_)
        items.emplace_back(static_cast<IPin*>(pin.get()));
    *pins = MakeCom<SnapshotEnum<IEnumPins, IPin>>(std::move(items)).Detach();
    return S_OK;
}

HRESULT BaseFilter::FindPin(const QString& name, IPin** pin) {
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    for (const auto& p : pins_) {
        if (p->Name() == name) {
            *pin = ComPtr<IPin>(p.get()).Detach();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info)
        return E_POINTER;
    info->achName = name_;
    info->pGraph = ComPtr<IFilterGraph>(graph_);
    return S_OK;
}

// Leaving a graph, by passing null, also clears the name. The graph pointer is not counted, so it
// has to be cleared before the graph is destroyed.
HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const QString& name) {
    graph_ = graph;
    name_ = graph ? name : QString();
    return S_OK;
}

// By default a filter accepts any type, proposes none, and accepts and drops every sample.
HRESULT BaseFilter::CheckMediaType(BasePin*, const AM_MEDIA_TYPE&) {
    return S_OK;
}

HRESULT BaseFilter::ProposeMediaType(BasePin*, int, MediaType*) {
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT BaseFilter::ReceiveSample(BasePin*, IMediaSample*) {
    return S_OK;
}

// ---- MediaSample ----------------------------------------------------------

MediaSample::MediaSample(std::vector<BYTE> bytes)
    : bytes_(std::move(bytes)), actual_(static_cast<LONG>(bytes_.size())) {}

// The actual length starts at the full size of the picture, or of the byte buffer in the other
// constructor.
MediaSample::MediaSample(QImage image)
    : image_(std::move(image)), actual_(static_cast<LONG>(image_.sizeInBytes())) {}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
    if (!buffer)
        return E_POINTER;
    // constBits: never detach the shared picture.
    *buffer = image_.isNull() ? bytes_.data() : const_cast<BYTE*>(image_.constBits());
    return S_OK;
}

// The size of an image sample is the picture's byte count. The vector is used only when the
// picture is null.
LONG MediaSample::GetSize() {
    return image_.isNull() ? static_cast<LONG>(bytes_.size())
                           : static_cast<LONG>(image_.sizeInBytes());
}

LONG MediaSample::GetActualDataLength() {
    return actual_;
}

// The length must lie between 0 and GetSize: a 100-byte buffer accepts 0 to 100 and rejects 101.
HRESULT MediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > GetSize())
        return E_INVALIDARG;
    actual_ = length;
    return S_OK;
}

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end)
        return E_POINTER;
    // GetTime fails until SetTime has been given a start.
    if (!timed_)
        return VFW_E_WRONG_STATE;
    *start = start_;
    *end = end_;
    return S_OK;
}

// A null start makes the sample untimed. A null end with a start gives end = start + 1, so a start
// of 500 gives an end of 501.
HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    timed_ = start != nullptr;
    start_ = start ? *start : 0;
    end_ = end ? *end : start_ + 1;
    return S_OK;
}

// Samples never carry a type change: the out pointer is nulled and S_FALSE is returned.
HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    return S_FALSE;
}

const QImage* MediaSample::ImageOf(IMediaSample* sample) {
    // A sample of some other filter is no MediaSample.
    auto* own = dynamic_cast<MediaSample*>(sample);
    return own && !own->image_.isNull() ? &own->image_ : nullptr;
}

// ---- StreamingThread ------------------------------------------------------

void StreamingThread::Start(std::function<void(std::stop_token)> body) {
    // Any previous thread is stopped and joined before the new one starts, so one object never
    // runs two bodies at once.
    Stop();
    thread_ = std::jthread(std::move(body));
}

// Calling Stop again does nothing, because a joined thread is no longer joinable.
void StreamingThread::Stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}
