// Discovery, the window's device handling and the stills on a real-device
// backend: the V4L2 backend over the scripted UVC driver.

#include "EventWait.h"
#include "V4l2WindowFixture.h"
#include "FakeUvcDriver.h"
#include "UvcTestDevices.h"
#include "mainwindow/WindowTestFixture.h"

#include "capture/DeviceDiscovery.h"
#include "capture/FakeExtensionUnit.h"
#include "mainwindow/CQuilletDlg.h"
#include "platform/devices/v4l2/V4l2Backend.h"
#include "platform/devices/v4l2/V4l2Stream.h"
#include "platform/imaging/Jpeg.h"
#include "platform/media/VideoRenderer.h"
#include "resources/ResourceIds.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>

using namespace std::chrono_literals;

namespace {

const QString kScannerPath = QStringLiteral(
    "v4l2:vid_8888&pid_0001:/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video2");



// Devices that are not the scanner, each listed before it.
FakeNodeConfig WithoutUnit() {
    return WebcamNode("/dev/video0");
}
FakeNodeConfig WithForeignUnit() {
    FakeNodeConfig c = WebcamNode("/dev/video0");
    ScannerDescriptorOptions o;
    o.unitGuid = {0x63610682, 0x5070, 0x49AB, {0xB8, 0xCC, 0xB3, 0x85, 0x5E, 0x8D, 0x22, 0x1D}};
    o.vendor = 0x046d;
    o.product = 0x0825;
    c.descriptors = ScannerDescriptors(o);
    c.xu = ScannerNode().xu;
    return c;
}
FakeNodeConfig WithOtherChip() {
    FakeNodeConfig c = ScannerNode("/dev/video0", 1);
    c.identityAnswer = {'O', 'T', 'H', 'E', 'R', 0, 0, 0};
    return c;
}

class V4l2DiscoveryTest : public testing::Test {
protected:
    void SetUp() override {
        fake_ = std::make_shared<FakeUvcDriver>();
        backend_ = std::make_unique<V4l2Backend>(fake_);
        backend_->Register();
    }
    std::shared_ptr<FakeUvcDriver> fake_;
    std::unique_ptr<V4l2Backend> backend_;
    CountingPause pause;
};

// The chip is given time only when it says it is busy or not ready: EBUSY
// from uvcvideo, or ENOENT for a control the unit lists while the driver
// could not learn it from the chip yet. A scanner that answers at once is
// examined without a pause.
TEST_F(V4l2DiscoveryTest, DiscoveryWaitsOnlyForABusyControl) {
    struct Case {
        const char* name;
        int busyAnswers;  // of the identity command control
        int refusedLooks; // of both identity controls
        int pauses;
    };
    for (const Case& c : {Case{"answers at once", 0, 0, 0}, Case{"busy twice", 2, 0, 2},
                          Case{"not learned until the third look", 0, 2, 4}}) {
        SetUp();
        const int before = pause.Count();
        FakeNodeConfig scanner = ScannerNode("/dev/video2");
        scanner.xu[{3, 10}].busyAnswers = c.busyAnswers;
        scanner.xu[{3, 10}].refusedLooks = c.refusedLooks;
        scanner.xu[{3, 11}].refusedLooks = c.refusedLooks;
        fake_->AddNode(scanner);
        QString path;
        ComPtr<IBaseFilter> filter;
        EXPECT_TRUE(FindScannerDevice(QString(), &path, &filter)) << c.name;
        EXPECT_EQ(pause.Count() - before, c.pauses) << c.name;
    }
}

// A read of the identity answer that uvcvideo reports as stalled (EPIPE) is
// asked again after a pause; one that timed out ends the query, and so does
// a chip that stalls every time.
TEST_F(V4l2DiscoveryTest, AStalledIdentityAnswerIsAskedForAgain) {
    struct Case {
        const char* name;
        int error;
        int errors; // -1: every time
        bool found;
        int answerReads;
    };
    for (const Case& c : {Case{"stalled once", -EPIPE, 1, true, 2},
                          Case{"stalled every time", -EPIPE, -1, false, 3},
                          Case{"timed out", -ETIMEDOUT, 1, false, 1}}) {
        SetUp();
        FakeNodeConfig scanner = ScannerNode("/dev/video2");
        scanner.xu[{3, 11}].valueError = c.error;
        scanner.xu[{3, 11}].valueErrors = c.errors;
        fake_->AddNode(scanner);
        QString path;
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(FindScannerDevice(QString(), &path, &filter), c.found) << c.name;
        EXPECT_EQ(fake_->XuQueries(3, 11, 0x81), c.answerReads) << c.name;
    }
}

TEST_F(V4l2DiscoveryTest, TheScannerIsFoundBehindOtherCameras) {
    struct Case {
        const char* name;
        FakeNodeConfig (*first)();
    };
    for (const Case& c : {Case{"webcam without a unit", &WithoutUnit},
                          Case{"webcam with another vendor's unit", &WithForeignUnit},
                          Case{"another chip behind the same unit", &WithOtherChip}}) {
        SetUp();
        fake_->AddNode(c.first());
        fake_->AddNode(ScannerNode("/dev/video2"));
        QString path;
        ComPtr<IBaseFilter> filter;
        ASSERT_TRUE(FindScannerDevice(QString(), &path, &filter)) << c.name;
        EXPECT_EQ(path, kScannerPath) << c.name;
        // Asked for by its path as on arrival; another path is not it.
        filter = nullptr;
        ASSERT_TRUE(FindScannerDevice(kScannerPath, &path, &filter)) << c.name;
        filter = nullptr;
        EXPECT_FALSE(FindScannerDevice(kScannerPath + QStringLiteral("x"), &path, &filter))
            << c.name;
        filter = nullptr;
        // The learned lengths come from UVC_GET_LEN, asked with size 2.
        EXPECT_GT(fake_->XuQueries(3, 10, 0x85), 0) << c.name;
        EXPECT_EQ(fake_->OpenHandles(), 0) << c.name;
    }
}

// A camera we may not open is named on standard error and passed over; it
// does not end the search before the scanner.
TEST_F(V4l2DiscoveryTest, ACameraClosedToUsDoesNotHideTheScanner) {
    FakeNodeConfig locked = WebcamNode("/dev/video0");
    locked.openError = -EACCES;
    fake_->AddNode(locked);
    fake_->AddNode(ScannerNode("/dev/video2"));
    testing::internal::CaptureStderr();
    QString path;
    ComPtr<IBaseFilter> filter;
    const bool found = FindScannerDevice(QString(), &path, &filter);
    const std::string text = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(found);
    filter = nullptr;
    EXPECT_EQ(path, kScannerPath);
    EXPECT_NE(text.find("/dev/video0"), std::string::npos) << text;
}

TEST_F(V4l2WindowTest, BusyScannerGivesTheLockMessageOnceAndStaysOpen) {
    fake_->AddNode(ScannerNode("/dev/video2"));
    fake_->FailIoctl("/dev/video2", VIDIOC_S_FMT, -EBUSY, 1);
    dialog = std::make_unique<StripDialog>();
    dialog->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].first, QStringLiteral("Device is locked by another application"));
    EXPECT_EQ(shell.messages[0].second, QStringLiteral("ERROR"));
    EXPECT_TRUE(DeviceOpen());
}

// Another program streams from the scanner when the window opens, as
// uvcvideo sees it: its handle holds the buffers, so ours is refused with
// EBUSY. The window says so once, over itself, tries again quietly a few
// times a second and starts the live picture as soon as the other lets go.
TEST_F(V4l2WindowTest, ScannerHeldByAnotherProgramStartsOnceLetGo) {
    const std::string node = "/dev/video2";
    fake_->AddNode(ScannerNode(node));
    const int other = fake_->Open(node, O_RDWR);
    ASSERT_GE(other, 0);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    format.fmt.pix.width = 1280;
    format.fmt.pix.height = 960;
    ASSERT_EQ(fake_->Ioctl(other, VIDIOC_S_FMT, &format), 0);
    v4l2_requestbuffers buffers{};
    buffers.count = 4;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(fake_->Ioctl(other, VIDIOC_REQBUFS, &buffers), 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(fake_->Ioctl(other, VIDIOC_STREAMON, &type), 0);

    dialog = std::make_unique<StripDialog>();
    dialog->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(DeviceOpen());
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].first, QStringLiteral("Device is locked by another application"));
    EXPECT_TRUE(shell.messageOverShownWindow[0]);

    // Refused tries, a few times a second at most.
    auto refusals = [&] {
        std::vector<std::chrono::steady_clock::time_point> at;
        for (const FakeEvent& e : fake_->Timeline(node))
            if (e.what == "S_FMT busy")
                at.push_back(e.at);
        return at;
    };
    ASSERT_TRUE(WaitUntil([&] { return refusals().size() >= 4; }));
    const auto tries = refusals();
    for (std::size_t i = 1; i < tries.size(); ++i)
        EXPECT_GE(tries[i] - tries[i - 1], 200ms) << "try " << i;
    EXPECT_EQ(shell.messages.size(), 1u);

    // Scan asks the scanner for nothing meanwhile.
    static_cast<QAbstractButton*>(Item(IDC_SCAN))->click();
    QCoreApplication::processEvents();
    auto log = fake_->Log(node);
    EXPECT_EQ(std::count(log.begin(), log.end(), "S_FMT MJPG 2592x1944"), 0);

    // The other program stops and closes the device.
    ASSERT_EQ(fake_->Ioctl(other, VIDIOC_STREAMOFF, &type), 0);
    buffers.count = 0;
    ASSERT_EQ(fake_->Ioctl(other, VIDIOC_REQBUFS, &buffers), 0);
    fake_->Close(other);
    ASSERT_TRUE(WaitUntil([&] { // the window's retry runs on the UI thread
        log = fake_->Log(node);
        return std::count(log.begin(), log.end(), "STREAMON") == 2;
    }));
    auto* live = Item(IDC_LIVE_PICTURE)->findChild<VideoRendererWindow*>();
    ASSERT_NE(live, nullptr);
    fake_->PaceFrames(node, kMjpeg1280, 66ms, {Jpeg(Qt::red, QSize(1280, 960)), 0});
    EXPECT_TRUE(WaitUntil([&] { return live->FramesPainted() >= 1; }));

    // Scan now takes a still.
    fake_->QueueFrame(node, kMjpeg2592, {Jpeg(Qt::gray), 0}); // warm-up
    fake_->QueueFrame(node, kMjpeg2592, {Jpeg(Qt::blue), 0});
    static_cast<QAbstractButton*>(Item(IDC_SCAN))->click();
    EXPECT_TRUE(WaitUntil([&] { return dialog->Images().size() == 1; }));
    EXPECT_EQ(shell.messages.size(), 1u);
}

TEST_F(V4l2WindowTest, PlugStillsButtonAndUnplugThroughTheMonitor) {
    FakeNodeConfig scanner = ScannerNode("/dev/video2");
    dialog = std::make_unique<StripDialog>();
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(DeviceOpen());

    fake_->AddInputNode("/dev/input/event9", scanner.usbSyspath);
    fake_->Plug(scanner);
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }));
    EXPECT_TRUE(shell.messages.empty());
    // 135 film: live at 1280x960, stills at 2592x1944.
    EXPECT_TRUE(fake_->WaitForLog(
        "/dev/video2", [](const auto& log) { return !log.empty() && log.back() == "STREAMON"; },
        30s));

    // Slide: the driver offers no Roll, and under Slide the film stand-in
    // hands the scanner's still on as it came.
    static_cast<QAbstractButton*>(Item(IDC_FILM_SLIDE))->click();
    fake_->QueueFrame("/dev/video2", kMjpeg2592, {Jpeg(Qt::gray), 0}); // warm-up
    fake_->QueueFrame("/dev/video2", kMjpeg2592, {Jpeg(Qt::blue), 0});
    fake_->PressButton("/dev/input/event9");
    ASSERT_TRUE(WaitUntil([&] { return dialog->Images().size() == 1; }));
    EXPECT_EQ(dialog->Selected(), 0); // stored without Scan, and selected
    const QByteArray bytes = dialog->Images()[0].bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const QImage still = DecodeJpeg(data, std::size_t(bytes.size()));
    EXPECT_NEAR(qBlue(still.pixel(5, 5)), 255, 12);

    fake_->Unplug("/dev/video2");
    ASSERT_TRUE(WaitUntil([&] { return !DeviceOpen(); }));
    dialog.reset();
    EXPECT_EQ(fake_->OpenHandles(), 0);
    EXPECT_EQ(fake_->MappedBuffers(), 0);
}

} // namespace
