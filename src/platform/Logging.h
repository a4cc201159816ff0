#pragma once

#include <QLoggingCategory>
#include <QString>

#include <cstdint>

// One logging category per subsystem. Debug output is off by default, so the
// program stays silent; QT_LOGGING_RULES="quillet.*.debug=true" switches it
// on for a bug report.
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // quillet.app: start-up, language, configuration
Q_DECLARE_LOGGING_CATEGORY(lcCapture)  // quillet.capture: discovery, graph, formats, stills
Q_DECLARE_LOGGING_CATEGORY(lcDevices)  // quillet.devices: device backends, hot-plug
Q_DECLARE_LOGGING_CATEGORY(lcMedia)    // quillet.media: the filter graph and its threads
Q_DECLARE_LOGGING_CATEGORY(lcImaging)  // quillet.imaging: decode, encode, film processing
Q_DECLARE_LOGGING_CATEGORY(lcImages)   // quillet.images: the strip of stills, saving
Q_DECLARE_LOGGING_CATEGORY(lcWindow)   // quillet.window: the main window's events

// An HRESULT as a bug report shows it: 0x8007001F.
inline QString HresultText(std::int32_t hr) {
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0'));
}
