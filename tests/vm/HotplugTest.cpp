// Unplugging and plugging the emulated scanner under the window, and a
// scanner another program is streaming when the window opens.

#include "RealScannerFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using RealHotplugTest = RealScannerWindowTest;

// Twenty cycles, unplugged while streaming, during a still and during a
// Save in turn. Every still that reached the strip ends up in a file.
TEST_F(RealHotplugTest, TwentyUnplugsLoseNoStill) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ShowWindow();
    static_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText(folder.path());
    EXPECT_FALSE(DeviceOpen());
    int stored = 0; // stills that reached the strip
    const auto count = [&] { return static_cast<int>(dialog->Images().size()); };
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle + 1);
        ASSERT_TRUE(Plug());
        ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
        const int before = count();
        switch (cycle % 3) {
        case 0: // while streaming
            ASSERT_TRUE(WaitForLiveFrames(1)) << scanner->Log();
            scanner->StartUnplug();
            break;
        case 1: // a still asked for, the plug pulled before it can come
            ASSERT_TRUE(WaitForLiveFrames(1)) << scanner->Log();
            Click(IDC_SCAN);
            scanner->StartUnplug();
            break;
        case 2: { // during a Save
            ASSERT_TRUE(ScanOne()) << scanner->Log();
            ++stored;
            bool pulled = false;
            dialog->duringSave = [&](int, int, const SaveProgress&) {
                if (!pulled)
                    scanner->StartUnplug();
                pulled = true;
            };
            const int inStrip = count();
            Click(IDC_SAVE);
            ASSERT_TRUE(WaitUntil([&] { return count() < inStrip; }, 120s));
            dialog->duringSave = nullptr;
            break;
        }
        }
        ASSERT_TRUE(WaitUntil([&] { return !DeviceOpen(); }, 60s)) << UnplugState();
        ASSERT_TRUE(scanner->Unplug());
        // A still that made it before the plug went is kept.
        if (cycle % 3 == 1)
            stored += count() - before;
        EXPECT_TRUE(shell.messages.empty()) << shell.messages.front().first.toStdString();
    }
    // Whatever is left is saved without the scanner.
    if (count() > 0) {
        Click(IDC_SAVE);
        ASSERT_TRUE(WaitUntil([&] { return count() == 0; }, 120s));
    }
    const int files = static_cast<int>(QDir(folder.path()).entryList({"*.jpg"}, QDir::Files).size());
    EXPECT_EQ(files, stored);
    EXPECT_GE(stored, 6);
}

// Pulling the plug takes the device away at once, however busy the machine
// is: the emulated scanner must not need spare CPU to let go of gadgetfs
// (its idle-priority drawing thread once held the device for up to a minute,
// and uvcvideo's requests meanwhile timed out one after the other).
TEST_F(RealHotplugTest, UnplugIsPromptOnABusyMachine) {
    ASSERT_TRUE(Plug());
    std::atomic<bool> busy{true};
    std::thread spinner([&] {
        while (busy.load(std::memory_order_relaxed)) {
        }
    });
    QElapsedTimer clock;
    clock.start();
    scanner->StartUnplug();
    const bool gone = WaitUntil([] { return !FindCaptureNode().has_value(); }, 60s);
    const qint64 tookMs = clock.elapsed();
    busy = false;
    spinner.join();
    EXPECT_TRUE(gone) << UnplugState();
    // The node goes within tens of milliseconds here; the emulated scanner
    // that needed spare CPU to let go took about fifteen seconds.
    EXPECT_LT(tookMs, 5000) << UnplugState();
    std::printf("unplugged in %lld ms while the machine was busy\n", static_cast<long long>(tookMs));
    EXPECT_TRUE(scanner->Unplug());
}

TEST_F(RealHotplugTest, ABusyScannerIsReportedOnceAndTakenWhenFree) {
    ASSERT_TRUE(Plug());
    QProcess other;
    other.start(QStringLiteral("v4l2-ctl"),
                {QStringLiteral("-d"), QString::fromStdString(scanner->VideoNode()),
                 QStringLiteral("--set-fmt-video=width=1280,height=960,pixelformat=MJPG"),
                 QStringLiteral("--stream-mmap"), QStringLiteral("--stream-count=1000000")});
    ASSERT_TRUE(other.waitForStarted()) << "v4l2-ctl (v4l-utils) is needed";
    ASSERT_TRUE(scanner->WaitForRequest(0, [](const DeviceRequest& r) {
        return r.kind == "COMMIT";
    })) << "the other program does not stream";

    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return !shell.messages.empty(); }, 60s));
    EXPECT_EQ(shell.messages[0].first, QStringLiteral("Device is locked by another application"));
    EXPECT_TRUE(DeviceOpen());

    // When the other program lets go, the live picture starts by itself.
    other.kill();
    other.waitForFinished();
    EXPECT_TRUE(WaitForLiveFrames(2, 30s)) << "no live picture after the other program ended";
    EXPECT_EQ(shell.messages.size(), 1u);
    // And Scan works.
    EXPECT_TRUE(ScanOne());
}

} // namespace
