/*
 * Checks the capture window against virtual scanners: opening at start, plugging and unplugging,
 * waiting for a scanner another program holds, taking stills, restarting for a new film size and
 * placing the live picture. CaptureDialog exposes the window's protected device members so that
 * the tests can read and set its state. The DeviceDialogTest fixture builds the window with Show,
 * looks up the renderer windows under the live-picture control, and compares the window's own
 * notion of an open device with what its controls show. Frames and stills arrive from other
 * threads, so the tests wait for them with WaitUntil instead of checking right away.
 */
#include "EventWait.h"
#include "ScannerWindowTest.h"
#include "StripWindowFixture.h"

#include "capture/CaptureGraph.h"
#include "common/GraphTestSupport.h"
#include "controls/CSkinLabel.h"
#include "mainwindow/CQuilletDlg.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/imaging/Jpeg.h"
#include "platform/media/VideoRenderer.h"
#include "resources/ResourceIds.h"

#include <turbojpeg.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The window with its device-facing operations and members in reach.
class CaptureDialog : public CQuilletDlg {
public:
    using CQuilletDlg::CloseDevice;
    using CQuilletDlg::CQuilletDlg;
    using CQuilletDlg::ShowPreview;
    using CQuilletDlg::StartCapture;
    using CQuilletDlg::StopCapture;
    using CQuilletDlg::TriggerStill;
    using CQuilletDlg::WaitingForLockedDevice;

    // True while m_openDevice holds a device. ExpectDeviceOpen compares this flag with what the
    // controls show, so the two cannot drift apart unnoticed.
    bool DeviceOpen() const { return static_cast<bool>(m_openDevice); }
    const QString& DevicePath() const { return m_devicePath; }
    CaptureGraph* Graph() const { return m_captureGraph.get(); }
    // Read through load(), as an atomic value, so the test thread can read the counter while
    // capture threads are running.
    int ScanCounter() const { return m_scanCounter.load(); }
    void SetScanCounter(int value) { m_scanCounter = value; }
    int ScanTimerId() const { return m_scanTimerId; }
    // Starts the real scan time-out and keeps its id, so a test can check that unplugging kills
    // the timer and sets the id back to 0.
    void StartScanTimer() { m_scanTimerId = startTimer(kScanTimeoutMs); }
    // Gives an empty QSize while no still format has been read, for example before any device is
    // open.
    QSize StillSize() const {
        return m_stillFrameInfo ? QSize(m_stillFrameInfo->width, m_stillFrameInfo->height)
                                : QSize();
    }
    void SetFilmSize(int index) { m_filmSizeIndex = index; }
    const ImageList& Images() const { return m_imageList; }
};

// Every other field keeps its VirtualScannerConfig default. Tests that need a busy scanner, no
// still pin or no Roll change the returned copy before plugging it.
VirtualScannerConfig ScannerAt(const QString& path) {
    VirtualScannerConfig config;
    config.devicePath = path;
    return config;
}

// A capture device without the scanner's extension unit.
VirtualScannerConfig WebcamConfig() {
    // Uses a different id in its path and has no extension unit, so the window must treat it as a
    // device other than its scanner.
    VirtualScannerConfig config = ScannerAt(QStringLiteral("virtual:vid_046d&pid_0825:webcam0"));
    config.hasExtensionUnit = false;
    return config;
}

// The two scanner paths differ only in their last part: the second one is the same kind of device
// but never the one that is open.
const QString kScanner = QStringLiteral("virtual:vid_8888&pid_0001:scanner0");
const QString kSecondScanner = QStringLiteral("virtual:vid_8888&pid_0001:scanner1");

class DeviceDialogTest : public ScannerWindowTest<CaptureDialog> {
protected:
    // Replaces any earlier window. processEvents lets the queued start-up work run, so a scanner
    // that is already plugged is open by the time Show returns.
    CaptureDialog& Show() {
        dialog = std::make_unique<CaptureDialog>();
        dialog->show();
        QCoreApplication::processEvents();
        return *dialog;
    }

    QWidget* LivePicture() const { return Item(IDC_LIVE_PICTURE); }

    // Only direct children are counted. An empty list means no graph is showing a picture. More
    // than one means an old graph's window is still there, and Renderer returns null in that case
    // as well as for none.
    QList<VideoRendererWindow*> Renderers() const {
        return LivePicture()->findChildren<VideoRendererWindow*>(Qt::FindDirectChildrenOnly);
    }
    VideoRendererWindow* Renderer() const {
        const auto renderers = Renderers();
        return renderers.size() == 1 ? renderers.front() : nullptr;
    }

    // Where the live picture of a w x h format belongs in control 1001 now.
    QRect ExpectedPlacement(int w, int h) const {
        // Works from the control's current size, so calling it after a resize gives the new
        // expected rectangle.
        PreviewPlacement p;
        ComputePreviewPlacement(LivePicture()->width(), LivePicture()->height(), w, h, &p);
        return QRect(p.left, p.top, p.width, p.height);
    }

    // The device-open state as the window shows it.
    void ExpectDeviceOpen(bool open) {
        // The no-device picture and label must be hidden exactly when the device is open, and Scan
        // and the live picture enabled only then.
        EXPECT_EQ(dialog->DeviceOpen(), open);
        EXPECT_EQ(Item(IDC_NO_DEVICE_PICTURE)->isHidden(), open);
        EXPECT_EQ(Item(IDC_NO_DEVICE_LABEL)->isHidden(), open);
        EXPECT_EQ(Item(IDC_SCAN)->isEnabled(), open);
        EXPECT_EQ(Item(IDC_LIVE_PICTURE)->isEnabled(), open);
        EXPECT_TRUE(Item(IDC_BROWSE)->isEnabled()); // always left alone
    }
};

TEST_F(DeviceDialogTest, StartUpOpensTheScannerWithItsLivePictureLetterboxed) {
    auto scanner = VirtualScanner::Plug(ScannerAt(kScanner));
    CaptureDialog& dlg = Show();
    ExpectDeviceOpen(true);
    EXPECT_EQ(dlg.DevicePath(), kScanner);
    ASSERT_NE(dlg.Graph(), nullptr);
    // The still pin runs at 2592x1944, while the preview below is placed for 1280x960; both are
    // 4:3.
    EXPECT_EQ(dlg.StillSize(), QSize(2592, 1944));

    VideoRendererWindow* renderer = Renderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(renderer->isVisible());
    EXPECT_EQ(renderer->geometry(), ExpectedPlacement(1280, 960));
    EXPECT_EQ(renderer->MessageDrain(), LivePicture());
    // A background colour of 0 fills the letterbox margins around the picture.
    EXPECT_EQ(static_cast<CSkinLabel*>(LivePicture())->BackgroundColor(), COLORREF{0});
    // The live picture arrives and keeps arriving.
    EXPECT_TRUE(WaitUntil([&] { return renderer->FramesPainted() >= 3; }));
    // A normal start shows the user no message at all.
    EXPECT_TRUE(shell.messages.empty());
}

TEST_F(DeviceDialogTest, PlugAndUnplugSwitchBetweenTheTwoStates) {
    CaptureDialog& dlg = Show();
    ExpectDeviceOpen(false);
    EXPECT_EQ(dlg.Graph(), nullptr);
    EXPECT_TRUE(Renderers().empty());

    // Two rounds show that a scanner unplugged once opens again on the next arrival.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto scanner = VirtualScanner::Plug(ScannerAt(kScanner));
        ExpectDeviceOpen(true);
        ASSERT_NE(Renderer(), nullptr);
        EXPECT_TRUE(VirtualScannerProbe(*scanner).WaitForFrames(1, 30s));

        // A non-zero counter and a running timer before the unplug let the test see that removal
        // resets both: counter 0, timer id 0.
        dlg.SetScanCounter(5);
        dlg.StartScanTimer();
        scanner->Unplug();
        ExpectDeviceOpen(false);
        EXPECT_EQ(dlg.ScanCounter(), 0);
        EXPECT_EQ(dlg.ScanTimerId(), 0);
        EXPECT_EQ(dlg.Graph(), nullptr);
        // The old renderer window goes away asynchronously, so the test waits for it instead of
        // checking at once.
        EXPECT_TRUE(WaitUntil([&] { return Renderers().empty(); }));
    }
}

TEST_F(DeviceDialogTest, OtherDevicesComingAndGoingLeaveTheOpenScannerAlone) {
    VirtualScanner::Plug(ScannerAt(kScanner));
    CaptureDialog& dlg = Show();
    // The pointer is kept to prove that the same graph survives the other devices' arrivals and
    // removals, and is not rebuilt.
    CaptureGraph* graph = dlg.Graph();
    ASSERT_NE(graph, nullptr);

    auto second = VirtualScanner::Plug(ScannerAt(kSecondScanner));
    auto webcam = VirtualScanner::Plug(WebcamConfig());
    webcam->Unplug();
    second->Unplug();
    EXPECT_EQ(dlg.DevicePath(), kScanner);
    EXPECT_EQ(dlg.Graph(), graph);
    ExpectDeviceOpen(true);

    // A removal naming the open scanner in other letters closes it.
    Remove(kScanner.toUpper());
    ExpectDeviceOpen(false);
}

TEST_F(DeviceDialogTest, ArrivalOfAWebcamWhileNoDeviceChangesNothing) {
    CaptureDialog& dlg = Show();
    VirtualScanner::Plug(WebcamConfig());
    ExpectDeviceOpen(false);
    EXPECT_EQ(dlg.Graph(), nullptr);
}

TEST_F(DeviceDialogTest, LongDevicePathIsKeptWholeAndMatchedOnRemoval) {
    // The prefix is 26 characters, so with 400 p's the path is 426 characters long. DevicePath
    // must hold all of them, and the removal must match the full path.
    const QString path = QStringLiteral("virtual:vid_8888&pid_0001:") + QString(400, u'p');
    CaptureDialog& dlg = Show();
    auto scanner = VirtualScanner::Plug(ScannerAt(path));
    ExpectDeviceOpen(true);
    EXPECT_EQ(dlg.DevicePath(), path);
    scanner->Unplug();
    ExpectDeviceOpen(false);
}

TEST_F(DeviceDialogTest, StartingAgainReplacesTheGraphAndFollowsTheFilmSize) {
    auto scanner = VirtualScanner::Plug(ScannerAt(kScanner));
    CaptureDialog& dlg = Show();
    QPointer<VideoRendererWindow> old = Renderer();
    ASSERT_TRUE(old);

    dlg.SetFilmSize(1); // 126: square formats on both pins
    // Starting while already running builds a new graph. QPointer turns null when the old renderer
    // widget is destroyed, which is what the wait below watches for.
    EXPECT_EQ(dlg.StartCapture(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return !old; })); // the old graph's window is gone
    VideoRendererWindow* renderer = Renderer();
    ASSERT_NE(renderer, nullptr);
    LONG w = 0, h = 0;
    ASSERT_TRUE(VirtualScannerProbe(*scanner).CurrentCaptureSize(&w, &h));
    // Both the capture pin and the still format are switched to 1600x1600 for this film size.
    EXPECT_EQ(QSize(w, h), QSize(1600, 1600));
    EXPECT_EQ(dlg.StillSize(), QSize(1600, 1600));
    // A square picture in the wide control: margins at the sides only.
    const QRect placed = renderer->geometry();
    // The control is wider than it is tall, so a 1:1 picture is limited by the height: it fills
    // from the top, and the spare width is split into side margins.
    EXPECT_EQ(placed, ExpectedPlacement(1600, 1600));
    EXPECT_EQ(placed.top(), 0);
    EXPECT_GT(placed.left(), 0);
    EXPECT_EQ(placed.width(), placed.height());
    EXPECT_TRUE(WaitUntil([&] { return renderer->FramesPainted() >= 1; }));
}

TEST_F(DeviceDialogTest, PreviewFollowsTheWindowSizeAndDetaches) {
    VirtualScanner::Plug(ScannerAt(kScanner));
    CaptureDialog& dlg = Show();
    VideoRendererWindow* renderer = Renderer();
    ASSERT_NE(renderer, nullptr);
    const QSize before = LivePicture()->size();
    // Growing the window by 300x40 grows the live-picture control, and the renderer must be placed
    // again for the control's new size.
    dlg.resize(dlg.size() + QSize(300, 40));
    QCoreApplication::processEvents();
    ASSERT_NE(LivePicture()->size(), before);
    EXPECT_EQ(renderer->geometry(), ExpectedPlacement(1280, 960));

    // Hiding the preview also detaches its window from the control. Showing it again puts back the
    // same window, not a new one.
    EXPECT_EQ(dlg.ShowPreview(false), S_OK);
    EXPECT_FALSE(renderer->isVisible());
    EXPECT_TRUE(Renderers().empty());
    EXPECT_EQ(dlg.ShowPreview(true), S_OK);
    EXPECT_EQ(Renderer(), renderer);

    // Once capture is stopped, asking for the preview reports E_FAIL instead of S_OK.
    dlg.StopCapture();
    EXPECT_EQ(dlg.ShowPreview(true), E_FAIL);
}

TEST_F(DeviceDialogTest, LockedScannerIsReportedOnceOverTheShownWindow) {
    // Both error codes must be taken as a scanner held by another program.
    for (HRESULT code : {HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                         HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES)}) {
        SCOPED_TRACE(code);
        // The shell's records are cleared because each round expects exactly one message of its
        // own.
        shell.messages.clear();
        shell.messageOverShownWindow.clear();
        VirtualScannerConfig config = ScannerAt(kScanner);
        config.busy = true;
        config.busyCode = code;
        VirtualScanner::Plug(config);
        CaptureDialog& dlg = Show();
        ASSERT_EQ(shell.messages.size(), 1u);
        EXPECT_EQ(shell.messages[0].first,
                  QStringLiteral("Device is locked by another application"));
        EXPECT_EQ(shell.messages[0].second, QStringLiteral("ERROR"));
        EXPECT_TRUE(shell.messageOverShownWindow[0]) << "shown before the window";
        // A held scanner still counts as open: the window shows it and waits for the other program
        // to let go.
        ExpectDeviceOpen(true);
        EXPECT_TRUE(dlg.WaitingForLockedDevice());

        // Started again while the other program still holds it (a new film
        // size): the user was told already.
        dlg.StartCapture();
        EXPECT_EQ(shell.messages.size(), 1u);
        ExpectDeviceOpen(true);
        EXPECT_TRUE(dlg.WaitingForLockedDevice());
        // Ends and rebuilds the fixture by hand, so the next error code starts from a fresh
        // fixture as a new test would.
        TearDown();
        SetUp();
    }
}

// The window waits for the other program, trying again a few times a second
// without a word, and starts the live picture once it lets go. Scan before
// then asks the scanner for nothing.
TEST_F(DeviceDialogTest, LockedScannerStartsTheLivePictureOnceLetGo) {
    VirtualScannerConfig config = ScannerAt(kScanner);
    config.busy = true;
    auto scanner = VirtualScanner::Plug(config);
    VirtualScannerProbe probe(*scanner);
    CaptureDialog& dlg = Show();
    ASSERT_EQ(shell.messages.size(), 1u);

    // Waits for at least four refused attempts, which gives three or more gaps. Each gap must be
    // at least 200 ms, so there are no more than five tries a second.
    ASSERT_TRUE(WaitUntil([&] { return probe.RefusedRuns().size() >= 4; }));
    const auto refused = probe.RefusedRuns();
    for (std::size_t i = 1; i < refused.size(); ++i)
        EXPECT_GE(refused[i] - refused[i - 1], 200ms) << "retry " << i;
    EXPECT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(probe.FramesDelivered(), 0);

    // Neither the Scan button nor the scanner's own button may reach a held scanner, and no image
    // may be stored.
    static_cast<QAbstractButton*>(Item(IDC_SCAN))->click();
    dlg.TriggerStill(); // the scanner's button
    QCoreApplication::processEvents();
    EXPECT_EQ(probe.TriggersReceived(), 0);
    EXPECT_TRUE(dlg.Images().empty());

    // Once the scanner is free, the next retry succeeds and the wait for the locked device ends.
    scanner->SetBusy(false);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.WaitingForLockedDevice(); }));
    VideoRendererWindow* renderer = Renderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return renderer->FramesPainted() >= 1; }));
    // The number of refused attempts so far, compared at the end to show that retrying stopped
    // once capture ran.
    const std::size_t retries = probe.RefusedRuns().size();

    dlg.TriggerStill();
    ASSERT_TRUE(WaitUntil([&] { return dlg.Images().size() == 1; }));
    EXPECT_EQ(probe.TriggersReceived(), 1);
    EXPECT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(probe.RefusedRuns().size(), retries); // no more tries once running
}

TEST_F(DeviceDialogTest, UnplugWhileWaitingForALockedScannerEndsTheWait) {
    VirtualScannerConfig config = ScannerAt(kScanner);
    config.busy = true;
    auto scanner = VirtualScanner::Plug(config);
    CaptureDialog& dlg = Show();
    ASSERT_EQ(shell.messages.size(), 1u);
    ASSERT_TRUE(dlg.WaitingForLockedDevice());

    scanner->Unplug();
    ExpectDeviceOpen(false);
    EXPECT_FALSE(dlg.WaitingForLockedDevice());
    EXPECT_EQ(dlg.Graph(), nullptr);

    // Plugged again, still held: a new hold, told again.
    auto again = VirtualScanner::Plug(config);
    ExpectDeviceOpen(true);
    EXPECT_EQ(shell.messages.size(), 2u);
    EXPECT_TRUE(shell.messageOverShownWindow[1]);
    EXPECT_TRUE(dlg.WaitingForLockedDevice());

    // The profile whose other program lets go by itself.
    again->Unplug();
    // This time the other program lets go by itself after 300 ms, so the retries alone must get
    // the live picture started.
    config.busyFor = 300ms;
    auto freed = VirtualScanner::Plug(config);
    ExpectDeviceOpen(true);
    EXPECT_TRUE(WaitUntil([&] { return !dlg.WaitingForLockedDevice(); }));
    ASSERT_NE(Renderer(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Renderer()->FramesPainted() >= 1; }));
}

TEST_F(DeviceDialogTest, EachTriggeredStillReachesTheWindowOnceAsAJpegOfTheStillSize) {
    auto scanner = VirtualScanner::Plug(ScannerAt(kScanner));
    CaptureDialog& dlg = Show();
    // Each trigger waits for its still to be stored before the next one is sent, so the three
    // stills come in order.
    for (std::size_t n = 1; n <= 3; ++n) {
        dlg.TriggerStill();
        ASSERT_TRUE(WaitUntil([&] { return dlg.Images().size() >= n; }));
    }
    // After the probe reports three stills, processEvents lets any duplicate that was posted
    // arrive, so that the exact count of 3 catches it.
    ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForStills(3, 30s));
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.Images().size(), 3u);
    EXPECT_EQ(VirtualScannerProbe(*scanner).TriggersReceived(), 3);
    // Each record must decode to the still size, carry that same size in its width and height, and
    // have a byteCount equal to its byte array's size.
    for (const ImageRecord& record : dlg.Images()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(record.bytes.constData());
        const QImage picture = DecodeJpeg(data, static_cast<std::size_t>(record.bytes.size()));
        EXPECT_EQ(picture.size(), QSize(2592, 1944));
        EXPECT_EQ(picture.size(), dlg.StillSize());
        EXPECT_EQ(QSize(record.width, record.height), dlg.StillSize());
        EXPECT_EQ(record.byteCount, record.bytes.size());
    }
}

// A scanner whose driver offers no Roll opens like any other: the film
// stand-in of the device model gives it Roll, an RGB32 live picture and
// processed stills, and the window does not know the difference.
TEST_F(DeviceDialogTest, ScannerWithoutRollOpensWithTheFilmStandIn) {
    VirtualScannerConfig config = ScannerAt(kScanner);
    config.cameraControl.erase(CameraControl_Roll);
    auto scanner = VirtualScanner::Plug(config);
    CaptureDialog& dlg = Show();
    ExpectDeviceOpen(true);

    struct Case {
        int filmSize;
        QSize still;
    };
    for (const Case& c : {Case{0, QSize(2592, 1944)}, Case{1, QSize(1600, 1600)}}) {
        SCOPED_TRACE(c.filmSize);
        dlg.SetFilmSize(c.filmSize);
        ASSERT_EQ(dlg.StartCapture(), S_OK);
        ASSERT_NE(dlg.Graph(), nullptr);
        const std::vector<QString> names = FilterNames(dlg.Graph()->graph.get());
        EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("MJPEG Decompressor")), 0);
        VideoRendererWindow* renderer = Renderer();
        ASSERT_NE(renderer, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return renderer->FramesPainted() >= 1; }));
        EXPECT_EQ(dlg.StillSize(), c.still);

        // The count before the trigger, so the wait below looks for one more still and not for a
        // fixed total.
        const std::size_t stored = dlg.Images().size();
        dlg.TriggerStill();
        ASSERT_TRUE(WaitUntil([&] { return dlg.Images().size() > stored; }));
        const QByteArray still = dlg.Images().back().bytes;
        const auto* data = reinterpret_cast<const std::uint8_t*>(still.constData());
        const QImage picture = DecodeJpeg(data, static_cast<std::size_t>(still.size()));
        EXPECT_EQ(picture.size(), c.still);
        // turbojpeg reads only the header, to get the chroma subsampling; tjDecompressHeader3
        // returns 0 on success.
        tjhandle handle = tjInitDecompress();
        int w = 0, h = 0, subsampling = -1, colourspace = 0;
        EXPECT_EQ(tjDecompressHeader3(handle, const_cast<unsigned char*>(data),
                                      static_cast<unsigned long>(still.size()), &w, &h,
                                      &subsampling, &colourspace),
                  0);
        tjDestroy(handle);
        EXPECT_EQ(subsampling, TJSAMP_444) << "processed by the stand-in";
    }
    // Unplugged with a still on its way: back to the no-device state.
    dlg.TriggerStill();
    scanner->Unplug();
    ExpectDeviceOpen(false);
    EXPECT_EQ(dlg.Graph(), nullptr);
}

TEST_F(DeviceDialogTest, ScannerWithoutStillPinGivesAPreviewOnly) {
    VirtualScannerConfig config = ScannerAt(kScanner);
    // Without a still pin, triggers must stay away from the scanner while the preview goes on.
    config.hasStillPin = false;
    auto scanner = VirtualScanner::Plug(config);
    CaptureDialog& dlg = Show();
    ExpectDeviceOpen(true);
    VideoRendererWindow* renderer = Renderer();
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return renderer->FramesPainted() >= 1; }));

    dlg.TriggerStill();
    QCoreApplication::processEvents();
    EXPECT_EQ(VirtualScannerProbe(*scanner).TriggersReceived(), 0);
    EXPECT_TRUE(dlg.Images().empty());
    // Without a still pin the still size cannot be read: a failure, yet the
    // window stays open with its live picture.
    EXPECT_TRUE(FAILED(dlg.StartCapture()));
    ExpectDeviceOpen(true);
    EXPECT_NE(Renderer(), nullptr);
}

TEST_F(DeviceDialogTest, UnplugWithStillsUnderWayEndsCleanly) {
    auto scanner = VirtualScanner::Plug(ScannerAt(kScanner));
    CaptureDialog& dlg = Show();
    // The three triggers are sent and the scanner is unplugged at once, so anywhere from none to
    // all three stills may still land.
    for (int i = 0; i < 3; ++i)
        dlg.TriggerStill();
    scanner->Unplug();
    ExpectDeviceOpen(false);
    QCoreApplication::processEvents();
    EXPECT_LE(dlg.Images().size(), 3u);
    dlg.TriggerStill(); // no graph: nothing happens
    EXPECT_EQ(dlg.Graph(), nullptr);
}

TEST_F(DeviceDialogTest, ClosingTheWindowWhileStreamingStopsTheGraph) {
    auto scanner = VirtualScanner::Plug(ScannerAt(kScanner));
    CaptureDialog& dlg = Show();
    ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForFrames(1, 30s));
    dlg.TriggerStill();
    dialog.reset(); // stills posted to a window that is gone are dropped
    QCoreApplication::processEvents();
    // Once the window is gone, the probe's frame request must fail, which the test takes as the
    // graph being stopped.
    EXPECT_FALSE(VirtualScannerProbe(*scanner).RequestFrame());
}

} // namespace
