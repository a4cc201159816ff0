/*
 * Picks, for the capture pin and the still pin, the first advertised format whose frame size suits
 * the film size, and sets it on that pin. SelectCaptureFormat and SelectStillFormat fetch the
 * pin's IAMStreamConfig from the graph and pass it, with their fit test, to SelectFormat.
 * SelectFormat lists the capabilities, lets ChooseCapability scan them in order, and calls
 * SetFormat; every failure along the way is only logged. UpdateStillFrameInfo then reads the still
 * pin's current format back into the caller's frame size.
 */
#include "capture/StreamFormats.h"

#include "platform/Logging.h"

#include <cstdio>

// For film size kFilmSize126 only square frames fit. For other film sizes only non-square frames
// narrower than kStillWidthThreshold fit, so a frame exactly at the threshold fits neither this
// test nor StillFormatFits.
bool CaptureFormatFits(int filmSizeIndex, LONG width, LONG height) {
    if (filmSizeIndex == kFilmSize126)
        return width == height;
    return width != height && width < kStillWidthThreshold;
}

bool StillFormatFits(int filmSizeIndex, LONG width, LONG height) {
    if (filmSizeIndex == kFilmSize126)
        return width == height;
    return width != height && width > kStillWidthThreshold;
}

namespace {

// One stream configuration serves both the capability list and SetFormat.
void SelectFormat(const char* pinName, HRESULT configResult, IAMStreamConfig* config,
                  bool (*fits)(int, LONG, LONG), int filmSizeIndex) {
    if (FAILED(configResult) || !config) {
        qCDebug(lcCapture).noquote()
            << pinName << "pin: no stream configuration" << HresultText(configResult);
        return;
    }
    const CapabilityList capabilities = GetStreamCapabilities(config);
    const int chosen = ChooseCapability(capabilities, fits, filmSizeIndex);
    if (chosen < 0) {
        qCDebug(lcCapture).noquote()
            << pinName << "pin: none of" << capabilities.size() << "formats fits film size"
            << filmSizeIndex << "- the pin keeps its format";
        return;
    }
    AM_MEDIA_TYPE* type = capabilities[static_cast<std::size_t>(chosen)].get();
    // The SetFormat result is only logged and the caller gets no result, so a refused format
    // leaves the pin as it was.
    const HRESULT hr = config->SetFormat(type);
    // The size is read only for the log line, so that work is skipped when debug output is off.
    if (lcCapture().isDebugEnabled()) {
        LONG width = 0;
        LONG height = 0;
        GetVideoInfoSize(*type, &width, &height);
        qCDebug(lcCapture).noquote()
            << pinName << "pin: format" << chosen << "of" << capabilities.size()
            << QStringLiteral("%1 x %2").arg(width).arg(height) << "for film size" << filmSizeIndex
            << "set:" << HresultText(hr);
    }
}

} // namespace

int ChooseCapability(const CapabilityList& capabilities, bool (*fits)(int, LONG, LONG),
                     int filmSizeIndex) {
    for (std::size_t index = 0; index < capabilities.size(); ++index) {
        const AM_MEDIA_TYPE* type = capabilities[index].get();
        if (!type)
            continue;
        LONG width = 0;
        LONG height = 0;
        // An entry whose size cannot be read is skipped and never chosen.
        if (!GetVideoInfoSize(*type, &width, &height)) {
            if (type->formattype == FORMAT_VideoInfo) {
                std::printf("[%d] not FORMAT_VideoInfo\n", static_cast<int>(index));
                std::fflush(stdout);
            }
            continue;
        }
        // The first fitting entry wins, in the order the pin lists them; the function returns -1
        // when none fits.
        if (fits(filmSizeIndex, width, height))
            return static_cast<int>(index);
    }
    return -1;
}

void SelectCaptureFormat(const CaptureGraph& graph, int filmSizeIndex) {
    ComPtr<IAMStreamConfig> config;
    const HRESULT hr = graph.CaptureStreamConfig(&config);
    SelectFormat("capture", hr, config.get(), &CaptureFormatFits, filmSizeIndex);
}

void SelectStillFormat(const CaptureGraph& graph, int filmSizeIndex) {
    ComPtr<IAMStreamConfig> config;
    const HRESULT hr = graph.StillStreamConfig(&config);
    SelectFormat("still", hr, config.get(), &StillFormatFits, filmSizeIndex);
}

HRESULT UpdateStillFrameInfo(const CaptureGraph& graph, StillFrameInfo& info) {
    ComPtr<IAMStreamConfig> config;
    HRESULT hr = graph.StillStreamConfig(&config);
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE* raw = nullptr;
    hr = config->GetFormat(&raw);
    // The format is wrapped before the result check, so the early return below also passes through
    // the wrapper.
    MediaTypePtr format(raw);
    if (FAILED(hr))
        return hr;
    LONG width = 0;
    LONG height = 0;
    // When the size cannot be read, info keeps its old size and the call still returns S_OK.
    if (format && GetVideoInfoSize(*format, &width, &height)) {
        info.width = width;
        info.height = height;
        qCDebug(lcCapture).noquote() << "still frame size" << width << "x" << height;
    }
    return S_OK;
}
