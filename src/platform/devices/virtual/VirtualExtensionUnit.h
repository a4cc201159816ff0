#pragma once

#include "platform/devices/virtual/VirtualScannerConfig.h"

#include <QByteArray>

#include <map>
#include <mutex>
#include <vector>

// The bridge chip's vendor extension unit and the topology it sits in:
// answers the kernel-streaming property calls addressed to it (info block,
// control lengths, support flags, control bytes) and runs the identity
// query. Thread-safe on its own.
class VirtualExtensionUnit {
public:
    explicit VirtualExtensionUnit(const VirtualScannerConfig& config);

    // The topology nodes in order; `unitNode` receives the unit's index
    // (0xFFFFFFFF when the device has no unit).
    std::vector<GUID> Nodes(ULONG* unitNode) const;

    // One property call. `node` receives the node it was addressed to (when
    // the block names one).
    HRESULT Property(const KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                     ULONG* returned, ULONG* node);

    QByteArray ControlValue(ULONG id) const;
    void SetIdentityAnswer(const QByteArray& answer);

private:
    struct ControlState {
        VirtualUnitControl config;
        QByteArray bytes;
        int notReadyLeft = 0;
    };

    QByteArray InfoBlock() const;
    HRESULT ControlProperty(ULONG id, ULONG op, void* data, ULONG dataLength, ULONG* returned);
    void RunCommand(const QByteArray& command);

    const bool present_;
    const bool foreignNodeFirst_;
    const int controlBitmapBytes_;
    const std::uint32_t lengthQueryError_;

    mutable std::mutex mutex_;
    std::map<ULONG, ControlState> controls_;
    QByteArray identityAnswer_;
};
