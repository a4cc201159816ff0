#pragma once

#include "platform/devices/v4l2/KernelInterface.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

// The scanner's button: uvcvideo registers it as an input device (key
// KEY_CAMERA) under the same USB device while the video node is open. Where
// that event node is readable, each press calls `pressed` on the reader's
// thread; where it is not, the desktop still turns the key into
// Qt::Key_WebCam for the focused window.
class ButtonReader {
public:
    ButtonReader(std::shared_ptr<KernelInterface> kernel, std::string usbSyspath,
                 std::function<void()> pressed);
    ~ButtonReader();
    ButtonReader(const ButtonReader&) = delete;
    ButtonReader& operator=(const ButtonReader&) = delete;

private:
    int FindAndOpen();
    void Loop(std::stop_token stop);

    std::shared_ptr<KernelInterface> kernel_;
    std::string usbSyspath_;
    std::function<void()> pressed_;
    std::jthread thread_;
};
