/*
 * Creates objects through CoCreateInstance from built-in class factories, unless a
 * ScopedComClassOverride has installed one for that class id in a table guarded by a mutex. An
 * override wins even when empty, which makes creation fail with REGDB_E_CLASSNOTREG. Task memory
 * and VARIANT helpers complete the set.
 */
#include "platform/com.h"

#include "platform/media/BuiltinClasses.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

void* CoTaskMemAlloc(std::size_t size) {
    // A size of 0 still allocates one byte, so success never looks like failure.
    return std::malloc(size ? size : 1);
}
void CoTaskMemFree(void* memory) {
    std::free(memory);
}

namespace {
struct GuidLess {
    // This gives GUID the strict ordering that std::map needs: the three integer fields first,
    // then Data4 byte by byte.
    bool operator()(const GUID& a, const GUID& b) const {
        return std::tie(a.Data1, a.Data2, a.Data3) < std::tie(b.Data1, b.Data2, b.Data3) ||
               (std::tie(a.Data1, a.Data2, a.Data3) == std::tie(b.Data1, b.Data2, b.Data3) &&
                std::memcmp(a.Data4, b.Data4, 8) < 0);
    }
};

std::mutex overridesMutex;
std::map<CLSID, ComClassFactory, GuidLess>& Overrides() {
    static std::map<CLSID, ComClassFactory, GuidLess> overrides;
    return overrides;
}
} // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!(context & CLSCTX_INPROC))
        return REGDB_E_CLASSNOTREG;
    ComClassFactory factory;
    bool overridden = false;
    {
        std::lock_guard lock(overridesMutex);
        auto it = Overrides().find(clsid);
        if (it != Overrides().end()) {
            // The factory is copied out and called after unlocking, so a factory may create
            // objects or install overrides itself.
            factory = it->second;
            overridden = true;
        }
    }
    // The flag tells an empty override apart from no override.
    if (!overridden)
        factory = BuiltinComClassFactory(clsid);
    if (!factory)
        return REGDB_E_CLASSNOTREG;
    return factory(iid, object);
}

HRESULT CoInitialize(void*) {
    return S_OK;
}
void CoUninitialize() {}

ScopedComClassOverride::ScopedComClassOverride(REFCLSID clsid, ComClassFactory factory)
    : clsid_(clsid) {
    std::lock_guard lock(overridesMutex);
    auto it = Overrides().find(clsid);
    if (it != Overrides().end()) {
        // The replaced factory is kept so that the destructor restores it, which lets nested
        // overrides unwind in reverse order.
        hadPrevious_ = true;
        previous_ = std::move(it->second);
        it->second = std::move(factory);
    } else {
        Overrides().emplace(clsid, std::move(factory));
    }
}

ScopedComClassOverride::~ScopedComClassOverride() {
    std::lock_guard lock(overridesMutex);
    if (hadPrevious_)
        Overrides()[clsid_] = std::move(previous_);
    else
        Overrides().erase(clsid_);
}

void VariantInit(VARIANT* value) {
    if (value)
        *value = VARIANT{};
}

HRESULT VariantClear(VARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    *value = VARIANT{};
    return S_OK;
}
