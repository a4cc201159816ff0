/*
 * Holds the fixed table of named virtual-scanner profiles. Each profile is a name, a description
 * and a function that edits a default-constructed configuration. Lookup walks the table in order
 * and applies the first exact match, and the names list keeps the table order, "default" first.
 */
#include "platform/devices/virtual/VirtualScannerProfiles.h"

#include <QStringList>

#include <array>

namespace {

// Each apply starts from a default VirtualScannerConfig, so a profile sets only what differs;
// "default" changes nothing.
const std::array<VirtualScannerProfile, 7> kProfiles = {{
    {"default", "a film scanner with every property, live picture and stills",
     [](VirtualScannerConfig&) {}},
    {"no-roll", "a scanner whose driver offers no Roll control (no film type)",
     [](VirtualScannerConfig& c) { c.cameraControl.erase(CameraControl_Roll); }},
    {"no-roll-inverting",
     "a scanner without Roll whose firmware powers up inverting negatives and stays so",
     [](VirtualScannerConfig& c) {
         c.cameraControl.erase(CameraControl_Roll);
         c.firmwareFilmType = 1;
     }},
    {"no-still-pin", "a scanner without a still pin: live picture only",
     [](VirtualScannerConfig& c) { c.hasStillPin = false; }},
    {"busy", "a scanner held by another program: it cannot be started",
     [](VirtualScannerConfig& c) { c.busy = true; }},
    {"busy-then-free", "a scanner another program holds for its first eight seconds",
     [](VirtualScannerConfig& c) {
         c.busy = true;
         // busyFor bounds the busy state, eight seconds here, as the description says.
         c.busyFor = std::chrono::seconds(8);
     }},
    {"webcam", "a plain camera without the scanner's extension unit",
     [](VirtualScannerConfig& c) {
         c.hasExtensionUnit = false;
         c.devicePath = QStringLiteral("virtual:vid_046d&pid_0825:webcam0");
         c.friendlyName = QStringLiteral("Virtual Webcam");
     }},
}};

} // namespace

std::span<const VirtualScannerProfile> VirtualScannerProfiles() {
    return kProfiles;
}

std::optional<VirtualScannerConfig> VirtualScannerProfileConfig(QStringView name) {
    for (const VirtualScannerProfile& profile : kProfiles) {
        // The comparison is exact and case-sensitive, so "Default" finds nothing.
        if (name == QLatin1String(profile.name)) {
            VirtualScannerConfig config;
            profile.apply(config);
            return config;
        }
    }
    return std::nullopt;
}

QString VirtualScannerProfileNames() {
    QStringList names;
    for (const VirtualScannerProfile& profile : kProfiles)
        names << QLatin1String(profile.name);
    return names.join(QStringLiteral(", "));
}
