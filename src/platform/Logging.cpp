#include "platform/Logging.h"

// QtInfoMsg as the lowest enabled level: debug messages are dropped unless a
// logging rule turns them on.
Q_LOGGING_CATEGORY(lcApp, "quillet.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCapture, "quillet.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDevices, "quillet.devices", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMedia, "quillet.media", QtInfoMsg)
Q_LOGGING_CATEGORY(lcImaging, "quillet.imaging", QtInfoMsg)
Q_LOGGING_CATEGORY(lcImages, "quillet.images", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindow, "quillet.window", QtInfoMsg)
