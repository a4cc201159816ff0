/*
 * Finds the scanner among the system's DirectShow video-input devices. FindScannerDevice
 * enumerates the devices in order and binds each one to a filter. It then opens a short-lived
 * ExtensionUnitControl on that filter and asks the chip's identity through IsScannerChip. Only a
 * device whose chip answers as the scanner has its device path read from its property bag. That
 * path must hold one of the AcceptedUsbIdentifiers and, when a path is wanted, equal it, before
 * the filter is handed out; the first device passing every check wins.
 */
#include "capture/DeviceDiscovery.h"

#include "capture/ExtensionUnitControl.h"
#include "platform/Logging.h"
#include "platform/com.h"
#include "platform/devices/DeviceModel.h"
#include "platform/devices/ScannerProtocol.h"
#include "platform/media/MediaGraph.h"

#include <utility>

// A function-local static, built on the first call; every later call returns a reference to the
// same list.
const QStringList& AcceptedUsbIdentifiers() {
    static const QStringList identifiers = {QString::fromLatin1(kScannerUsbIdentifier)};
    return identifiers;
}

// An identifier found anywhere in the path, in any letter case, accepts it; only when no
// identifier in the list matches is the result false.
bool IsAcceptedDevicePath(const QString& devicePath) {
    for (const QString& identifier : AcceptedUsbIdentifiers()) {
        if (devicePath.contains(identifier, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

namespace {

// The "DevicePath" of a device's property bag; false when it cannot be had.
bool ReadDevicePath(IMoniker* moniker, QString* path) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void())) || !bag)
        return false;
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = bag->Read(QStringLiteral("DevicePath"), &value, nullptr);
    // A value of any type but a BSTR counts as failure and leaves *path untouched.
    const bool ok = SUCCEEDED(hr) && value.vt == VT_BSTR;
    if (ok)
        *path = value.bstrVal;
    // VariantClear runs whether or not the read succeeded, so any BSTR the VARIANT owns is freed
    // after its text has been copied into *path.
    VariantClear(&value);
    return ok;
}

} // namespace

bool FindScannerDevice(const QString& wantedPath, QString* pathOut,
                       ComPtr<IBaseFilter>* filterOut) {
    // With nowhere to put the filter there is nothing to return, so no device is enumerated.
    if (!filterOut)
        return false;

    ComPtr<ICreateDevEnum> deviceEnum;
    qCDebug(lcCapture).noquote() << "discovery: looking for the scanner"
                                 << (wantedPath.isEmpty() ? QStringLiteral("(any path)")
                                                          : wantedPath);
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                                deviceEnum.put_void())) ||
        !deviceEnum) {
        qCDebug(lcCapture).noquote() << "discovery: no system device enumerator";
        return false;
    }
    ComPtr<IEnumMoniker> devices;
    // CreateClassEnumerator returns S_FALSE when the category has no devices, which is why the
    // test is against S_OK rather than FAILED.
    if (deviceEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, devices.put(), 0) !=
            S_OK ||
        !devices) {
        qCDebug(lcCapture).noquote() << "discovery: no video input devices";
        return false;
    }

    for (int index = 0;; ++index) {
        ComPtr<IMoniker> moniker;
        // The end of the enumeration (S_FALSE) and an error both stop here; index then equals the
        // number of devices already seen.
        if (devices->Next(1, moniker.put(), nullptr) != S_OK || !moniker) {
            qCDebug(lcCapture).noquote() << "discovery: no scanner among" << index << "device(s)";
            return false;
        }

        ComPtr<IBaseFilter> filter;
        const HRESULT bound =
            moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void());
        if (FAILED(bound) || !filter) {
            // A device that cannot be made ends the search.
            qCDebug(lcCapture).noquote() << "discovery: device" << index
                                         << "cannot be opened, search ends:" << HresultText(bound);
            return false;
        }

        {
            // The unit lives only while this device is examined.
            ExtensionUnitControl unit;
            const HRESULT opened = unit.Open(filter.get());
            if (FAILED(opened)) {
                qCDebug(lcCapture).noquote()
                    << "discovery: device" << index << "passed over: no usable extension unit"
                    << HresultText(opened);
                continue;
            }
            if (!IsScannerChip(unit)) {
                qCDebug(lcCapture).noquote()
                    << "discovery: device" << index
                    << "passed over: its chip does not answer as the scanner's";
                continue;
            }
        }

        QString path;
        if (!ReadDevicePath(moniker.get(), &path)) {
            qCDebug(lcCapture).noquote()
                << "discovery: device" << index << "passed over: no device path";
            continue;
        }
        const bool accepted = IsAcceptedDevicePath(path);
        const bool wanted =
            wantedPath.isEmpty() || path.compare(wantedPath, Qt::CaseInsensitive) == 0;
        // *pathOut is written for every device whose path was read, before the acceptance test, so
        // a false return can leave it holding a passed-over device's path.
        if (pathOut)
            *pathOut = path;
        if (accepted && wanted) {
            qCDebug(lcCapture).noquote()
                << "discovery: device" << index << "is the scanner:" << path;
            *filterOut = std::move(filter);
            return true;
        }
        qCDebug(lcCapture).noquote()
            << "discovery: device" << index << path
            << "passed over:" << (accepted ? "not the wanted path" : "USB identifier not accepted");
    }
}
