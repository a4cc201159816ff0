// Scanning into the strip, the selection, the view, Mirror, Rotate and
// Delete, with the virtual scanner through the window's buttons.

#include "StripWindowFixture.h"


#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

constexpr COLORREF kHover = RGB(0, 200, 255);
constexpr COLORREF kStrip = RGB(93, 93, 93);
constexpr COLORREF kSelected = RGB(243, 63, 247);
constexpr QRgb kPlaceholderFill = 0xFFA86A6A; // RGB(168, 106, 106)

void ExpectSlotColors(const CSkinButton* slot, COLORREF hover, COLORREF normal) {
    EXPECT_EQ(slot->GetStateColor(CSkinButton::HoverBack), hover);
    EXPECT_EQ(slot->GetStateColor(CSkinButton::NormalBack), normal);
    EXPECT_EQ(slot->GetStateColor(CSkinButton::FocusBack), normal);
}

int CountColor(const QImage& image, QRgb color) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            count += (rgb.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
    return count;
}

// The placeholder's flat fill covers most of an empty slot and none of a
// slot showing a still.
bool ShowsPlaceholder(CSkinButton* slot) {
    return CountColor(slot->grab().toImage(), kPlaceholderFill) > 4000;
}

// Mean absolute difference per channel; images of one size.
double MeanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

bool ColumnIsBlack(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y)
        if ((image.pixel(x, y) & 0xFFFFFF) != 0)
            return false;
    return true;
}

class ImageStripTest : public StripWindowTest {};

TEST_F(ImageStripTest, EachStillIsSelectedUpToTwelveAndAThirteenthScanIsRefused) {
    StripDialog& dlg = Open();
    for (int n = 0; n < kMaxImages; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(ScanOne());
        EXPECT_EQ(dlg.Selected(), n);
        ExpectSlotColors(dlg.Slot(n), kSelected, kSelected);
        if (n > 0)
            ExpectSlotColors(dlg.Slot(n - 1), kHover, kStrip);
        EXPECT_FALSE(ShowsPlaceholder(dlg.Slot(n)));
        EXPECT_EQ(dlg.ScanCounter(), n + 1);
    }
    EXPECT_EQ(dlg.Images().size(), 12u);
    EXPECT_EQ(dlg.Selected(), 11);
    EXPECT_EQ(Triggers(), 12);
    EXPECT_TRUE(shell.messages.empty());

    dlg.timerCalls.clear();
    Click(IDC_SCAN);
    QCoreApplication::processEvents();
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0].first,
              QStringLiteral("Image list space is full, please save image to disk"));
    EXPECT_EQ(shell.messages[0].second, QCoreApplication::applicationName());
    EXPECT_EQ(Triggers(), 12);
    EXPECT_TRUE(dlg.timerCalls.empty());

    // A still the scanner sends by itself with twelve stored changes nothing.
    const QImage view = dlg.View();
    dlg.TriggerStill();
    ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForStills(13, 10s));
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg.Images().size(), 12u);
    EXPECT_EQ(dlg.Selected(), 11);
    EXPECT_EQ(dlg.ScanCounter(), 12);
    EXPECT_EQ(dlg.View(), view);
    ExpectSlotColors(dlg.Slot(11), kSelected, kSelected);
}

TEST_F(ImageStripTest, ScanRestartsTheTimeOutAndTheFirstStillCancelsIt) {
    StripDialog& dlg = Open();
    Click(IDC_SCAN);
    const int first = dlg.ScanTimerId();
    ASSERT_NE(first, 0);
    Click(IDC_SCAN); // within two seconds: the time-out starts again
    const int second = dlg.ScanTimerId();
    ASSERT_NE(second, 0);
    ASSERT_EQ(dlg.timerCalls.size(), 3u);
    EXPECT_EQ(dlg.timerCalls[0], std::make_pair(true, kScanTimeoutMs));
    EXPECT_EQ(dlg.timerCalls[1], std::make_pair(false, first));
    EXPECT_EQ(dlg.timerCalls[2], std::make_pair(true, kScanTimeoutMs));

    ASSERT_TRUE(WaitUntil([&] { return dlg.Images().size() == 2; }));
    // The first still cancels the pending time-out; the second finds none.
    ASSERT_EQ(dlg.timerCalls.size(), 4u);
    EXPECT_EQ(dlg.timerCalls[3], std::make_pair(false, second));
    EXPECT_EQ(dlg.ScanTimerId(), 0);
    EXPECT_EQ(dlg.StatusText(), QStringLiteral("2"));
}

TEST_F(ImageStripTest, AStillWithoutScanIsStoredShownAndSelected) {
    StripDialog& dlg = Open();
    EXPECT_EQ(dlg.View(), dlg.Blank());
    // Slide shows the film as it is: its orange base up to the picture's edge
    // tells the picture from the black bars.
    static_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_FILM_SLIDE))->click();
    dlg.TriggerStill(); // as when the scanner triggers itself
    ASSERT_TRUE(WaitUntil([&] { return dlg.Images().size() == 1; }));
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_TRUE(dlg.timerCalls.empty());
    EXPECT_EQ(dlg.StatusText(), QStringLiteral("1"));
    ExpectSlotColors(dlg.Slot(0), kSelected, kSelected);
    EXPECT_FALSE(ShowsPlaceholder(dlg.Slot(0)));
    EXPECT_TRUE(ShowsPlaceholder(dlg.Slot(1)));

    // The view: the 2592 x 1944 still letterboxed into the view's size.
    const QImage view = dlg.View().convertToFormat(QImage::Format_RGB32);
    const int vw = dlg.ViewSize().width(), vh = dlg.ViewSize().height();
    ASSERT_EQ(view.size(), QSize(vw, vh));
    int offX = 0, offY = 0;
    if (2592.0 / vw - 1944.0 / vh > 0)
        offY = (vh - (1944 * vw) / 2592) / 2;
    else
        offX = (vw - (2592 * vh) / 1944) / 2;
    if (offX > 0) {
        EXPECT_TRUE(ColumnIsBlack(view, offX - 1));
        EXPECT_FALSE(ColumnIsBlack(view, offX + 1));
        EXPECT_TRUE(ColumnIsBlack(view, vw - offX));
    } else {
        const QImage turned = view.transformed(QTransform().rotate(90));
        EXPECT_TRUE(ColumnIsBlack(turned, offY - 1));
        EXPECT_FALSE(ColumnIsBlack(turned, offY + 1));
    }
    EXPECT_GT(CountColor(view, 0xFF000000), 0);
    EXPECT_LT(CountColor(view, 0xFF000000), vw * vh / 2);
}

TEST_F(ImageStripTest, ClickingTheSelectedOrAnEmptySlotChangesNothing) {
    StripDialog& dlg = Open();
    ASSERT_TRUE(ScanMany(2));
    ASSERT_EQ(dlg.Selected(), 1);
    ASSERT_EQ(dlg.StatusText(), QStringLiteral("2"));
    for (int slot : {1, 2, 11}) {
        SCOPED_TRACE(slot);
        const qint64 view = dlg.findChild<QLabel*>(QStringLiteral("IDC_%1").arg(IDC_VIEW_PICTURE))
                                ->pixmap()
                                .cacheKey();
        Click(IDC_STRIP_FIRST + slot);
        EXPECT_EQ(dlg.Selected(), 1);
        EXPECT_EQ(dlg.StatusText(), QStringLiteral("2")); // a selection would clear it
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("IDC_%1").arg(IDC_VIEW_PICTURE))
                      ->pixmap()
                      .cacheKey(),
                  view);
        ExpectSlotColors(dlg.Slot(1), kSelected, kSelected);
        ExpectSlotColors(dlg.Slot(2), kHover, kStrip);
    }
    // A filled slot is selected by its click.
    Click(IDC_STRIP_FIRST);
    EXPECT_EQ(dlg.Selected(), 0);
    EXPECT_EQ(dlg.StatusText(), QString());
    ExpectSlotColors(dlg.Slot(0), kSelected, kSelected);
    ExpectSlotColors(dlg.Slot(1), kHover, kStrip);
}

struct DeleteCase {
    const char* what;
    int count;
    int deleted;
    int selectedAfter;
    std::vector<int> remaining; // arrival positions of the records left
};

TEST_F(ImageStripTest, DeleteClosesTheGapAndSelectsTheRecordInItsPlace) {
    const std::vector<DeleteCase> cases = {
        {"the only image", 1, 0, -1, {}},
        {"the third of five", 5, 2, 2, {0, 1, 3, 4}},
        {"the last of five", 5, 4, 3, {0, 1, 2, 3}},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.what);
        StripDialog& dlg = Open();
        ASSERT_TRUE(ScanMany(c.count));
        std::vector<const char*> arrival;
        for (const ImageRecord& record : dlg.Images())
            arrival.push_back(record.bytes.constData());
        Click(IDC_STRIP_FIRST + c.deleted);
        ASSERT_EQ(dlg.Selected(), c.deleted);

        Click(IDC_DELETE);
        ASSERT_EQ(dlg.Images().size(), c.remaining.size());
        for (std::size_t k = 0; k < c.remaining.size(); ++k)
            EXPECT_EQ(dlg.Images()[k].bytes.constData(),
                      arrival[static_cast<std::size_t>(c.remaining[k])]);
        EXPECT_EQ(dlg.Selected(), c.selectedAfter);
        const int n = static_cast<int>(c.remaining.size());
        for (int slot = 0; slot < kStripSlotCount; ++slot) {
            SCOPED_TRACE(slot);
            EXPECT_EQ(ShowsPlaceholder(dlg.Slot(slot)), slot >= n);
            if (slot == c.selectedAfter)
                ExpectSlotColors(dlg.Slot(slot), kSelected, kSelected);
            else
                ExpectSlotColors(dlg.Slot(slot), kHover, kStrip);
        }
        if (n == 0) {
            EXPECT_EQ(dlg.View().convertToFormat(QImage::Format_RGB32), dlg.Blank());
        } else {
            // The view shows the newly selected record, as its thumbnail does.
            const ImageRecord& shown = dlg.Images()[static_cast<std::size_t>(c.selectedAfter)];
            EXPECT_EQ(dlg.View().convertToFormat(QImage::Format_RGB32),
                      shown.viewImage.convertToFormat(QImage::Format_RGB32));
        }
        EXPECT_EQ(dlg.StatusText(), QString());
        TearDown();
        SetUp();
    }
}

TEST_F(ImageStripTest, ImageCommandsWithNothingSelectedChangeNothing) {
    StripDialog& dlg = Open();
    for (int id : {IDC_MIRROR, IDC_ROTATE, IDC_DELETE})
        Click(id);
    EXPECT_TRUE(dlg.Images().empty());
    EXPECT_EQ(dlg.Selected(), -1);
    EXPECT_EQ(dlg.View().convertToFormat(QImage::Format_RGB32), dlg.Blank());
}

TEST_F(ImageStripTest, FourRotatesOrTwoMirrorsGiveBackThePicture) {
    StripDialog& dlg = Open();
    ASSERT_TRUE(ScanOne());
    const QImage view = dlg.View();
    const QImage thumbnail = dlg.Images()[0].thumbnail;
    for (const auto& [id, presses] : {std::pair{IDC_ROTATE, 4}, std::pair{IDC_MIRROR, 2}}) {
        SCOPED_TRACE(id);
        for (int i = 0; i < presses; ++i) {
            Click(id);
            if (i + 1 < presses) {
                EXPECT_NE(dlg.View(), view);
            }
        }
        EXPECT_EQ(dlg.View(), view);
        EXPECT_EQ(dlg.Images()[0].thumbnail, thumbnail);
        EXPECT_EQ(dlg.Images()[0].mirrored, 0);
        EXPECT_EQ(dlg.Images()[0].rotation, 0);
    }
}

TEST_F(ImageStripTest, RotateTurnsTheViewUprightAndMirrorThenTurnsItUpsideDown) {
    StripDialog& dlg = Open();
    ASSERT_TRUE(ScanOne());
    Click(IDC_ROTATE);
    const QImage turned = dlg.View().convertToFormat(QImage::Format_RGB32);
    const int vw = turned.width(), vh = turned.height();
    // Turned once: a 1944 x 2592 picture between two side bars.
    const int offX = (vw - (1944 * vh) / 2592) / 2;
    ASSERT_GT(offX, 0);
    EXPECT_TRUE(ColumnIsBlack(turned, offX - 1));
    EXPECT_TRUE(ColumnIsBlack(turned, vw - offX));
    EXPECT_FALSE(ColumnIsBlack(turned, vw / 2));

    Click(IDC_MIRROR);
    const QImage mirrored = dlg.View().convertToFormat(QImage::Format_RGB32);
    const QImage upsideDown = turned.mirrored(false, true);
    const QImage sideways = turned.mirrored(true, false);
    EXPECT_LT(MeanDifference(mirrored, upsideDown), 2.0);
    EXPECT_GT(MeanDifference(mirrored, sideways), 4 * MeanDifference(mirrored, upsideDown) + 1);
}

// The scanner goes after a still left its streaming thread but before the
// window stored it: the still is the user's picture and stays, but it is
// neither counted nor announced, and it cancels no time-out of the next
// scanner, which counts from 1.
class LateStillTest : public ImageStripTest {
protected:
    // One still stored, a second one queued for the UI thread, then the
    // scanner unplugged before the UI thread runs again.
    void QueueAStillThenUnplug() {
        StripDialog& dlg = Open();
        ASSERT_TRUE(ScanOne());
        ASSERT_EQ(dlg.ScanCounter(), 1);
        Click(IDC_SCAN);
        // The device counts the still once the window's handler has queued it.
        ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForStills(2, 10s));
        ASSERT_EQ(dlg.Images().size(), 1u);
        scanner->Unplug();
        ASSERT_EQ(dlg.ScanCounter(), 0);
    }
    void ExpectStoredUncounted() {
        StripDialog& dlg = *dialog;
        ASSERT_TRUE(WaitUntil([&] { return dlg.Images().size() == 2; }));
        EXPECT_EQ(dlg.ScanCounter(), 0);
        EXPECT_EQ(dlg.StatusText(), QString());
        EXPECT_EQ(dlg.Selected(), 1);
        EXPECT_FALSE(ShowsPlaceholder(dlg.Slot(1)));
    }
    void PlugAnother(bool withStillPin) {
        VirtualScannerConfig config;
        config.frameInterval = 0ms;
        config.hasStillPin = withStillPin;
        scanner = VirtualScanner::Plug(config);
    }
};

TEST_F(LateStillTest, StoredWithNoScannerOpen) {
    QueueAStillThenUnplug();
    ExpectStoredUncounted();
    EXPECT_EQ(dialog->ScanTimerId(), 0);

    PlugAnother(true);
    ASSERT_TRUE(ScanOne());
    EXPECT_EQ(dialog->ScanCounter(), 1);
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("1"));
    EXPECT_EQ(dialog->Images().size(), 3u);
}

TEST_F(LateStillTest, StoredWhileTheNextScannerWaitsForItsStill) {
    QueueAStillThenUnplug();
    // The next scanner has no still pin: its Scan can only time out.
    PlugAnother(false);
    Click(IDC_SCAN);
    ASSERT_NE(dialog->ScanTimerId(), 0);
    ExpectStoredUncounted();
    EXPECT_NE(dialog->ScanTimerId(), 0); // the next scanner's time-out is still pending
    // It reports the number its first still would have had.
    ASSERT_TRUE(WaitUntil([&] { return !dialog->StatusText().isEmpty(); }, 10s));
    EXPECT_EQ(dialog->StatusText(), QStringLiteral("1"));
    EXPECT_EQ(dialog->ScanCounter(), 0);
}

// Every still records the film size, resolution and film type in force when
// it arrived; choices made afterwards do not change it.
TEST_F(ImageStripTest, AStillRecordsTheFilmChoicesInForceWhenItArrived) {
    Open();
    struct Case {
        int filmTypeButton;
        int filmType; // 0 Slide, 1 Negative, 2 Black && White
        int resolutionButton;
        int resolution;
    };
    const Case cases[] = {{IDC_FILM_SLIDE, 0, IDC_RESOLUTION_HIGH, 1},
                          {IDC_FILM_BLACK_WHITE, 2, IDC_RESOLUTION_STANDARD, 0},
                          {IDC_FILM_NEGATIVE, 1, IDC_RESOLUTION_HIGH, 1}};
    for (const Case& c : cases) {
        Click(c.filmTypeButton);
        Click(c.resolutionButton);
        ASSERT_TRUE(ScanOne());
    }
    Click(IDC_FILM_SLIDE);
    ASSERT_EQ(dialog->Images().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dialog->Images()[i].filmType, cases[i].filmType);
        EXPECT_EQ(dialog->Images()[i].resolution, cases[i].resolution);
        EXPECT_EQ(dialog->Images()[i].filmSize, 0);
    }
}

// The scanner's button arrives as Qt::Key_WebCam wherever the focus is in the
// window: one still, stored and selected without Scan and without a time-out.
TEST_F(ImageStripTest, TheScannersButtonTakesOneStillWithoutTimeOut) {
    StripDialog& dlg = Open();
    for (QWidget* target : {static_cast<QWidget*>(&dlg), Item(IDC_SAVE_FOLDER)}) {
        const std::size_t before = dlg.Images().size();
        const int triggers = Triggers();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_WebCam, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_WebCam, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        ASSERT_TRUE(WaitUntil([&] { return dlg.Images().size() == before + 1; }));
        EXPECT_EQ(Triggers(), triggers + 1);
        EXPECT_EQ(dlg.Selected(), static_cast<int>(before));
    }
    EXPECT_TRUE(dlg.timerCalls.empty());
}

} // namespace
