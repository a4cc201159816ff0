/*
 * Checks the main window's event handling through TestDialog: the scan status label and its
 * styles, the scan time-out timer, device arrival and removal notices, the folder picker, how the
 * modal run ends, the release of the device notification on close or destruction, and switching
 * the language. Device notices are sent with notifier.Broadcast or the fixture's Arrive and
 * Remove, and the window's device searches are counted in findCalls. The fake shell records
 * folder-picker calls and gives back the answers the tests set. ProcessUntil runs the event loop
 * in 5 ms slices until a condition holds or the time is up.
 */
#include "MainWindowTestSupport.h"

#include "controls/CSkinLabel.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

// The path every Open(kScanner) window treats as its scanner. Its upper-case form is used to check
// that removal matching ignores letter case.
const QString kScanner = QStringLiteral("v4l2:vid_8888&pid_0001:/devices/usb1/video0");

// qobject_cast gives null if the control is not a QLabel.
QLabel* StatusLabel(const TestDialog& dlg) {
    return qobject_cast<QLabel*>(dlg.GetDlgItem(IDC_STATUS));
}

// Runs the event loop until `done` or `ms` have passed.
template <class Predicate> bool ProcessUntil(Predicate done, int ms) {
    // Unlike WaitUntil, it never blocks waiting for events: it handles events for up to 5 ms at a
    // time. It checks done once more after time runs out, so a condition met in the last slice
    // still counts.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

TEST_F(MainWindowTest, ScanStatusStyles) {
    // A stored status shows the counter in the stored colour, and a timed-out one shows it in the
    // timed-out colour. A clear status, or message id 0 even with the stored style, leaves the
    // label empty.
    struct Case {
        int style;
        int messageId;
        int counter;
        const char* text;
        std::optional<QRgb> color;
    } cases[] = {
        {kStatusStored, IDS_SAVE_SUCCESS, 5, "5", kStatusStoredColor},
        {kStatusTimedOut, IDS_SAVE_FAILED, 12, "12", kStatusTimedOutColor},
        {kStatusClear, IDS_SAVE_SUCCESS, 5, "", std::nullopt},
        {kStatusStored, 0, 5, "", std::nullopt},
    };
    TestDialog& dlg = Open();
    QLabel* status = StatusLabel(dlg);
    for (const Case& c : cases) {
        // style*1000+messageId puts both values into one trace number, so each case can be told
        // apart.
        SCOPED_TRACE(c.style * 1000 + c.messageId);
        // A stored status is set first, so the clear and message-0 cases have text to remove.
        dlg.ShowScanStatus(kStatusStored, IDS_SAVE_SUCCESS); // something to clear
        dlg.SetScanCounter(c.counter);
        dlg.ShowScanStatus(c.style, c.messageId);
        EXPECT_EQ(status->text(), QString::fromUtf8(c.text));
        if (!c.color)
            continue;
        EXPECT_TRUE(status->font().bold());
        EXPECT_EQ(status->font().pointSize(), kStatusPointSize);
        // The grabbed label must show more than 10 pixels in the text colour and background on
        // more than half of its area.
        const QImage shot = status->grab().toImage();
        EXPECT_GT(CountPixels(shot, *c.color), 10);
        EXPECT_GT(CountPixels(shot, kStatusBackground), shot.width() * shot.height() / 2);
        EXPECT_FALSE(status->isVisible());
    }
}

TEST_F(MainWindowTest, ScanStatusFromAStreamingThreadIsAppliedOnTheUIThread) {
    TestDialog& dlg = Open();
    dlg.SetScanCounter(3);
    // A call made on another thread only posts the change. The counter is read at the call, so the
    // label shows 3 even though it is set to 9 before the UI thread gets to it.
    std::thread streaming([&] { dlg.ShowScanStatus(kStatusStored, IDS_SAVE_SUCCESS); });
    streaming.join();
    // The counter is taken at the call, the label changed later by the UI thread.
    dlg.SetScanCounter(9);
    EXPECT_EQ(StatusLabel(dlg)->text(), QString());
    QApplication::processEvents();
    EXPECT_EQ(StatusLabel(dlg)->text(), QStringLiteral("3"));
}

TEST_F(MainWindowTest, TimeOutShowsTheNextNumberInRedAndStopsItsTimer) {
    TestDialog& dlg = Open(kScanner);
    dlg.SetScanCounter(3);
    dlg.StartScanTimer();
    ASSERT_NE(dlg.ScanTimerId(), 0);

    // Sends the scan timer's own id as an event instead of waiting for the real time-out. The
    // label shows counter+1, which is 4, in red, while the counter itself stays at 3 and the timer
    // id goes back to 0.
    QTimerEvent expiry(dlg.ScanTimerId());
    QCoreApplication::sendEvent(&dlg, &expiry);
    EXPECT_EQ(StatusLabel(dlg)->text(), QStringLiteral("4"));
    EXPECT_GT(CountPixels(StatusLabel(dlg)->grab().toImage(), kStatusTimedOutColor), 10);
    EXPECT_EQ(dlg.ScanCounter(), 3);
    EXPECT_EQ(dlg.ScanTimerId(), 0);
}

TEST_F(MainWindowTest, ExpiredTimeOutFiresOnce) {
    TestDialog& dlg = Open(kScanner);
    // A 20 ms timer with the counter at 0, so the time-out shows 0+1, which is "1".
    dlg.StartScanTimer(20);
    ASSERT_TRUE(ProcessUntil([&] { return !StatusLabel(dlg)->text().isEmpty(); }, 2000));
    EXPECT_EQ(StatusLabel(dlg)->text(), QStringLiteral("1"));
    EXPECT_EQ(dlg.ScanTimerId(), 0);
    StatusLabel(dlg)->setText(QString());
    // Killed: it does not come back after another period.
    EXPECT_FALSE(ProcessUntil([&] { return !StatusLabel(dlg)->text().isEmpty(); }, 200));
}

// Notes when its scan time-out fires, measured from just before the click
// on Scan.
class TimedDialog : public TestDialog {
public:
    using TestDialog::TestDialog;
    // Started just before the click on Scan. firedAfterMs stays -1 until the first scan time-out,
    // and only that first one is recorded.
    QElapsedTimer sinceClick;
    qint64 firedAfterMs = -1;

protected:
    // The id is checked before the base handler runs, because the time-out handling sets
    // ScanTimerId back to 0.
    void timerEvent(QTimerEvent* event) override {
        if (event->timerId() == ScanTimerId() && firedAfterMs < 0)
            firedAfterMs = sinceClick.elapsed();
        TestDialog::timerEvent(event);
    }
};

TEST_F(MainWindowTest, TheScanTimeOutNeverFiresBeforeTwoSeconds) {
    // A coarse timer is moved by up to 5 % towards a round fraction of the
    // second, so whether it fires early depends on when Scan is clicked:
    // windows clicked 50 ms apart cover the whole second.
    constexpr int kWindows = 20;
    constexpr int kSpacingMs = 50;
    std::vector<std::unique_ptr<TimedDialog>> windows;
    for (int i = 0; i < kWindows; ++i) {
        auto window = std::make_unique<TimedDialog>(nullptr, TestFolders());
        window->scannerPath = kScanner;
        window->show();
        windows.push_back(std::move(window));
    }
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kWindows; ++i) {
        // Window i is clicked no earlier than i*50 ms after the clock starts; window 7, for
        // example, is clicked at 350 ms or later.
        ASSERT_TRUE(WaitUntil([&] { return clock.elapsed() >= i * kSpacingMs; }));
        TimedDialog& window = *windows[static_cast<std::size_t>(i)];
        ASSERT_TRUE(window.DeviceOpen());
        window.sinceClick.start();
        qobject_cast<QAbstractButton*>(window.GetDlgItem(IDC_SCAN))->click();
        ASSERT_NE(window.ScanTimerId(), 0);
    }
    // Up to 20 seconds are allowed for all 20 windows to time out.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(windows.begin(), windows.end(),
                               [](const auto& w) { return w->firedAfterMs >= 0; });
        },
        std::chrono::seconds(20)));

    qint64 earliest = std::numeric_limits<qint64>::max(), latest = 0;
    for (const auto& window : windows) {
        earliest = std::min(earliest, window->firedAfterMs);
        latest = std::max(latest, window->firedAfterMs);
        // No window may time out before kScanTimeoutMs, and each shows "1" because its counter was
        // 0.
        EXPECT_GE(window->firedAfterMs, kScanTimeoutMs);
        EXPECT_EQ(StatusLabel(*window)->text(), QStringLiteral("1"));
    }
    // The spread is written to the test report's properties and printed, so runs on different
    // machines can be compared.
    RecordProperty("earliest_ms", static_cast<int>(earliest));
    RecordProperty("latest_ms", static_cast<int>(latest));
    std::printf("scan time-out fired after %lld to %lld ms\n", static_cast<long long>(earliest),
                static_cast<long long>(latest));
}

TEST_F(MainWindowTest, DeviceNotifications) {
    // Each case gives the state before the notice, the notice itself (event, path, interface class
    // and device type) and the result expected: open afterwards, and whether a device search was
    // asked for.
    struct Case {
        const char* name;
        bool openFirst;
        std::uint32_t event;
        QString path;
        DeviceInterfaceClass cls;
        std::uint32_t deviceType;
        bool openAfter;
        bool discoveryAsked;
    } cases[] = {
        {"arrival of the scanner", false, DBT_DEVICEARRIVAL, kScanner,
         DeviceInterfaceClass::Capture, DBT_DEVTYP_DEVICEINTERFACE, true, true},
        {"arrival of another capture device", false, DBT_DEVICEARRIVAL,
         QStringLiteral("v4l2:vid_046d&pid_0825:/devices/video2"), DeviceInterfaceClass::Capture,
         DBT_DEVTYP_DEVICEINTERFACE, false, true},
        {"arrival of another interface class", false, DBT_DEVICEARRIVAL, kScanner,
         DeviceInterfaceClass::Other, DBT_DEVTYP_DEVICEINTERFACE, false, false},
        {"arrival of another device type", false, DBT_DEVICEARRIVAL, kScanner,
         DeviceInterfaceClass::Capture, 3, false, false},
        {"arrival while a scanner is open", true, DBT_DEVICEARRIVAL,
         QStringLiteral("v4l2:vid_8888&pid_0001:/devices/usb2/video4"),
         DeviceInterfaceClass::Capture, DBT_DEVTYP_DEVICEINTERFACE, true, false},
        {"removal in other letter case", true, DBT_DEVICEREMOVECOMPLETE, kScanner.toUpper(),
         DeviceInterfaceClass::Capture, DBT_DEVTYP_DEVICEINTERFACE, false, false},
        {"removal of another device", true, DBT_DEVICEREMOVECOMPLETE,
         QStringLiteral("v4l2:vid_046d&pid_0825:/devices/video2"), DeviceInterfaceClass::Capture,
         DBT_DEVTYP_DEVICEINTERFACE, true, false},
        {"removal of another interface class", true, DBT_DEVICEREMOVECOMPLETE, kScanner,
         DeviceInterfaceClass::Other, DBT_DEVTYP_DEVICEINTERFACE, true, false},
        {"removal of another device type", true, DBT_DEVICEREMOVECOMPLETE, kScanner,
         DeviceInterfaceClass::Capture, 3, true, false},
        {"removal with nothing open", false, DBT_DEVICEREMOVECOMPLETE, kScanner,
         DeviceInterfaceClass::Capture, DBT_DEVTYP_DEVICEINTERFACE, false, false},
        {"other event", false, 0x0007, kScanner, DeviceInterfaceClass::Capture,
         DBT_DEVTYP_DEVICEINTERFACE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Open(kScanner) opens the scanner, so cases that start without a device close it first.
        TestDialog& dlg = Open(kScanner);
        if (!c.openFirst) {
            dlg.CloseDevice();
            ASSERT_FALSE(dlg.DeviceOpen());
        }
        ASSERT_EQ(dlg.DeviceOpen(), c.openFirst);
        // Only searches caused by this one broadcast are counted.
        const int callsBefore = dlg.findCalls;
        notifier.Broadcast(c.event, DeviceBroadcast{c.deviceType, c.cls, c.path});

        EXPECT_EQ(dlg.DeviceOpen(), c.openAfter);
        EXPECT_EQ(dlg.findCalls - callsBefore, c.discoveryAsked ? 1 : 0);
        if (c.discoveryAsked) {
            // The search is asked for the path named in the notice, even when that path turns out
            // not to be the scanner.
            EXPECT_EQ(dlg.lastWantedPath, c.path);
        }
        if (c.openAfter) {
            EXPECT_EQ(dlg.DevicePath(), kScanner);
        }
        EXPECT_EQ(Item(IDC_SCAN)->isEnabled(), c.openAfter);
        EXPECT_EQ(Item(IDC_NO_DEVICE_LABEL)->isVisible(), !c.openAfter);
        EXPECT_EQ(Item(IDC_NO_DEVICE_PICTURE)->isVisible(), !c.openAfter);
    }
}

TEST_F(MainWindowTest, UnplugDropsThePendingTimeOutAndTheCounterThenReplugOpensAgain) {
    TestDialog& dlg = Open(kScanner);
    // A counter of 4, a running timer and a stored status are set before the removal; the removal
    // must clear all three.
    dlg.SetScanCounter(4);
    dlg.StartScanTimer();
    dlg.ShowScanStatus(kStatusStored, IDS_SAVE_SUCCESS);

    Remove(kScanner);
    EXPECT_FALSE(dlg.DeviceOpen());
    EXPECT_EQ(dlg.ScanCounter(), 0);
    EXPECT_EQ(dlg.ScanTimerId(), 0);
    EXPECT_EQ(StatusLabel(dlg)->text(), QString());

    Arrive(kScanner);
    EXPECT_TRUE(dlg.DeviceOpen());
    EXPECT_EQ(dlg.ScanCounter(), 0);
}

TEST_F(MainWindowTest, FolderPicker) {
    struct Case {
        const char* name;
        QString typed; // empty: leave the edit box as it is
        std::optional<QString> answer;
        QString folder;
    } cases[] = {
        {"cancel", QString(), std::nullopt, QStringLiteral("/home/tester/Pictures/Marlune/")},
        {"cancel keeps the typed folder", QStringLiteral("/data/typed"), std::nullopt,
         QStringLiteral("/data/typed")},
        {"root stays itself", QString(), QStringLiteral("/"), QStringLiteral("/")},
        {"separator appended", QString(), QStringLiteral("/data/Scans"),
         QStringLiteral("/data/Scans/")},
        {"separator not doubled", QStringLiteral("/data/typed"), QStringLiteral("/data/Scans/"),
         QStringLiteral("/data/Scans/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDialog& dlg = Open();
        // Cleared so that the one click below leaves exactly one start folder, which must be the
        // edit box's text at that moment.
        shell.startFolders.clear();
        shell.answer = c.answer;
        auto* edit = qobject_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER));
        if (!c.typed.isEmpty())
            edit->setText(c.typed);
        const QString start = edit->text();

        // "..." stays usable without a scanner.
        qobject_cast<QPushButton*>(Item(IDC_BROWSE_FOLDER))->click();

        ASSERT_EQ(shell.startFolders.size(), 1u);
        EXPECT_EQ(shell.startFolders[0], start);
        EXPECT_EQ(dlg.SaveFolder(), c.folder);
        EXPECT_EQ(edit->text(), c.folder);
    }
}

TEST_F(MainWindowTest, EscapeEndsTheModalRunAndReleasesTheNotification) {
    dialog = std::make_unique<TestDialog>(nullptr, TestFolders());
    TestDialog& dlg = *dialog;
    // A zero-delay single shot runs once DoModal's event loop is running. Accept must leave the
    // window open, while Escape ends the run with Rejected.
    QTimer::singleShot(0, &dlg, [&] {
        dlg.accept(); // the OK command never ends the window
        EXPECT_TRUE(dlg.isVisible());
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&dlg, &escape);
    });
    EXPECT_EQ(dlg.DoModal(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());

    // After the modal run ends, the notification is released: the scanner's arrival neither opens
    // it nor starts a search.
    dlg.scannerPath = kScanner;
    Arrive(kScanner);
    EXPECT_FALSE(dlg.DeviceOpen());
    EXPECT_EQ(dlg.findCalls, 1); // only the search at start
}

TEST_F(MainWindowTest, ClosingTheWindowReleasesOnceAndEndsIt) {
    TestDialog& dlg = Open(kScanner);
    // Closing rejects the window and empties its blank view picture. The removal and arrival that
    // follow never reach it, so the device stays open and findCalls does not change.
    EXPECT_TRUE(dlg.close());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(dlg.BlankViewPicture().isNull());

    const int calls = dlg.findCalls;
    Remove(kScanner);
    Arrive(kScanner);
    EXPECT_TRUE(dlg.DeviceOpen()); // the removal never reached it
    EXPECT_EQ(dlg.findCalls, calls);
}

TEST_F(MainWindowTest, DestroyedWindowLeavesNoHandlerBehind) {
    Open();
    dialog.reset(); // never closed: a handler left behind would run on freed memory
    TestDialog& next = Open();
    next.scannerPath = kScanner;
    Arrive(kScanner);
    EXPECT_TRUE(next.DeviceOpen());
    // Two searches on the new window: one at start and one for the arrival. Only the new window's
    // handler ran.
    EXPECT_EQ(next.findCalls, 2);
}

TEST_F(MainWindowTest, LanguageChooserSelectionAppliesTheLanguage) {
    TestDialog& dlg = Open();
    auto* chooser = qobject_cast<QComboBox*>(Item(IDC_LANGUAGE));

    // No selection: nothing changes.
    emit chooser->activated(-1);
    EXPECT_EQ(CurrentUILanguage, 0x0409);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SCAN), QStringLiteral("Scan"));

    dlg.ShowScanStatus(kStatusStored, IDS_SAVE_SUCCESS);
    // The index is set before activated is emitted, so the chooser and the signal agree. Switching
    // clears the status label, and a control with no translated text keeps its text.
    chooser->setCurrentIndex(4);
    emit chooser->activated(4);
    EXPECT_EQ(CurrentUILanguage, 0x040C);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SCAN), QStringLiteral("Prendre une image"));
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MIRROR), QStringLiteral("Mirror"));
    EXPECT_EQ(StatusLabel(dlg)->text(), QString());

    chooser->setCurrentIndex(3);
    emit chooser->activated(3);
    EXPECT_EQ(CurrentUILanguage, 0x0407);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_MIRROR), QStringLiteral("Spiegeln"));
    // The window title stays the same in every language.
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Tessaly"));
}
