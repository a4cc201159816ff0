/*
 * Emulates a UVC extension unit for a virtual scanner: a node topology with the unit at a
 * configurable place, an info block describing its controls, and per-control GET, SET and support
 * queries with optional not-ready answers. Property checks the set, the topology flag and the node
 * before any control is touched, and a mutex guards the control state. Writing the identity
 * command control fills the answer control with the configured identity.
 */
#include "platform/devices/virtual/VirtualExtensionUnit.h"

#include "platform/devices/ScannerProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

// Reported as the unit's node when no unit is present.
constexpr ULONG kNoNode = 0xFFFFFFFFu;

// A ULONG answer (support flags).
HRESULT Answer(ULONG value, void* data, ULONG dataLength, ULONG* returned) {
    *returned = sizeof(ULONG);
    // The needed size is written first, so a caller with no buffer or a short one learns it along
    // with ERROR_MORE_DATA.
    if (!data || dataLength < sizeof(ULONG))
        return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    std::memcpy(data, &value, sizeof value);
    return S_OK;
}

// A block of bytes; a buffer too short for it gets `shortError` and the
// length it needs.
HRESULT Copy(const QByteArray& bytes, void* data, ULONG dataLength, ULONG* returned,
             std::uint32_t shortError) {
    *returned = static_cast<ULONG>(bytes.size());
    if (!data || dataLength < static_cast<ULONG>(bytes.size()))
        return HRESULT_FROM_WIN32(shortError);
    std::memcpy(data, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return S_OK;
}

} // namespace

VirtualExtensionUnit::VirtualExtensionUnit(const VirtualScannerConfig& config)
    : present_(config.hasExtensionUnit), foreignNodeFirst_(config.foreignNodeFirst),
      controlBitmapBytes_(config.controlBitmapBytes), lengthQueryError_(config.lengthQueryError),
      identityAnswer_(config.identityAnswer) {
    // Each control starts from its configured value, cut or zero-padded to its length, so a SET
    // that copies config.length bytes fits.
    for (const auto& [id, control] : config.unitControls) {
        ControlState state{control, control.value, control.notReadyAnswers};
        state.bytes.resize(static_cast<qsizetype>(control.length), '\0');
        controls_[id] = state;
    }
}

// The order is camera terminal, processing unit, an optional foreign device-specific node, the
// unit if present, then streaming. With a foreign node and a unit, the unit is node 3; without the
// foreign node it is node 2.
std::vector<GUID> VirtualExtensionUnit::Nodes(ULONG* unitNode) const {
    std::vector<GUID> nodes = {KSNODETYPE_VIDEO_CAMERA_TERMINAL, KSNODETYPE_VIDEO_PROCESSING};
    if (foreignNodeFirst_)
        nodes.push_back(KSNODETYPE_DEV_SPECIFIC);
    *unitNode = kNoNode;
    if (present_) {
        *unitNode = static_cast<ULONG>(nodes.size());
        nodes.push_back(KSNODETYPE_DEV_SPECIFIC);
    }
    nodes.push_back(KSNODETYPE_VIDEO_STREAMING);
    return nodes;
}

QByteArray VirtualExtensionUnit::ControlValue(ULONG id) const {
    std::lock_guard lock(mutex_);
    auto it = controls_.find(id);
    return it == controls_.end() ? QByteArray() : it->second.bytes;
}

void VirtualExtensionUnit::SetIdentityAnswer(const QByteArray& answer) {
    std::lock_guard lock(mutex_);
    identityAnswer_ = answer;
}

// Called by Property with the mutex held. Only ids 1 to 32 fit the bitmap: with controls 1, 2 and
// 10 the bitmap is 0x203 and the count 3, and an automatic size gives (10+7)/8 = 2 bytes, 0x03
// then 0x02.
QByteArray VirtualExtensionUnit::InfoBlock() const {
    std::uint32_t bitmap = 0;
    int count = 0;
    ULONG highest = 0;
    for (const auto& [id, control] : controls_) {
        if (id >= 1 && id <= 32) {
            bitmap |= 1u << (id - 1);
            ++count;
            highest = std::max(highest, id);
        }
    }
    int bytes = controlBitmapBytes_;
    // A negative configured size means the size is automatic, and it is never less than one byte.
    if (bytes < 0)
        bytes = std::max<int>(1, static_cast<int>((highest + 7) / 8));
    QByteArray block(reinterpret_cast<const char*>(&kScannerExtensionUnitSet), sizeof(GUID));
    block.append(static_cast<char>(count));
    block.append(char(1)); // one input pin
    block.append(char(2)); // its source: the processing unit
    block.append(static_cast<char>(bytes));
    for (int i = 0; i < bytes; ++i)
        block.append(static_cast<char>(i < 4 ? (bitmap >> (8 * i)) & 0xFF : 0));
    return block;
}

HRESULT VirtualExtensionUnit::Property(const KSPROPERTY* property, ULONG propertyLength, void* data,
                                       ULONG dataLength, ULONG* returned, ULONG* nodeOut) {
    if (property->Set != kScannerExtensionUnitSet || !present_)
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    if (!(property->Flags & KSPROPERTY_TYPE_TOPOLOGY))
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    if (propertyLength < sizeof(KSP_NODE))
        return E_INVALIDARG;
    const auto* node = reinterpret_cast<const KSP_NODE*>(property);
    *nodeOut = node->NodeId;
    ULONG unitNode = 0;
    // The unit's node comes from the same layout that Nodes reports, so the two always agree.
    Nodes(&unitNode);
    if (node->NodeId != unitNode)
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    const ULONG id = property->Id;
    // The operation is the flags with the topology bit removed.
    const ULONG op = property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;

    // Set-support is answered with S_OK before the lock and for any id, even one with no control.
    if (op == KSPROPERTY_TYPE_SETSUPPORT)
        return S_OK;
    std::lock_guard lock(mutex_);
    // Id 0 is the read-only info block: GET returns it and BASICSUPPORT reports only GET.
    if (id != 0)
        return ControlProperty(id, op, data, dataLength, returned);
    if (op == KSPROPERTY_TYPE_GET)
        return Copy(InfoBlock(), data, dataLength, returned, ERROR_MORE_DATA);
    return op == KSPROPERTY_TYPE_BASICSUPPORT
               ? Answer(KSPROPERTY_TYPE_GET, data, dataLength, returned)
               : E_INVALIDARG;
}

HRESULT VirtualExtensionUnit::ControlProperty(ULONG id, ULONG op, void* data, ULONG dataLength,
                                              ULONG* returned) {
    auto it = controls_.find(id);
    if (it == controls_.end())
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    ControlState& control = it->second;
    switch (op) {
    case KSPROPERTY_TYPE_BASICSUPPORT:
        if (control.config.support == 0)
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        return Answer(control.config.support, data, dataLength, returned);
    case KSPROPERTY_TYPE_GET:
        if (!(control.config.support & KSPROPERTY_TYPE_GET))
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        // A negative count answers not ready every time; a positive count answers it that many
        // times, so a count of 2 lets the third GET succeed.
        if (control.notReadyLeft != 0) {
            if (control.notReadyLeft > 0)
                --control.notReadyLeft;
            return HRESULT_FROM_WIN32(ERROR_NOT_READY);
        }
        // A short buffer gets the configured error together with the needed length.
        return Copy(control.bytes, data, dataLength, returned, lengthQueryError_);
    case KSPROPERTY_TYPE_SET:
        if (!(control.config.support & KSPROPERTY_TYPE_SET))
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        if (!data || dataLength < control.config.length)
            return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        std::memcpy(control.bytes.data(), data, control.config.length);
        // The command runs on the bytes just stored.
        if (id == kIdentityCommandControl)
            RunCommand(control.bytes);
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

// The chip's identity query: the command control selects what the answer
// control holds. A command control shorter than the command compares the
// bytes it has.
void VirtualExtensionUnit::RunCommand(const QByteArray& command) {
    // Up to 8 command bytes are read into value, and the mask keeps only as many bytes of
    // kIdentityCommand as the command has; for example, a 4-byte command uses the mask 0xFFFFFFFF.
    std::uint64_t value = 0;
    std::memcpy(&value, command.constData(),
                std::min<std::size_t>(sizeof value, static_cast<std::size_t>(command.size())));
    auto answer = controls_.find(kIdentityAnswerControl);
    if (answer == controls_.end())
        return;
    QByteArray& bytes = answer->second.bytes;
    // The answer is zeroed first, so a command that does not match leaves it all zeros; a longer
    // configured answer is cut to the control's length.
    bytes.fill('\0');
    const std::uint64_t mask = command.size() >= 8 ? ~0ull : ((1ull << (8 * command.size())) - 1);
    if (value == (static_cast<std::uint64_t>(kIdentityCommand) & mask)) {
        std::memcpy(bytes.data(), identityAnswer_.constData(),
                    static_cast<std::size_t>(std::min(bytes.size(), identityAnswer_.size())));
    }
}
