/*
 * Assembles, queries and takes apart the DirectShow filter graph of one open scanner. AttachDevice
 * records the device filter and whether it has a still pin. Build then makes the builder and graph
 * once, adds the source and the still grabber with its embedded callback, and renders the capture
 * pin; when stills are wanted it routes the still pin through the grabber into a null renderer.
 * Destroy, private to the deleter, stops the graph, removes what hangs off the source and drops
 * every reference before freeing the object.
 */
#include "capture/CaptureGraph.h"

#include <algorithm>
#include <cstdlib>

CaptureGraph* CaptureGraph::Create() {
    return new CaptureGraph();
}

// Walks the pins one at a time. Input pins and pins without a property set are skipped; the end of
// the enumeration, or any answer of Next other than S_OK, returns no pin.
ComPtr<IPin> FindStillPin(IBaseFilter* filter) {
    if (!filter)
        return nullptr;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())) || !pins)
        return nullptr;
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.put(), nullptr) != S_OK || !pin)
            return nullptr;
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
            continue;
        ComPtr<IKsPropertySet> properties;
        if (FAILED(pin.As(&properties)) || !properties)
            continue;
        GUID category{};
        DWORD returned = 0;
        // The category counts only when the property fills a whole GUID; a shorter answer leaves
        // the pin skipped.
        if (SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0,
                                      &category, sizeof(category), &returned)) &&
            returned >= sizeof(category) && category == PIN_CATEGORY_STILL)
            return pin;
    }
}

void CaptureGraph::AttachDevice(IBaseFilter* device) {
    sourceFilter = ComPtr<IBaseFilter>(device);
    deviceFilter = device;
    // A null device yields no still pin and the source kind kSourceNone, which later makes the
    // stream configuration queries fail.
    stillPinPresent = static_cast<bool>(FindStillPin(device));
    sourceKind = device ? kSourceCaptureDevice : kSourceNone;
}

// Used when Build fails part way, so that a retry starts from an empty graph.
void CaptureGraph::RemoveAllFilters() {
    if (!graph)
        return;
    ComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.put())) || !filters)
        return;
    for (;;) {
        ComPtr<IBaseFilter> filter;
        if (filters->Next(1, filter.put(), nullptr) != S_OK || !filter)
            return;
        graph->RemoveFilter(filter.get());
    }
}

HRESULT CaptureGraph::Build() {
    // Recomputed on every call from the current device and handlers: stills need a device filter,
    // a still pin and at least one handler.
    stillWanted = deviceFilter && stillPinPresent && (stillBufferHandler || stillSampleHandler);

    // The builder and graph are made once. If the graph or SetFiltergraph fails, both are dropped,
    // so the next Build starts over instead of keeping a builder without a graph.
    if (!builder) {
        HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ICaptureGraphBuilder2, builder.put_void());
        if (FAILED(hr))
            return hr;
        hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              graph.put_void());
        if (FAILED(hr)) {
            builder = nullptr;
            return hr;
        }
        hr = builder->SetFiltergraph(graph.get());
        if (FAILED(hr)) {
            graph = nullptr;
            builder = nullptr;
            return hr;
        }
    }
    if (!graph)
        return E_FAIL;

    HRESULT hr = S_OK;
    if (sourceKind == kSourceCaptureDevice && sourceFilter)
        hr = graph->AddFilter(sourceFilter.get(), kDeviceSourceName);

    // The grabber is made only once, so the callback mode, context and handler it gets are those
    // in place at the first Build that wants stills.
    if (SUCCEEDED(hr) && stillWanted && !stillGrabber) {
        hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              stillGrabber.put_void());
        ComPtr<ISampleGrabber> grabber;
        if (SUCCEEDED(hr))
            hr = stillGrabber.As(&grabber);
        if (SUCCEEDED(hr)) {
            stillCallback.mode = callbackMode;
            stillCallback.context = callbackContext;
            // Only the handler that matches the mode is copied: buffer mode takes the buffer
            // handler, and any other mode takes the sample handler.
            if (callbackMode == kCallbackBuffer)
                stillCallback.bufferHandler = stillBufferHandler;
            else
                stillCallback.sampleHandler = stillSampleHandler;
            hr = grabber->SetCallback(&stillCallback, callbackMode);
        }
    }
    // A failure while adding the source or making the grabber undoes everything, filters first, so
    // nothing stays half added. Failures after this point return with the graph as it is, for
    // Destroy to take apart.
    if (FAILED(hr)) {
        RemoveAllFilters();
        stillGrabber = nullptr;
        graph = nullptr;
        builder = nullptr;
        return hr;
    }

    if (!deviceFilter)
        return E_FAIL;
    ComPtr<IPin> capturePin;
    // Asks for the first (index 0) unconnected capture output pin, of any media type. RenderStream
    // then lets the builder choose the filters that draw it.
    hr = builder->FindPin(deviceFilter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, 1, 0,
                          capturePin.put());
    if (FAILED(hr))
        return hr;
    if (!capturePin)
        return E_FAIL;
    hr = builder->RenderStream(nullptr, nullptr, capturePin.get(), nullptr, nullptr);
    if (FAILED(hr))
        return hr;

    if (stillWanted) {
        ComPtr<IBaseFilter> nullRenderer;
        hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              nullRenderer.put_void());
        if (FAILED(hr))
            return hr;
        // Both filters must be in the graph before RenderStream can join the still pin to the
        // grabber and the grabber to the null renderer.
        hr = graph->AddFilter(nullRenderer.get(), kNullRendererName);
        if (FAILED(hr))
            return hr;
        hr = graph->AddFilter(stillGrabber.get(), kStillGrabberName);
        if (FAILED(hr))
            return hr;
        hr = builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video, deviceFilter,
                                   stillGrabber.get(), nullRenderer.get());
    }
    return hr;
}

HRESULT CaptureGraph::Stop() {
    if (!graph)
        return E_FAIL;
    ComPtr<IMediaControl> control;
    const HRESULT hr = graph.As(&control);
    if (FAILED(hr) || !control)
        return FAILED(hr) ? hr : E_FAIL;
    // The result of Stop is not examined. Up to 101 queries of 100 ms each, about ten seconds at
    // most, decide the answer.
    control->Stop();
    for (int query = 0; query < kRunStateQueries; ++query) {
        OAFilterState state = State_Running;
        if (control->GetState(kStateQueryTimeoutMs, &state) == S_OK && state == State_Stopped)
            return S_OK;
    }
    return S_FALSE;
}

// Recurses into each connected peer's filter before disconnecting both ends and removing it. For
// source → A → B, B goes first, then A; the filter passed in stays in the graph.
void CaptureGraph::RemoveDownstream(IBaseFilter* filter) {
    if (!filter || !graph)
        return;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())) || !pins)
        return;
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.put(), nullptr) != S_OK || !pin)
            return;
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.put())) || !peer)
            continue;
        PIN_DIRECTION direction = PINDIR_OUTPUT;
        if (FAILED(peer->QueryDirection(&direction)) || direction != PINDIR_INPUT)
            continue;
        PIN_INFO info;
        if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter)
            continue;
        RemoveDownstream(info.pFilter.get());
        graph->Disconnect(peer.get());
        graph->Disconnect(pin.get());
        graph->RemoveFilter(info.pFilter.get());
    }
}

void CaptureGraph::ReleaseSources() {
    // deviceFilter is a plain alias of sourceFilter, which holds the reference, so both are
    // cleared together.
    deviceFilter = nullptr;
    sourceFilter = nullptr;
    stillPinPresent = false;
    sourceKind = kSourceNone;
}

void CaptureGraph::ReleaseStillGrabber() {
    if (!stillGrabber)
        return;
    // The grabber keeps a pointer to the embedded callback, and something
    // else may still hold the grabber: unhook the callback so that nothing
    // can reach this object once it is freed.
    if (ComPtr<ISampleGrabber> grabber = stillGrabber.As<ISampleGrabber>())
        grabber->SetCallback(nullptr, callbackMode);
    stillGrabber = nullptr;
}

void CaptureGraph::Destroy() {
    // The graph is stopped only if Build made a builder. RemoveDownstream needs sourceFilter, so
    // it runs before ReleaseSources, and the grabber is unhooked before the graph goes. delete
    // this comes last, since no member may be touched after it.
    if (builder)
        Stop();
    RemoveDownstream(sourceFilter.get());
    ReleaseStillGrabber();
    ReleaseSources();
    graph = nullptr;
    builder = nullptr;
    delete this;
}

namespace {

// A null pin gives E_FAIL, and so does a success that hands back no interface.
HRESULT StreamConfigOf(IPin* pin, ComPtr<IAMStreamConfig>* config) {
    if (!pin)
        return E_FAIL;
    const HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, config->put_void());
    if (SUCCEEDED(hr) && !*config)
        return E_FAIL;
    return hr;
}

} // namespace

CapabilityList GetStreamCapabilities(IAMStreamConfig* config) {
    CapabilityList list;
    if (!config)
        return list;
    int count = 0;
    int size = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || count <= 0)
        return list;
    // One scratch structure of the reported size serves every call; never
    // smaller than the structure the pin writes.
    std::vector<BYTE> scratch(std::max<std::size_t>(static_cast<std::size_t>(std::max(size, 0)),
                                                    sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    for (int index = 0; index < count; ++index) {
        AM_MEDIA_TYPE* type = nullptr;
        // Only S_OK counts as readable; any other success code also leaves an empty slot.
        if (config->GetStreamCaps(index, &type, scratch.data()) != S_OK || !type) {
            DeleteMediaType(type);
            // Keep the positions of later entries: an unreadable one stays
            // as an empty slot.
            list.emplace_back(nullptr);
            continue;
        }
        list.emplace_back(type);
    }
    return list;
}

HRESULT CaptureGraph::CaptureStreamConfig(ComPtr<IAMStreamConfig>* config) const {
    if (!config)
        return E_POINTER;
    // Emptied first, so a failure below leaves no stale interface. The first output pin whose
    // information can be read is taken without a check of its category, and a failure there is not
    // retried on later pins.
    config->Reset();
    if (!sourceFilter || sourceKind != kSourceCaptureDevice)
        return E_FAIL;
    ComPtr<IEnumPins> pins;
    HRESULT hr = sourceFilter->EnumPins(pins.put());
    if (FAILED(hr) || !pins)
        return FAILED(hr) ? hr : E_FAIL;
    for (;;) {
        ComPtr<IPin> pin;
        if (pins->Next(1, pin.put(), nullptr) != S_OK || !pin)
            return E_FAIL;
        PIN_INFO info;
        if (SUCCEEDED(pin->QueryPinInfo(&info)) && info.dir == PINDIR_OUTPUT)
            return StreamConfigOf(pin.get(), config);
    }
}

HRESULT CaptureGraph::StillStreamConfig(ComPtr<IAMStreamConfig>* config) const {
    if (!config)
        return E_POINTER;
    config->Reset();
    if (!sourceFilter || sourceKind != kSourceCaptureDevice)
        return E_FAIL;
    // A device without a still pin gives a null pin here, which StreamConfigOf turns into E_FAIL.
    return StreamConfigOf(FindStillPin(deviceFilter).get(), config);
}

CapabilityList CaptureGraph::GetCaptureCapabilities() const {
    ComPtr<IAMStreamConfig> config;
    if (FAILED(CaptureStreamConfig(&config)))
        return {};
    return GetStreamCapabilities(config.get());
}

CapabilityList CaptureGraph::GetStillCapabilities() const {
    ComPtr<IAMStreamConfig> config;
    if (FAILED(StillStreamConfig(&config)))
        return {};
    return GetStreamCapabilities(config.get());
}

HRESULT CaptureGraph::GetCaptureFormat(MediaTypePtr* format) const {
    if (!format)
        return E_POINTER;
    format->reset();
    ComPtr<IAMStreamConfig> config;
    HRESULT hr = CaptureStreamConfig(&config);
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE* type = nullptr;
    // On failure, any type GetFormat handed back is freed. On success, ownership passes to format,
    // and a success without a type becomes E_FAIL.
    hr = config->GetFormat(&type);
    if (FAILED(hr)) {
        DeleteMediaType(type);
        return hr;
    }
    if (!type)
        return E_FAIL;
    format->reset(type);
    return hr;
}

HRESULT RunGraph(IMediaControl* control) {
    if (!control)
        return E_POINTER;
    HRESULT hr = control->Run();
    // Any answer other than S_FALSE, success or failure, is returned at once; S_FALSE means the
    // graph has not finished changing state.
    if (hr != S_FALSE)
        return hr;
    // Other success codes keep the loop polling; after 101 of them the last one is returned.
    for (int query = 0; query < kRunStateQueries; ++query) {
        OAFilterState state = State_Stopped;
        hr = control->GetState(kStateQueryTimeoutMs, &state);
        // A failure is as settled as S_OK: asking again cannot change it.
        if (hr == S_OK || FAILED(hr))
            break;
    }
    return hr;
}

bool IsDeviceLockedResult(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES) ||
           hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
}

bool ComputePreviewPlacement(LONG controlWidth, LONG controlHeight, LONG pictureWidth,
                             LONG pictureHeight, PreviewPlacement* placement) {
    if (!placement)
        return false;
    // A top-down picture carries a negative height; its proportions are the
    // same. A picture without area has none to keep.
    const long long w = std::llabs(pictureWidth);
    const long long h = std::llabs(pictureHeight);
    if (w == 0 || h == 0)
        return false;
    // Negative control sizes count as zero. A zero side gives the whole, empty control at the
    // origin and still returns true. The products below are computed in 64 bits.
    const long long W = std::max<LONG>(controlWidth, 0);
    const long long H = std::max<LONG>(controlHeight, 0);
    if (W == 0 || H == 0) {
        *placement = {0, 0, static_cast<LONG>(W), static_cast<LONG>(H)};
        return true;
    }
    // For a 1280x720 picture in a 640x480 control, 2 − 1.5 > 0, so top = (480 − 640·720/1280)/2 =
    // 60 and the picture gets 640x360. A 720x720 picture takes the other branch: left = (640 −
    // 480)/2 = 80, giving 480x480.
    long long left = 0;
    long long top = 0;
    if (static_cast<double>(w) / static_cast<double>(W) -
            static_cast<double>(h) / static_cast<double>(H) >
        0) {
        top = (H - (W * h) / w) / 2; // wider than the control: bars above and below
    } else {
        left = (W - (H * w) / h) / 2;
    }
    placement->left = static_cast<LONG>(left);
    placement->top = static_cast<LONG>(top);
    // Integer division rounds the margin down, so the odd pixel goes to the picture: a square
    // picture in a 641x480 control gets left 80 and width 481.
    placement->width = static_cast<LONG>(W - 2 * left);
    placement->height = static_cast<LONG>(H - 2 * top);
    return true;
}
