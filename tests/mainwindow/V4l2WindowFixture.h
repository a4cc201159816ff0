#pragma once

// The window on the V4L2 backend over the scripted UVC driver, with the
// still's warm-up shortened.

#include "EventWait.h"
#include "FakeUvcDriver.h"
#include "StripWindowFixture.h"
#include "UvcTestDevices.h"

#include "platform/devices/v4l2/V4l2Backend.h"
#include "platform/devices/v4l2/V4l2Stream.h"
#include "platform/imaging/Jpeg.h"
#include "resources/ResourceIds.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

// A JPEG of one colour, as the scanner's frames (small unless a frame must
// have its format's size, as for the live picture).
inline std::vector<std::uint8_t> Jpeg(QColor colour, QSize size = QSize(32, 24)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QByteArray bytes = EncodeJpeg(image, 90);
    return {bytes.begin(), bytes.end()};
}

// The window on the V4L2 backend.
class V4l2WindowTest : public WindowTestBase<StripDialog> {
protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        fake_ = std::make_shared<FakeUvcDriver>();
        backend_ = std::make_unique<V4l2Backend>(fake_);
        backend_->Register();
        ASSERT_TRUE(backend_->StartHotplug());
        saved_ = StillTiming();
        StillTiming().warmupFrames = 1;
    }
    void TearDown() override {
        dialog.reset();
        StillTiming() = saved_;
        backend_.reset();
        WindowTestBase::TearDown();
    }
    bool DeviceOpen() const { return Item(IDC_NO_DEVICE_LABEL)->isHidden(); }

    std::shared_ptr<FakeUvcDriver> fake_;
    std::unique_ptr<V4l2Backend> backend_;
    V4l2StillTiming saved_;
};
