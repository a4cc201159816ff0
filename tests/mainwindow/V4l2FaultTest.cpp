// Device faults in the middle of a session on the V4L2 backend: the scanner
// vanishing while it streams or makes a still, a control answering EIO, a
// stream that stalls. The window ends open and running or back in the
// no-device state, never hung.

#include "V4l2WindowFixture.h"

#include <QAbstractButton>
#include <QSlider>
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>

using namespace std::chrono_literals;

namespace {

const std::string kNode = "/dev/video2";

// The Scan time-out shortened, so that a still that never comes is told soon.
class FaultDialog : public StripDialog {
public:
    using StripDialog::StripDialog;
    int SetTimer(int /*elapseMs*/) override { return StripDialog::SetTimer(300); }
};

class V4l2FaultTest : public V4l2WindowTest {
protected:
    void SetUp() override {
        V4l2WindowTest::SetUp();
        StillTiming().giveUp = 150ms;
    }
    // The scanner present from the start, streaming in the window.
    void OpenStreaming() {
        fake_->AddNode(ScannerNode(kNode));
        Show();
    }
    void Show() {
        dialog = std::make_unique<FaultDialog>();
        dialog->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(DeviceOpen());
        ASSERT_TRUE(Streaming());
    }
    bool Streaming() {
        return fake_->WaitForLog(
            kNode, [](const auto& log) { return !log.empty() && log.back() == "STREAMON"; }, 30s);
    }
    // A live frame goes through to the window.
    bool LiveFrameTaken() {
        const int before = fake_->FramesTaken(kNode);
        fake_->QueueFrame(kNode, kMjpeg1280, {Jpeg(Qt::gray), 0});
        return WaitUntil([&] { return fake_->FramesTaken(kNode) > before; }, 30s);
    }
    void Click(int id) { static_cast<QAbstractButton*>(Item(id))->click(); }
    // Scan with the still's frames queued; true when it reached the strip.
    bool ScanStill() {
        const std::size_t before = dialog->Images().size();
        fake_->QueueFrame(kNode, kMjpeg2592, {Jpeg(Qt::gray), 0}); // warm-up
        fake_->QueueFrame(kNode, kMjpeg2592, {Jpeg(Qt::blue), 0});
        Click(IDC_SCAN);
        return WaitUntil([&] { return dialog->Images().size() > before; }, 30s);
    }
    // Scan answered by the time-out: the next number in the status, no still.
    bool ScanTimesOut() {
        const std::size_t before = dialog->Images().size();
        Click(IDC_SCAN);
        const bool toldOff = WaitUntil(
            [&] {
                return dialog->ScanTimerId() == 0 &&
                       dialog->StatusText() == QString::number(dialog->ScanCounter() + 1);
            },
            10s);
        return toldOff && dialog->Images().size() == before;
    }
    void ExpectClosedCleanly() {
        EXPECT_FALSE(DeviceOpen());
        EXPECT_FALSE(Item(IDC_SCAN)->isEnabled());
        EXPECT_TRUE(WaitUntil([&] { return fake_->OpenHandles() == 0; }, 10s))
            << fake_->OpenHandles() << " handles open";
        EXPECT_EQ(fake_->MappedBuffers(), 0);
    }
    // Plugged in again, it opens and streams as the first time.
    void ExpectReplugWorks() {
        fake_->Plug(ScannerNode(kNode));
        ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 30s));
        ASSERT_TRUE(Streaming());
        EXPECT_TRUE(LiveFrameTaken());
        EXPECT_TRUE(ScanStill());
    }
};

// The stream's reads answer ENODEV before udev tells of the removal: the
// window stays open without a picture, a Scan is timed out, and the removal
// then closes it.
TEST_F(V4l2FaultTest, VanishingWhileStreamingThenTheRemoval) {
    OpenStreaming();
    ASSERT_TRUE(LiveFrameTaken());
    fake_->Vanish(kNode);
    EXPECT_TRUE(ScanTimesOut());
    EXPECT_TRUE(DeviceOpen());
    fake_->Unplug(kNode);
    ASSERT_TRUE(WaitUntil([&] { return !DeviceOpen(); }, 30s));
    ExpectClosedCleanly();
    ExpectReplugWorks();
}

// Gone while the stream waits in the still format for the still's frame.
TEST_F(V4l2FaultTest, VanishingDuringAStill) {
    OpenStreaming();
    ASSERT_TRUE(LiveFrameTaken());
    Click(IDC_SCAN);
    ASSERT_TRUE(fake_->WaitForLog(
        kNode,
        [](const auto& log) { return !log.empty() && log.back() == "STREAMON" && log.size() > 1 &&
                                     std::find(log.rbegin(), log.rend(),
                                               "S_FMT MJPG 2592x1944") != log.rend(); },
        30s));
    fake_->Vanish(kNode);
    ASSERT_TRUE(WaitUntil([&] { return dialog->ScanTimerId() == 0; }, 10s));
    EXPECT_TRUE(dialog->Images().empty());
    fake_->Unplug(kNode);
    ASSERT_TRUE(WaitUntil([&] { return !DeviceOpen(); }, 30s));
    ExpectClosedCleanly();
    ExpectReplugWorks();
}

// A control that answers EIO once: the slider's value does not reach the
// device, the stream goes on, and the next movement is sent as usual. (Under
// Slide: under Negative the film stand-in keeps the picture settings itself.)
TEST_F(V4l2FaultTest, ControlAnsweringEioLeavesTheWindowRunning) {
    OpenStreaming();
    Click(IDC_FILM_SLIDE);
    auto* brightness = qobject_cast<QSlider*>(Item(IDC_SLIDER_BRIGHTNESS));
    ASSERT_TRUE(brightness->isEnabled());
    fake_->FailIoctl(kNode, VIDIOC_S_CTRL, -EIO, 1);
    brightness->setSliderDown(true);
    brightness->setSliderPosition(20);
    brightness->setSliderDown(false);
    EXPECT_NE(fake_->ControlValue(kNode, V4L2_CID_BRIGHTNESS), 20);
    EXPECT_TRUE(DeviceOpen());
    EXPECT_TRUE(LiveFrameTaken());
    brightness->setSliderDown(true);
    brightness->setSliderPosition(25);
    brightness->setSliderDown(false);
    EXPECT_EQ(fake_->ControlValue(kNode, V4L2_CID_BRIGHTNESS), 25);
    EXPECT_TRUE(ScanStill());
    EXPECT_TRUE(shell.messages.empty());
}

// Every control read answers EIO while the window opens the scanner: it
// opens all the same and streams and takes stills.
TEST_F(V4l2FaultTest, ControlsUnreadableOnOpeningStillGiveARunningWindow) {
    fake_->AddNode(ScannerNode(kNode));
    fake_->FailIoctl(kNode, VIDIOC_G_CTRL, -EIO);
    Show();
    EXPECT_TRUE(LiveFrameTaken());
    EXPECT_TRUE(ScanStill());
    EXPECT_TRUE(shell.messages.empty());
}

// No frames at all: the still gives up, the window's time-out tells it, and
// once frames flow again the preview and the stills are back.
TEST_F(V4l2FaultTest, AStalledStreamIsToldAndRecovers) {
    OpenStreaming();
    EXPECT_TRUE(ScanTimesOut());
    // Back in the preview format after the give-up.
    EXPECT_TRUE(fake_->WaitForLog(
        kNode,
        [](const auto& log) {
            return log.size() > 1 && log.back() == "STREAMON" &&
                   std::find(log.rbegin(), log.rend(), "S_FMT MJPG 1280x960") <
                       std::find(log.rbegin(), log.rend(), "S_FMT MJPG 2592x1944");
        },
        30s));
    EXPECT_TRUE(DeviceOpen());
    EXPECT_TRUE(LiveFrameTaken());
    EXPECT_TRUE(ScanStill());
    EXPECT_TRUE(ScanStill());
}

} // namespace
