// Long sessions in short: the virtual scanner plugged and unplugged hundreds
// of times under a streaming window with stills and Saves under way, and
// thousands of live frames through the preview with the memory watched.

#include "EventWait.h"
#include "SoakSupport.h"
#include "StripWindowFixture.h"

#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/media/VideoRenderer.h"
#include "resources/ResourceIds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QDateTime kFirstSave(QDate(2025, 1, 2), QTime(9, 0, 0));

// Small live frames and small stills: the paths are those of the default
// scanner (a still format that fits no film size stays the pin's own), the
// cycles are much faster. Live frames come on request, so that they can be
// made to overlap the unplug.
VirtualScannerConfig SmallScanner() {
    VirtualScannerConfig config;
    config.frameInterval = 0ms;
    config.captureCaps = {{MEDIASUBTYPE_MJPG, 320, 240, FORMAT_VideoInfo, 88}};
    config.stillCaps = {{MEDIASUBTYPE_MJPG, 640, 480, FORMAT_VideoInfo, 88}};
    return config;
}

class SoakTest : public StripWindowTest {
protected:
    bool DeviceOpen() const { return Item(IDC_NO_DEVICE_LABEL)->isHidden(); }

    void Save() {
        // A new second per Save, so that no file overwrites an earlier one.
        dialog->SetSaveTime(kFirstSave.addSecs(saves_++));
        Click(IDC_SAVE);
    }
    int FilesWritten() const {
        return static_cast<int>(QDir(temp.path()).entryList(QDir::Files).size());
    }

    QTemporaryDir temp;
    int saves_ = 0;
};

// Each cycle plugs a scanner that streams, Scans one to three times, and
// unplugs it with stills still on their way: sometimes at once, sometimes
// after one arrived, sometimes in the middle of a Save. Every still the
// scanner sent ends in the strip or in a file, and nothing is left running.
TEST_F(SoakTest, HotPlugHundredsOfTimesWithStillsAndSavesUnderWay) {
    dialog = std::make_unique<StripDialog>();
    dialog->show();
    static_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText(temp.path());
    QCoreApplication::processEvents();
    ASSERT_FALSE(DeviceOpen());

    VirtualScannerConfig config = SmallScanner();

    const int maxCycles = kSanitized ? 120 : 300;
    constexpr int kMinCycles = 100;
    const auto budget = kSanitized ? 30s : 20s;
    int threadsBefore = -1;
    int stillsSent = 0;
    int cycles = 0;
    QElapsedTimer clock;
    clock.start();
    for (; cycles < maxCycles && (cycles < kMinCycles || clock.elapsed() < budget.count() * 1000);
         ++cycles) {
        SCOPED_TRACE(cycles);
        // Room for this cycle's stills: the strip never fills.
        if (dialog->Images().size() > 6)
            Save();
        auto scanner = VirtualScanner::Plug(config);
        VirtualScannerProbe probe(*scanner);
        ASSERT_TRUE(DeviceOpen());
        probe.RequestFrame();
        probe.RequestFrame();
        const int scans = 1 + cycles % 3;
        for (int i = 0; i < scans; ++i)
            Click(IDC_SCAN);
        switch (cycles % 4) {
        case 0: // gone at once, the stills still being drawn
            break;
        case 1: // gone just after one came through
            ASSERT_TRUE(WaitUntil([&] { return probe.StillsDelivered() > 0; }, 30s));
            break;
        case 2: // gone during a Save, which takes the stills present at its start
            ASSERT_TRUE(WaitUntil([&] { return probe.StillsDelivered() > 0; }, 30s));
            QCoreApplication::processEvents();
            dialog->duringSave = [&](int, int, const SaveProgress&) {
                if (scanner->IsPlugged())
                    scanner->Unplug();
                QCoreApplication::processEvents();
            };
            Save();
            dialog->duringSave = nullptr;
            break;
        case 3: // gone with the live picture drawn and every still home
            ASSERT_TRUE(WaitUntil([&] { return probe.StillsDelivered() == scans; }, 30s));
            break;
        }
        probe.RequestFrame();
        scanner->Unplug();
        ASSERT_FALSE(DeviceOpen());
        stillsSent += probe.StillsDelivered();
        QCoreApplication::processEvents(); // the stills queued before the unplug
        if (cycles == 0) {
            // The first cycle made the threads that live as long as the process.
            threadsBefore = ThreadCount();
        }
    }
    QCoreApplication::processEvents();
    EXPECT_GE(cycles, kMinCycles);
    EXPECT_FALSE(DeviceOpen());
    EXPECT_FALSE(Item(IDC_SCAN)->isEnabled());
    EXPECT_TRUE(shell.messages.empty()) << shell.messages.front().first.toStdString();
    const int inStrip = static_cast<int>(dialog->Images().size());
    EXPECT_EQ(inStrip + FilesWritten(), stillsSent)
        << inStrip << " in the strip, " << FilesWritten() << " saved";
    EXPECT_GT(FilesWritten(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 5s))
        << ThreadCount() << " threads, " << threadsBefore << " before";

    // Plugged last: open and streaming.
    auto last = VirtualScanner::Plug(config);
    EXPECT_TRUE(DeviceOpen());
    EXPECT_TRUE(VirtualScannerProbe(*last).RequestFrame());
    EXPECT_TRUE(VirtualScannerProbe(*last).WaitForFrames(1, 30s));
    RecordProperty("cycles", cycles);
}

// Thousands of live frames through the MJPEG decoder into the renderer's
// mailbox and onto the screen; the resident memory stays where the warm-up
// left it.
TEST_F(SoakTest, ThousandsOfLiveFramesLeaveTheMemoryWhereItWas) {
    scanner = VirtualScanner::Plug(SmallScanner());
    dialog = std::make_unique<StripDialog>();
    dialog->show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(DeviceOpen());
    VirtualScannerProbe probe(*scanner);
    const auto renderers = Item(IDC_LIVE_PICTURE)->findChildren<VideoRendererWindow*>();
    ASSERT_EQ(renderers.size(), 1);

    int sent = 0;
    const auto pump = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            if (!probe.RequestFrame())
                return false;
            // One at a time, each drawn: the mailbox is read, not only overwritten.
            if (!probe.WaitForFrames(++sent, 30s))
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    };
    ASSERT_TRUE(pump(300)); // warm-up: caches, pools, the allocator's arenas
    const long before = MemoryInUseKb();
    ASSERT_GT(before, 0);
    const int frames = kSanitized ? 1500 : 4000;
    ASSERT_TRUE(pump(frames));
    const long after = MemoryInUseKb();
    EXPECT_LT(after - before, 4 * 1024) << before << " kB before, " << after << " kB after";
    EXPECT_TRUE(DeviceOpen());
}

} // namespace
