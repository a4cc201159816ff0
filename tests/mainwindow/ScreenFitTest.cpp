#include "MainWindowTestSupport.h"

#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>

#include <map>
#include <set>

// The offscreen platform's screen is 800 × 600, smaller than the window. The
// window tests of this program expect the window at its template size, so
// they all get a 1920 × 1080 screen; the tests below set their own.
namespace {

const QRect kLargeScreen(0, 0, 1920, 1080);

class LargeScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override { CQuilletDlg::SetScreenAreaOverride(kLargeScreen); }
    void TearDown() override { CQuilletDlg::SetScreenAreaOverride(std::nullopt); }
};

[[maybe_unused]] ::testing::Environment* const kLargeScreenEnvironment =
    ::testing::AddGlobalTestEnvironment(new LargeScreenEnvironment);

class FitDialog : public TestDialog {
public:
    using TestDialog::TestDialog;
    static QMargins EstimatedFrameMargins() { return CQuilletDlg::EstimatedFrameMargins(); }
};

struct ScreenCase {
    const char* name;
    QRect area;
    bool shrinks;
};

void PrintTo(const ScreenCase& screen, std::ostream* os) {
    *os << screen.name;
}

const ScreenCase kScreens[] = {
    {"laptop 1366x768 with a 32-pixel panel on top", QRect(0, 32, 1366, 768 - 32), true},
    {"1280x720", QRect(0, 0, 1280, 720), true},
    {"1920x1080", QRect(0, 0, 1920, 1080), false},
};

// The template's own numbers, for what the layout must keep.
constexpr int kTemplateWidth = 751, kTemplateHeight = 464;
constexpr int kStripGroupX = 7, kStripGroupWidth = 731, kSlotsX = 12, kSlotsWidth = 12 * 60;

class ScreenFitTest : public WindowTestBase<FitDialog>,
                      public ::testing::WithParamInterface<ScreenCase> {
protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        CQuilletDlg::SetScreenAreaOverride(GetParam().area);
    }
    void TearDown() override {
        WindowTestBase::TearDown();
        CQuilletDlg::SetScreenAreaOverride(kLargeScreen);
    }

    FitDialog& Open() {
        dialog = std::make_unique<FitDialog>(nullptr, TestFolders());
        dialog->show();
        QApplication::processEvents();
        return *dialog;
    }
};

// The room a control leaves its text: a radio button's indicator and spacing,
// a group box's caption inset, a push button's border.
int TextRoom(const QWidget* widget) {
    const QStyle* style = widget->style();
    if (qobject_cast<const QRadioButton*>(widget))
        return widget->width() - style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) -
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    if (qobject_cast<const QGroupBox*>(widget))
        return widget->width() - 2 * 6;
    if (qobject_cast<const QAbstractButton*>(widget))
        return widget->width() - 2 * 2;
    return widget->width();
}

QString ShownText(const QWidget* widget) {
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return StaticDisplayText(button->text());
    if (auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    return QString();
}

// The shown controls whose text is wider than the room they give it.
std::set<int> TextsThatDoNotFit(const FitDialog& dlg) {
    std::set<int> tooWide;
    for (const DialogControlTemplate& row : MainDialogTemplate().controls) {
        const QWidget* widget = dlg.GetDlgItem(row.id);
        const QString text = ShownText(widget);
        if (!row.shown || text.isEmpty())
            continue;
        if (widget->fontMetrics().horizontalAdvance(text) > TextRoom(widget))
            tooWide.insert(row.id);
    }
    return tooWide;
}

} // namespace

TEST_P(ScreenFitTest, WholeWindowLiesInsideTheAvailableArea) {
    FitDialog& dlg = Open();
    const QRect area = GetParam().area;
    // With the frame the platform reports, and with the one the window
    // assumed before it was framed.
    EXPECT_TRUE(area.contains(dlg.frameGeometry()))
        << dlg.frameGeometry().x() << "," << dlg.frameGeometry().y() << " "
        << dlg.frameGeometry().width() << "x" << dlg.frameGeometry().height();
    const QMargins estimate = dlg.EstimatedFrameMargins();
    EXPECT_GE(estimate.top(), 20) << "a title bar";
    EXPECT_LE(dlg.width() + estimate.left() + estimate.right(), area.width());
    EXPECT_LE(dlg.height() + estimate.top() + estimate.bottom(), area.height());
    // It can shrink no further than it opened.
    EXPECT_EQ(dlg.minimumSize(), dlg.size());
    EXPECT_EQ(dlg.MinimumWindowSize(), dlg.size());
}

TEST_P(ScreenFitTest, ShrinksOnlyWhenTheScreenIsTooSmallAndKeepsTheProportions) {
    FitDialog& dlg = Open();
    const DialogTemplate& tmpl = MainDialogTemplate();
    const QSize natural = MapDialogRect(QRect(0, 0, kTemplateWidth, kTemplateHeight),
                                        DialogBaseUnitsForFont(DialogFont(8)))
                              .size();
    if (!GetParam().shrinks) {
        EXPECT_EQ(dlg.size(), natural);
        EXPECT_EQ(dlg.font().pointSizeF(), 8.0);
        for (const DialogControlTemplate& row : tmpl.controls) {
            if (row.id > IDC_STRIP_FIRST && row.id <= IDC_STRIP_LAST)
                continue; // moved beside the first slot
            EXPECT_EQ(dlg.GetDlgItem(row.id)->geometry(), TemplateRect(row.id)) << row.id;
        }
        return;
    }
    EXPECT_LT(dlg.width(), natural.width());
    EXPECT_LT(dlg.height(), natural.height());
    // One factor for both directions, within rounding.
    const double sx = double(dlg.width()) / natural.width();
    const double sy = double(dlg.height()) / natural.height();
    EXPECT_NEAR(sx, sy, 0.005);
    // The font shrinks with it, but stays readable.
    EXPECT_NEAR(dlg.font().pointSizeF(), 8.0 * sy, 0.1);
    EXPECT_GE(dlg.font().pointSizeF(), 7.0);
    // Every control keeps its place and size in proportion to the window.
    for (const DialogControlTemplate& row : tmpl.controls) {
        if (row.id >= IDC_STRIP_FIRST && row.id <= IDC_STRIP_LAST)
            continue;
        const QRect r = dlg.GetDlgItem(row.id)->geometry();
        SCOPED_TRACE(row.id);
        EXPECT_NEAR(r.x(), double(row.x) * dlg.width() / kTemplateWidth, 2.0);
        EXPECT_NEAR(r.y(), double(row.y) * dlg.height() / kTemplateHeight, 2.0);
        EXPECT_NEAR(r.width(), double(row.width) * dlg.width() / kTemplateWidth, 2.0);
        EXPECT_NEAR(r.height(), double(row.height) * dlg.height() / kTemplateHeight, 2.0);
    }
}

TEST_P(ScreenFitTest, SlotsTouchAndFillTheStripAndTheViewFollows) {
    FitDialog& dlg = Open();
    const QRect first = dlg.GetDlgItem(IDC_STRIP_FIRST)->geometry();
    for (int k = 1; k < kStripSlotCount; ++k)
        EXPECT_EQ(dlg.GetDlgItem(IDC_STRIP_FIRST + k)->geometry(),
                  first.translated(k * first.width(), 0))
            << "slot " << k;
    const QRect group = dlg.GetDlgItem(IDC_STRIP_GROUP)->geometry();
    const QRect span(first.topLeft(), QSize(first.width() * kStripSlotCount, first.height()));
    EXPECT_TRUE(group.contains(span));
    // The slots span the strip as in the template: 720 of its 731 units,
    // starting 5 units in.
    EXPECT_NEAR(double(span.width()) / group.width(), double(kSlotsWidth) / kStripGroupWidth,
                0.01);
    EXPECT_NEAR(span.x() - group.x(),
                double(kSlotsX - kStripGroupX) * group.width() / kStripGroupWidth, 3.0);
    // The empty-slot picture (88 × 62) still fits a slot.
    EXPECT_GE(first.width(), 88);
    EXPECT_GE(first.height(), 62);

    // Renderings are made for the view's size as it opened.
    const QWidget* view = dlg.GetDlgItem(IDC_VIEW_PICTURE);
    EXPECT_EQ(dlg.ViewRect().size(), view->size());
    EXPECT_EQ(dlg.BlankViewPicture().size(), view->size());
}

TEST_P(ScreenFitTest, TextsFitTheirControlsInEnglishAndGerman) {
    // No text may stop fitting because the window shrank; the ones that do
    // not fit even on a large screen are listed, not hidden.
    const std::map<std::uint16_t, std::set<int>> knownTooWide = {
        {0x0409, {}},
        // "Standardeinstellungen" is wider than the Default radio button
        // even at the template's own size.
        {0x0407, {IDC_PROPERTIES_DEFAULT}},
    };
    for (const auto& [language, exceptions] : knownTooWide) {
        SCOPED_TRACE(language);
        CurrentUILanguage = language;
        FitDialog& dlg = Open();
        EXPECT_EQ(TextsThatDoNotFit(dlg), exceptions);
        dialog.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFitTest, ::testing::ValuesIn(kScreens),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                             return std::to_string(info.index);
                         });

TEST(DialogUnitsFit, ScalesBothUnitsByOneFactorWithinTheMinimum) {
    const DialogBaseUnits natural{7, 13};
    const QSize dlu(751, 464); // 1314 × 754 pixels at these units
    struct Case {
        QSize room;
        double minScale;
        bool fitsAfter;
    } cases[] = {
        {{1314, 754}, 0.875, true},  // exactly: unchanged
        {{1356, 699}, 0.875, true},  // too low: by height
        {{1200, 754}, 0.875, true},  // too narrow: by width
        {{600, 400}, 0.875, false},  // far too small: stops at the minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room.width());
        const DialogBaseUnits units = FitDialogBaseUnits(natural, dlu, c.room, c.minScale);
        const QSize size(DialogUnitsToPixelsX(dlu.width(), units),
                         DialogUnitsToPixelsY(dlu.height(), units));
        EXPECT_EQ(units.x, natural.x);
        EXPECT_EQ(units.y, natural.y);
        EXPECT_GE(units.scale, c.minScale);
        EXPECT_LE(units.scale, 1.0);
        if (c.fitsAfter) {
            EXPECT_LE(size.width(), c.room.width());
            EXPECT_LE(size.height(), c.room.height());
            // The largest that fits: one pixel from the limiting side.
            EXPECT_TRUE(size.width() >= c.room.width() - 2 || size.height() >= c.room.height() - 2);
        } else {
            EXPECT_EQ(units.scale, c.minScale);
        }
    }
    EXPECT_EQ(FitDialogBaseUnits(natural, dlu, {1314, 754}, 0.875).scale, 1.0);
    // A rectangle that touches another keeps touching when scaled.
    const DialogBaseUnits scaled{7, 13, 0.93};
    const QRect left = MapDialogRect(QRect(12, 408, 60, 42), scaled);
    const QRect right = MapDialogRect(QRect(72, 408, 60, 42), scaled);
    EXPECT_EQ(left.x() + left.width(), right.x());
}

class TooSmallScreenTest : public WindowTestBase<FitDialog> {
protected:
    void TearDown() override {
        WindowTestBase::TearDown();
        CQuilletDlg::SetScreenAreaOverride(kLargeScreen);
    }
};

TEST_F(TooSmallScreenTest, StopsAtTheReadableMinimumWithTheTitleBarOnScreen) {
    // 1024 × 600 less a panel: the window cannot fit at a readable size.
    const QRect area(0, 24, 1024, 600 - 24);
    CQuilletDlg::SetScreenAreaOverride(area);
    dialog = std::make_unique<FitDialog>(nullptr, TestFolders());
    dialog->show();
    QApplication::processEvents();
    EXPECT_NEAR(dialog->font().pointSizeF(), 7.0, 0.1);
    EXPECT_GT(dialog->height() + FitDialog::EstimatedFrameMargins().top(), area.height());
    // Its top-left corner, where the title bar starts, is on the screen.
    EXPECT_EQ(dialog->frameGeometry().topLeft(), area.topLeft());
    EXPECT_EQ(dialog->minimumSize(), dialog->size());
}
