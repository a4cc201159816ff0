#pragma once

#include "platform/devices/virtual/VirtualScannerConfig.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

// Named configurations of the virtual scanner that a user or a tester picks
// with `quillet --virtual-scanner=NAME`.
struct VirtualScannerProfile {
    const char* name;
    const char* description;
    void (*apply)(VirtualScannerConfig& config);
};

// Every profile, "default" first.
std::span<const VirtualScannerProfile> VirtualScannerProfiles();
// The configuration of the named profile; nullopt for an unknown name.
std::optional<VirtualScannerConfig> VirtualScannerProfileConfig(QStringView name);
// The names, comma-separated, for messages.
QString VirtualScannerProfileNames();
