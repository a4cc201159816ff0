// The scanner chip's extension unit as the capture code opens and uses it:
// the topology, the info block and every control reply come from a unit
// that answers with the input's bytes, as a broken or hostile device might.

#include "FuzzSupport.h"

#include "capture/ExtensionUnitControl.h"
#include "platform/com.h"
#include "platform/devices/DeviceModel.h"

#include <algorithm>
#include <cstring>

namespace {

// Each call takes its answer from the input: a result code, the byte count
// it claims to have returned (sometimes absurd) and the bytes themselves.
class ScriptedUnit : public ComObject<IKsControl, IKsTopologyInfo> {
public:
    explicit ScriptedUnit(FuzzInput* input) : in_(input) {}
    IUnknown* Unknown() { return static_cast<IKsControl*>(this); }

    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned) override {
        FUZZ_CHECK(property && propertyLength >= sizeof(KSP_NODE));
        if (bytesReturned)
            *bytesReturned = 0;
        static constexpr HRESULT kAnswers[] = {
            S_OK,
            HRESULT_FROM_WIN32(ERROR_MORE_DATA),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
            HRESULT_FROM_WIN32(ERROR_NOT_READY),
            HRESULT_FROM_WIN32(ERROR_NOT_FOUND),
            HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND),
            E_FAIL,
            E_INVALIDARG,
        };
        const std::uint8_t pick = in_->U8();
        const HRESULT hr = kAnswers[pick % std::size(kAnswers)];
        const ULONG claimed = (pick & 0x80) ? in_->U32() : in_->U8();
        if (data && dataLength > 0) {
            const std::vector<std::uint8_t> bytes = in_->Bytes(std::min<ULONG>(dataLength, claimed));
            if (!bytes.empty())
                std::memcpy(data, bytes.data(), bytes.size());
        }
        if (bytesReturned)
            *bytesReturned = claimed;
        return hr;
    }

    HRESULT get_NumNodes(DWORD* count) override {
        *count = in_->U8() % 8;
        return S_OK;
    }
    HRESULT get_NodeType(DWORD, GUID* type) override {
        const std::uint8_t pick = in_->U8();
        if (pick % 5 == 4)
            return E_FAIL;
        *type = pick % 2 ? KSNODETYPE_DEV_SPECIFIC : KSNODETYPE_VIDEO_CAMERA_TERMINAL;
        return S_OK;
    }

private:
    FuzzInput* in_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The pauses between length queries would only slow the run down.
    static const auto previous =
        ExtensionUnitControl::SetPauseFunction([](std::chrono::milliseconds) {});
    (void)previous;
    FuzzInput input(data, size);
    ComPtr<ScriptedUnit> unit = MakeCom<ScriptedUnit>(&input);
    ExtensionUnitControl control;
    if (FAILED(control.Open(unit->Unknown()))) {
        FUZZ_CHECK(!control.IsOpen());
        return 0;
    }
    FUZZ_CHECK(control.IsOpen());
    for (ULONG id = 1; id <= ExtensionUnitControl::kMaxControls; ++id) {
        const auto* entry = control.Entry(id);
        FUZZ_CHECK(entry);
        // Only a length the unit reported in answer to the length query.
        FUZZ_CHECK(entry->length == 0 || entry->support != 0);
    }
    IsScannerChip(control);
    for (ULONG id = 0; id <= ExtensionUnitControl::kMaxControls + 1; ++id) {
        std::int64_t value = 0;
        control.Get(id, &value);
        control.Set(id, value ^ std::int64_t{0x5A5A5A5A5A5A5A5A});
    }
    return 0;
}
