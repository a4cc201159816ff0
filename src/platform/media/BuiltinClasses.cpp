/*
 * Maps a class identifier to a factory that builds one of the stock graph objects and hands back
 * the requested interface. An identifier with no match yields an empty factory, which callers can
 * test.
 */
#include "platform/media/BuiltinClasses.h"

#include "platform/devices/DeviceModel.h"
#include "platform/media/StockFilters.h"

namespace {
// A null instance from the creator is reported as E_OUTOFMEMORY. Otherwise the instance's
// QueryInterface decides the result, so an unsupported iid gives whatever that lookup answers.
template <class T> ComClassFactory Factory(ComPtr<T> (*create)()) {
    return [create](REFIID iid, void** object) -> HRESULT {
        ComPtr<T> instance = create();
        if (!instance)
            return E_OUTOFMEMORY;
        return instance->QueryInterface(iid, object);
    };
}
} // namespace

ComClassFactory BuiltinComClassFactory(REFCLSID clsid) {
    if (clsid == CLSID_FilterGraph)
        return Factory(&CreateFilterGraph);
    if (clsid == CLSID_CaptureGraphBuilder2)
        return Factory(&CreateCaptureGraphBuilder);
    if (clsid == CLSID_SampleGrabber)
        return Factory(&CreateSampleGrabberFilter);
    if (clsid == CLSID_NullRenderer)
        return Factory(&CreateNullRendererFilter);
    if (clsid == CLSID_VideoRenderer)
        return Factory(&CreateVideoRendererFilter);
    if (clsid == CLSID_MjpegDec)
        return Factory(&CreateMjpegDecoderFilter);
    if (clsid == CLSID_SystemDeviceEnum)
        return Factory(&CreateSystemDeviceEnum);
    return {};
}
