#pragma once

// The window on the V4L2 backend over the real kernel (uvcvideo, udev), with
// the emulated scanner plugged in and out by the test. Runs only inside the
// USB test machine (scripts/usb-vm.sh).

#include "EmulatedScanner.h"

#include "StripWindowFixture.h"

#include "platform/devices/v4l2/KernelInterface.h"
#include "platform/devices/v4l2/V4l2Backend.h"
#include "platform/devices/v4l2/V4l2Stream.h"
#include "platform/media/VideoRenderer.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

using namespace std::chrono_literals;

// The emulated scanner's UVC unit ids, and UVC 1.1's control selectors.
inline constexpr int kCameraTerminal = 1;
inline constexpr int kProcessingUnit = 2;
inline constexpr int kCtZoomAbsolute = 0x0B;
inline constexpr int kCtPanTiltAbsolute = 0x0D;
inline constexpr int kCtRollAbsolute = 0x0F;
inline constexpr int kPuBrightness = 0x02;
inline constexpr int kPuContrast = 0x03;
inline constexpr int kPuSaturation = 0x07;

// A JPEG read with Qt's own image reader (libjpeg), not with our codec.
inline QImage ReadJpeg(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

// Mean of each channel over a grid of samples.
struct ChannelMeans {
    double red = 0, green = 0, blue = 0;
    double Luma() const { return 0.299 * red + 0.587 * green + 0.114 * blue; }
};
inline ChannelMeans MeansOf(const QImage& image) {
    ChannelMeans m;
    int n = 0;
    for (int y = image.height() / 20; y < image.height(); y += image.height() / 10 + 1)
        for (int x = image.width() / 20; x < image.width(); x += image.width() / 10 + 1) {
            const QRgb p = image.pixel(x, y);
            m.red += qRed(p);
            m.green += qGreen(p);
            m.blue += qBlue(p);
            ++n;
        }
    if (n) {
        m.red /= n;
        m.green /= n;
        m.blue /= n;
    }
    return m;
}

class RealScannerWindowTest : public WindowTestBase<StripDialog> {
protected:
    void SetUp() override {
        ASSERT_TRUE(InUsbTestMachine())
            << "these tests need the USB test machine: run them through scripts/usb-vm.sh";
        WindowTestBase::SetUp();
        backend_ = std::make_unique<V4l2Backend>(CreateSystemKernel());
        ASSERT_TRUE(backend_->StartHotplug());
        backend_->Register();
        // Without KVM the emulated scanner needs up to a few seconds to draw
        // and encode its first frame at a new size, which a real scanner
        // sends within a frame time: the still's give-up waits for that.
        savedTiming_ = StillTiming();
        StillTiming().giveUp = std::chrono::seconds(20);
    }
    void TearDown() override {
        dialog.reset();
        if (scanner)
            scanner->Unplug();
        scanner.reset();
        backend_.reset();
        StillTiming() = savedTiming_;
        WindowTestBase::TearDown();
    }

    // Plugs the emulated scanner in; the window, when open, follows.
    bool Plug(const QStringList& arguments = {}) {
        scanner = EmulatedScanner::Plug(arguments);
        return scanner != nullptr;
    }
    void ShowWindow() {
        dialog = std::make_unique<StripDialog>();
        dialog->show();
        QCoreApplication::processEvents();
    }
    bool DeviceOpen() const { return dialog && Item(IDC_NO_DEVICE_LABEL)->isHidden(); }
    void Click(int id) { static_cast<QAbstractButton*>(Item(id))->click(); }

    VideoRendererWindow* Renderer() const {
        const auto renderers = Item(IDC_LIVE_PICTURE)->findChildren<VideoRendererWindow*>(
            Qt::FindDirectChildrenOnly);
        return renderers.size() == 1 ? renderers.front() : nullptr;
    }
    int FramesPresented() const {
        VideoRendererWindow* renderer = Renderer();
        return renderer ? renderer->FramesPresented() : 0;
    }
    // Waits for `count` more live frames than were presented before.
    bool WaitForLiveFrames(int count, std::chrono::milliseconds timeout = 60s) {
        const int before = FramesPresented();
        return WaitUntil([&] { return FramesPresented() >= before + count; }, timeout);
    }

    // Scan, and wait until the still is in the strip.
    bool ScanOne(std::chrono::milliseconds timeout = 60s) {
        const std::size_t before = dialog->Images().size();
        Click(IDC_SCAN);
        return WaitUntil([&] { return dialog->Images().size() > before; }, timeout);
    }
    // For a window that did not follow an unplug: whether the kernel had let
    // the device go at all, and the device's last requests.
    std::string UnplugState() const {
        std::ostringstream state;
        if (const std::optional<CaptureNode> node = FindCaptureNode())
            state << "the kernel still lists " << node->devnode;
        else
            state << "the kernel has removed the capture node";
        if (scanner)
            state << "\n" << scanner->Log();
        return state.str();
    }
    QImage Still(int index) const {
        return ReadJpeg(dialog->Images()[static_cast<std::size_t>(index)].bytes);
    }

    std::unique_ptr<EmulatedScanner> scanner;
    std::unique_ptr<V4l2Backend> backend_;
    V4l2StillTiming savedTiming_;
};
