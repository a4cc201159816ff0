/*
 * Stands in for a device's kernel-streaming extension unit in tests: KsProperty answers topology
 * property requests from the scripted `controls`, `infoBlock` and `unitNodes`, and node
 * enumeration answers from `nodes`. Each KsProperty call that passes the argument check is
 * appended to `calls` before anything else is decided, so CountCalls also counts probes that fail.
 * The counters in Control (notReady, failures, emptyReads) are used up as calls consume them, so a
 * test scripts them before the code under test runs. CountingPause swaps in a pause hook that
 * counts length-query pauses and restores the replaced hook when it goes out of scope.
 */
#pragma once

#include "capture/ExtensionUnitControl.h"
#include "platform/com.h"
#include "platform/devices/DeviceModel.h"

#include <QByteArray>

#include <cstring>
#include <map>
#include <vector>

// A scripted kernel-streaming unit: topology nodes, an info block returned
// as given, and controls with support flags, lengths and bytes. Records every
// property call.
class FakeExtensionUnit : public ComObject<IKsControl, IKsTopologyInfo> {
public:
    struct Control {
        // `support` is what a basic-support query copies out (4 bytes); `length` is how many bytes
        // a value read or write carries, and `bytes` is zero-padded to it on first value access.
        ULONG support = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
        bool basicSupportFails = false;
        ULONG length = 1;
        QByteArray bytes;
        // Answer of the length query: this code with `length` bytes
        // returned; ERROR_NOT_READY this many times first (-1: always).
        HRESULT lengthAnswer = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        int notReady = 0;
        // Reads give all zeros this many times first (a chip that has not
        // answered yet).
        int emptyReads = 0;
        // Value reads and writes fail with `failure` this many times first
        // (-1: always).
        int failures = 0;
        HRESULT failure = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    };
    // One recorded KsProperty call; `hasData` tells a length query (no buffer) from a value read
    // with the same id and flags.
    struct Call {
        ULONG id;
        ULONG flags;
        ULONG nodeId;
        bool hasData;
        ULONG dataLength;
    };

    // Both interfaces derive from IUnknown, so a plain conversion would be ambiguous; the cast
    // picks the path through IKsControl.
    IUnknown* Unknown() { return static_cast<IKsControl*>(this); }

    // Node 0 is the camera terminal and node 1 the device-specific node, which is the one node
    // `unitNodes` lists by default.
    std::vector<GUID> nodes = {KSNODETYPE_VIDEO_CAMERA_TERMINAL, KSNODETYPE_DEV_SPECIFIC};
    std::vector<ULONG> unitNodes = {1}; // nodes that answer the set-support probe
    QByteArray infoBlock;
    std::map<ULONG, Control> controls;
    std::vector<Call> calls;

    // An info block for `controlCount` controls, `pins` source pins and the
    // bitmap bytes given.
    static QByteArray InfoBlock(int controlCount, int pins, const QByteArray& bitmap) {
        QByteArray block(16, '\x42'); // the unit's GUID
        // After the 16 GUID bytes come one byte each for the control and pin counts, one 0x01 byte
        // per pin, then the bitmap length and bitmap; InfoBlock(2, 1, two bitmap bytes) is
        // 16+1+1+1+1+2 = 22 bytes.
        block.append(static_cast<char>(controlCount));
        block.append(static_cast<char>(pins));
        block.append(QByteArray(pins, '\x01'));
        block.append(static_cast<char>(bitmap.size()));
        block.append(bitmap);
        return block;
    }

    // The controls of a scanner: command 10 and answer 11 (8 bytes each).
    void MakeScanner(const QByteArray& answer = QByteArray("REALSIL\0", 8)) {
        // The command control is readable and writable and starts empty, so its first access
        // zero-fills it to 8 bytes; the answer control is read-only and returns `answer`.
        controls[10] = Control{KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, false, 8, {}};
        controls[11] = Control{KSPROPERTY_TYPE_GET, false, 8, answer};
        // Built after both controls exist, so the bitmap has bits 9 and 10 set: mask 0x600, bytes
        // 0x00 0x06.
        infoBlock = InfoBlock(2, 1, Bitmap());
    }
    // Sets bit id-1 for each scripted control and writes the mask least-significant byte first;
    // bytes past the fourth are zero.
    QByteArray Bitmap(int bytes = 2) const {
        std::uint32_t mask = 0;
        for (const auto& [id, control] : controls)
            mask |= 1u << (id - 1);
        QByteArray bitmap;
        for (int i = 0; i < bytes; ++i)
            bitmap.append(i < 4 ? static_cast<char>((mask >> (8 * i)) & 0xFF) : '\0');
        return bitmap;
    }

    // Matching on `hasData` keeps length queries and value reads of one control apart.
    int CountCalls(ULONG id, ULONG flags, bool hasData) const {
        int count = 0;
        for (const Call& call : calls)
            count += call.id == id && call.flags == flags && call.hasData == hasData;
        return count;
    }

    // Checks run in order: record the call, reject other property sets or requests without the
    // topology flag, reject nodes not in unitNodes, then serve the info block for id 0 or hand
    // other ids to their control.
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned) override {
        if (!property || propertyLength < sizeof(KSP_NODE))
            return E_INVALIDARG;
        KSP_NODE node;
        std::memcpy(&node, property, sizeof(node));
        // Recorded before any check, so rejected requests still show in `calls`.
        calls.push_back(
            {node.Property.Id, node.Property.Flags, node.NodeId, data != nullptr, dataLength});
        // Cleared first so a failing path reports zero bytes unless it sets a length itself.
        if (bytesReturned)
            *bytesReturned = 0;
        if (!(node.Property.Set == kScannerExtensionUnitSet) ||
            !(node.Property.Flags & KSPROPERTY_TYPE_TOPOLOGY))
            return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
        bool isUnit = false;
        for (ULONG unit : unitNodes)
            isUnit = isUnit || unit == node.NodeId;
        if (!isUnit)
            return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
        // Drops the topology bit so the request type compares directly: GET|TOPOLOGY becomes GET.
        const ULONG type = node.Property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
        // Id 0 is the unit itself: a set-support probe succeeds without data, and a get copies as
        // much of infoBlock as the buffer holds, so a short buffer gets a truncated block with
        // S_OK.
        if (node.Property.Id == 0) {
            if (type == KSPROPERTY_TYPE_SETSUPPORT)
                return S_OK;
            if (type != KSPROPERTY_TYPE_GET || !data)
                return E_INVALIDARG;
            const ULONG n = std::min<ULONG>(dataLength, static_cast<ULONG>(infoBlock.size()));
            std::memcpy(data, infoBlock.constData(), n);
            if (bytesReturned)
                *bytesReturned = n;
            return S_OK;
        }
        auto found = controls.find(node.Property.Id);
        if (found == controls.end())
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        Control& control = found->second;
        // Basic support reports the `support` flags, or fails outright when scripted to.
        if (type == KSPROPERTY_TYPE_BASICSUPPORT) {
            if (control.basicSupportFails)
                return E_FAIL;
            if (!data || dataLength < 4)
                return E_INVALIDARG;
            std::memcpy(data, &control.support, 4);
            if (bytesReturned)
                *bytesReturned = 4;
            return S_OK;
        }
        // A get with no buffer or one shorter than `length` is a length query: ERROR_NOT_READY
        // while notReady lasts (a negative count never runs out, as only positive counts are
        // decremented), then `length` with `lengthAnswer`; notReady 2 gives two NOT_READY answers
        // before the length.
        if (type == KSPROPERTY_TYPE_GET && (!data || dataLength < control.length)) {
            if (control.notReady != 0) {
                if (control.notReady > 0)
                    --control.notReady;
                return HRESULT_FROM_WIN32(ERROR_NOT_READY);
            }
            if (bytesReturned)
                *bytesReturned = control.length;
            return control.lengthAnswer;
        }
        // Scripted failures hit only value reads and writes, after the length check; -1 fails
        // forever.
        if (control.failures != 0) {
            if (control.failures > 0)
                --control.failures;
            return control.failure;
        }
        QByteArray& bytes = control.bytes;
        // Scripted bytes shorter than `length` are zero-padded so every copy can move exactly
        // `length` bytes; longer ones are read only up to `length`.
        if (bytes.size() < static_cast<int>(control.length))
            bytes.append(QByteArray(static_cast<int>(control.length) - bytes.size(), '\0'));
        // A read reaching here has a buffer of at least `length` bytes; an empty read returns
        // zeros and leaves the stored bytes for later reads.
        if (type == KSPROPERTY_TYPE_GET && control.emptyReads > 0) {
            --control.emptyReads;
            std::memset(data, 0, control.length);
        } else if (type == KSPROPERTY_TYPE_GET) {
            std::memcpy(data, bytes.constData(), control.length);
        } else if (type == KSPROPERTY_TYPE_SET) {
            if (!data || dataLength < control.length)
                return E_INVALIDARG;
            // What a write stores is what later reads return.
            std::memcpy(bytes.data(), data, control.length);
        } else {
            return E_INVALIDARG;
        }
        if (bytesReturned)
            *bytesReturned = control.length;
        return S_OK;
    }

    // Topology walks find nodes by index in `nodes`.
    HRESULT get_NumNodes(DWORD* count) override {
        *count = static_cast<DWORD>(nodes.size());
        return S_OK;
    }
    HRESULT get_NodeType(DWORD index, GUID* type) override {
        if (index >= nodes.size())
            return E_INVALIDARG;
        *type = nodes[index];
        return S_OK;
    }
};

// Replaces the length-query pause for the life of the object and counts it.
class CountingPause {
public:
    // Resets the shared count and installs the counting hook, keeping the hook it replaced.
    CountingPause() {
        count_ = 0;
        previous_ = ExtensionUnitControl::SetPauseFunction(&OnPause);
    }
    ~CountingPause() { ExtensionUnitControl::SetPauseFunction(previous_); }
    CountingPause(const CountingPause&) = delete;
    CountingPause& operator=(const CountingPause&) = delete;
    int Count() const { return count_; }

private:
    // Only pauses of exactly kLengthQueryPause are counted; other pauses pass uncounted.
    static void OnPause(std::chrono::milliseconds duration) {
        if (duration == ExtensionUnitControl::kLengthQueryPause)
            ++count_;
    }
    // Static because the hook is a plain function with no object; all instances share it, and each
    // constructor resets it.
    static inline int count_ = 0;
    ExtensionUnitControl::PauseFunction previous_ = nullptr;
};
