/*
 * Serves the system device enumerator from registered DeviceBackend objects: each backend appends
 * monikers for the video input devices it sees, and the enumerator returns them as a snapshot. A
 * moniker holds a device path, a friendly name and a bind function. Binding makes the filter and
 * passes it through AttachFilmStandIn, and BindToStorage answers a property bag with the two
 * names. The list stores raw pointers under a mutex, so a backend must stay alive while
 * registered.
 */
#include "platform/devices/DeviceModel.h"

#include "platform/devices/FilmStandIn.h"
#include "platform/media/FilterBase.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex backendsMutex;
std::vector<DeviceBackend*>& Backends() {
    static std::vector<DeviceBackend*> backends;
    return backends;
}

class DevicePropertyBag : public ComObject<IPropertyBag> {
public:
    DevicePropertyBag(QString path, QString friendlyName)
        : path_(std::move(path)), friendlyName_(std::move(friendlyName)) {}

    HRESULT Read(const QString& name, VARIANT* value, IUnknown*) override {
        if (!value)
            return E_POINTER;
        // Only these two names are known; any other name gives
        // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
        if (name == QLatin1String("DevicePath") || name == QLatin1String("FriendlyName")) {
            // Whatever the caller's VARIANT held is reset before the string goes in.
            VariantClear(value);
            value->vt = VT_BSTR;
            value->bstrVal = name == QLatin1String("DevicePath") ? path_ : friendlyName_;
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }

private:
    QString path_;
    QString friendlyName_;
};

class DeviceMoniker : public ComObject<IMoniker> {
public:
    DeviceMoniker(QString path, QString friendlyName,
                  std::function<HRESULT(ComPtr<IBaseFilter>*)> bind)
        : path_(std::move(path)), friendlyName_(std::move(friendlyName)), bind_(std::move(bind)) {}

    HRESULT BindToObject(IUnknown*, IMoniker*, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        ComPtr<IBaseFilter> filter;
        // A moniker made without a bind function fails with E_FAIL.
        const HRESULT hr = bind_ ? bind_(&filter) : E_FAIL;
        if (FAILED(hr))
            return hr;
        // A bind that reports success but gives no filter is treated as a failure too.
        if (!filter)
            return E_FAIL;
        // Devices that cannot be told the film type get it done in software.
        filter = AttachFilmStandIn(path_, std::move(filter));
        // The query goes to whatever AttachFilmStandIn returned, which is not necessarily the
        // bound filter.
        return filter->QueryInterface(iid, object);
    }

    HRESULT BindToStorage(IUnknown*, IMoniker*, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IPropertyBag && iid != IID_IUnknown)
            return E_NOINTERFACE;
        // Each call makes a new bag.
        return MakeCom<DevicePropertyBag>(path_, friendlyName_)->QueryInterface(iid, object);
    }

private:
    QString path_;
    QString friendlyName_;
    std::function<HRESULT(ComPtr<IBaseFilter>*)> bind_;
};

class SystemDeviceEnum : public ComObject<ICreateDevEnum> {
public:
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** devices, DWORD) override {
        if (!devices)
            return E_POINTER;
        *devices = nullptr;
        // Other categories give S_FALSE with a null enumerator.
        if (category != CLSID_VideoInputDeviceCategory)
            return S_FALSE;
        std::vector<DeviceBackend*> backends;
        {
            std::lock_guard lock(backendsMutex);
            // The list is copied under the lock and the backends run without it.
            backends = Backends();
        }
        std::vector<ComPtr<IMoniker>> found;
        for (DeviceBackend* backend : backends)
            backend->AppendVideoInputDevices(found);
        // Null monikers appended by a backend are dropped.
        found.erase(std::remove(found.begin(), found.end(), nullptr), found.end());
        // Finding no devices gives the same S_FALSE and null enumerator as an unknown category.
        if (found.empty())
            return S_FALSE;
        *devices = MakeCom<SnapshotEnum<IEnumMoniker, IMoniker>>(std::move(found)).Detach();
        return S_OK;
    }
};

} // namespace

void RegisterDeviceBackend(DeviceBackend* backend) {
    std::lock_guard lock(backendsMutex);
    auto& list = Backends();
    // Null and already registered pointers are ignored, so each backend is asked once per
    // enumeration.
    if (backend && std::find(list.begin(), list.end(), backend) == list.end())
        list.push_back(backend);
}

void UnregisterDeviceBackend(DeviceBackend* backend) {
    std::lock_guard lock(backendsMutex);
    auto& list = Backends();
    // A pointer that was never registered leaves the list unchanged.
    list.erase(std::remove(list.begin(), list.end(), backend), list.end());
}

ComPtr<IMoniker> MakeDeviceMoniker(const QString& devicePath, const QString& friendlyName,
                                   std::function<HRESULT(ComPtr<IBaseFilter>*)> bindFilter) {
    return MakeCom<DeviceMoniker>(devicePath, friendlyName, std::move(bindFilter));
}

ComPtr<IUnknown> CreateSystemDeviceEnum() {
    // As adds the caller's reference, and the temporary releases its own, leaving one reference.
    return MakeCom<SystemDeviceEnum>().As<IUnknown>();
}
