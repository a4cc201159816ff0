/*
 * Opens the main dialog through the MainWindowTest fixture and checks it against the dialog
 * template and the resource texts. The checks cover the texts in English and French, including the
 * locale-driven fallback for the block that French lacks, and each control's class, parent and
 * geometry. They also cover visibility and enabling with and without a scanner, the radio groups'
 * exchange through UpdateData, tab order, hit testing, the strip slots and the no-device
 * indicators. A scanner is brought in and taken out by calling Arrive and Remove with the same
 * path that was stored in scannerPath.
 */
#include "MainWindowTestSupport.h"
#include "platform/ScopedEnvironment.h"

#include "controls/CRoundSkinButton.h"
#include "controls/CSkinButton.h"
#include "controls/CSkinLabel.h"
#include "controls/CSkinSlider.h"
#include "resources/Icons.h"
#include "resources/ResourceIds.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <map>
#include <set>

namespace {

constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kFrench = 0x040C;

// Controls that must stay invisible in every state exercised by
// HiddenControlsNeverShowWhateverHappens.
const std::set<int> kHiddenControls = {IDC_STATUS, IDC_LANGUAGE, IDC_LANGUAGE_CAPTION,
                                       IDC_HIDDEN_DEFAULT};
// The six controls that EnableControlsForDevice leaves untouched; with no scanner they are the
// only ones still enabled.
const std::set<int> kAlwaysLeftAlone = {
    IDC_LANGUAGE,         IDC_SAVE_FOLDER,         IDC_BROWSE_FOLDER,
    IDC_LANGUAGE_CAPTION, IDC_SAVE_FOLDER_CAPTION, IDC_BROWSE};

// One row for each control that has a text; the english column is used for kEnglish and the french
// column for kFrench.
struct ExpectedText {
    int id;
    const char* english;
    // With the user's default language English: the French tables lack the
    // block of id 160, which then comes from the user's default.
    const char* french;
};

// Controls with a text of their own; the rest have none.
const ExpectedText kTexts[] = {
    {IDC_SCAN, "Scan", "Prendre une image"},
    {IDC_ADJUST_GROUP, "Adjust", "Régler"},
    {IDC_CAPTION_SATURATION, "Saturation", "Saturation"},
    {IDC_CAPTION_BRIGHTNESS, "Brightness", "Luminosité"},
    {IDC_CAPTION_CONTRAST, "Contrast", "Contraste"},
    {IDC_CAPTION_RED, "Red", "Rouge"},
    {IDC_CAPTION_GREEN, "Green", "Vert"},
    {IDC_CAPTION_BLUE, "Blue", "Bleu"},
    {IDC_VALUE_SATURATION, "0", "0"},
    {IDC_VALUE_BLUE, "0", "0"},
    {IDC_PROPERTIES_DEFAULT, "Default", "Français"},
    {IDC_PROPERTIES_CUSTOM, "Custom", "Autodéfinition"},
    {IDC_HIDDEN_DEFAULT, "Default", "Default"},
    {IDC_SAVE_FOLDER_CAPTION, "Save Film in", "Enregistrer sous"},
    {IDC_BROWSE_FOLDER, "...", "..."},
    {IDC_FILM_TYPE_GROUP, "Film Type", "Type d'image"},
    {IDC_FILM_SLIDE, "Slide", "Glissoire"},
    {IDC_FILM_NEGATIVE, "Negative", "Négatif"},
    {IDC_FILM_BLACK_WHITE, "Black && White", "Noir Blanc"},
    {IDC_RESOLUTION_GROUP, "Resolution", "Résolution de l'image"},
    {IDC_RESOLUTION_STANDARD, "Standard", "Standard"},
    {IDC_RESOLUTION_HIGH, "High", "High"},
    {IDC_FILM_SIZE_GROUP, "Film size", "Taille de l'image"},
    {IDC_FILM_SIZE_135, "135", "135"},
    {IDC_FILM_SIZE_126, "126", "126"},
    {IDC_STATUS, "", ""},
    {IDC_LANGUAGE_CAPTION, "UI Language", "Langage"},
    {IDC_NO_DEVICE_LABEL, "Please connect to scanner", "Veuillez brancher un scanner de film"},
    {IDC_FORMAT_JPG, "JPG", "JPG"},
    {IDC_FORMAT_TIFF, "TIFF", "TIFF"},
    {IDC_BROWSE, "Browse", "Navigation"},
    {IDC_SAVE, "Save", "Save"},
    {IDC_DELETE, "Delete", "Delete"},
    {IDC_ROTATE, "Rotate", "Rotate"},
    {IDC_MIRROR, "Mirror", "Mirror"},
    {IDC_STRIP_GROUP, "Final images to save", "Final images to save"},
};

// The class behind every control of the template: the skinned class that
// wraps it, else the plain widget for its kind.
const std::map<int, const char*> kControlClasses = {
    {3000, "CRoundSkinButton"}, {1001, "CSkinLabel"},       {3027, "QGroupBox"},
    {3028, "QLabel"},           {3029, "QLabel"},           {3030, "QLabel"},
    {3031, "QLabel"},           {3032, "QLabel"},           {3033, "QLabel"},
    {3012, "QLabel"},           {3013, "QLabel"},           {3014, "QLabel"},
    {3015, "QLabel"},           {3016, "QLabel"},           {3017, "QLabel"},
    {1002, "CSkinSlider"},      {1003, "CSkinSlider"},      {1004, "CSkinSlider"},
    {1005, "CSkinSlider"},      {1006, "CSkinSlider"},      {1007, "CSkinSlider"},
    {3022, "QRadioButton"},     {3023, "QRadioButton"},     {3021, "QPushButton"},
    {3034, "QGroupBox"},        {1011, "QLabel"},           {1008, "QLineEdit"},
    {1009, "QPushButton"},      {3024, "QGroupBox"},        {3003, "QRadioButton"},
    {3004, "QRadioButton"},     {3005, "QRadioButton"},     {3025, "QGroupBox"},
    {3001, "QRadioButton"},     {3002, "QRadioButton"},     {3026, "QGroupBox"},
    {3006, "QRadioButton"},     {3007, "QRadioButton"},     {1012, "CSkinLabel"},
    {1000, "QComboBox"},        {1010, "QLabel"},           {1013, "QLabel"},
    {1014, "CSkinLabel"},       {3035, "QRadioButton"},     {3036, "QRadioButton"},
    {3008, "CRoundSkinButton"}, {1016, "QLabel"},           {3009, "CRoundSkinButton"},
    {3010, "CRoundSkinButton"}, {3011, "CRoundSkinButton"}, {3018, "CRoundSkinButton"},
    {1015, "QGroupBox"},        {5000, "CSkinButton"},      {5001, "CSkinButton"},
    {5002, "CSkinButton"},      {5003, "CSkinButton"},      {5004, "CSkinButton"},
    {5005, "CSkinButton"},      {5006, "CSkinButton"},      {5007, "CSkinButton"},
    {5008, "CSkinButton"},      {5009, "CSkinButton"},      {5010, "CSkinButton"},
    {5011, "CSkinButton"},
};

// Every kind except group boxes, static text and bitmaps takes focus; TabOrderFollowsTheTemplate
// builds its expected chain from this rule.
bool IsTabStop(DialogControlKind kind) {
    return kind != DialogControlKind::GroupBox && kind != DialogControlKind::Text &&
           kind != DialogControlKind::Bitmap;
}

} // namespace

// Runs once for kEnglish and once for kFrench, as instantiated below.
class LanguageTest : public MainWindowTest, public ::testing::WithParamInterface<LANGID> {};

TEST_P(LanguageTest, TitleAndEveryControlTextInTheUILanguage) {
    // An English locale makes the missing French block fall back to English, which is what the
    // french column of kTexts expects.
    ScopedEnvironment environment;
    environment.SetLocale("en_US.UTF-8");
    // Set before Open so that the texts are applied while the dialog is built.
    CurrentUILanguage = GetParam();
    TestDialog& dlg = Open();
    const bool french = GetParam() == kFrench;

    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Tessaly"));

    for (const ExpectedText& expected : kTexts) {
        SCOPED_TRACE(expected.id);
        // A missing control stops this run, because reading its text would be meaningless.
        ASSERT_NE(Item(expected.id), nullptr);
        EXPECT_EQ(dlg.GetDlgItemText(expected.id),
                  QString::fromUtf8(french ? expected.french : expected.english));
    }
    // The template's items of the language chooser, none selected.
    auto* chooser = qobject_cast<QComboBox*>(Item(IDC_LANGUAGE));
    ASSERT_NE(chooser, nullptr);
    const QStringList items = {"English", "Chinese", "Russian", "German",
                               "French",  "Italian", "Spanish", "Japanese"};
    // The chooser holds the same eight items in both UI languages.
    ASSERT_EQ(chooser->count(), items.size());
    for (int i = 0; i < chooser->count(); ++i)
        EXPECT_EQ(chooser->itemText(i), items[i]);
    EXPECT_EQ(chooser->currentIndex(), -1);
    // The save folder shows the same path, with a trailing slash, in both languages.
    EXPECT_EQ(dlg.GetDlgItemText(IDC_SAVE_FOLDER),
              QStringLiteral("/home/tester/Pictures/Marlune/"));
}

INSTANTIATE_TEST_SUITE_P(EnglishAndFrench, LanguageTest, ::testing::Values(kEnglish, kFrench));

// French has no block for id 160: the strip's caption comes from the user's
// default language when that has it, else from English.
TEST_F(MainWindowTest, FrenchStripCaptionFallsBackByTheUsersLanguage) {
    struct Case {
        const char* locale;
        const char* caption;
    };
    // German and Chinese provide the block, so their own caption appears; every other locale here
    // falls back to English.
    const Case cases[] = {
        {"de_DE.UTF-8", "Endgültige Bilder zum Speichern"},
        {"zh_CN.UTF-8", "要保存的图像"},
        {"en_GB.UTF-8", "Final images to save"},
        {"fr_FR.UTF-8", "Final images to save"},
        {"ja_JP.UTF-8", "Final images to save"},
    };
    CurrentUILanguage = kFrench;
    TestDialog& dlg = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Each case sets its own locale and reapplies the texts on the same open dialog, so the
        // dialog is not reopened.
        ScopedEnvironment environment;
        environment.SetLocale(c.locale);
        dlg.ApplyLocalizedTexts();
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STRIP_GROUP), QString::fromUtf8(c.caption));
        // The block exists in French, so these never fall back.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SCAN), QStringLiteral("Prendre une image"));
    }
}

TEST_F(MainWindowTest, EveryTemplateControlExistsOnceWithItsClassAndPlace) {
    TestDialog& dlg = Open();
    // The template rows drive the whole check; kControlClasses must agree with them in both
    // directions.
    const auto& rows = MainDialogTemplate().controls;
    std::set<int> seen;
    for (const DialogControlTemplate& row : rows) {
        SCOPED_TRACE(row.id);
        QWidget* widget = Item(row.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), &dlg);
        const auto expected = kControlClasses.find(row.id);
        // A template id absent from kControlClasses fails here.
        ASSERT_NE(expected, kControlClasses.end()) << "a control the window should not have";
        // inherits accepts subclasses, so a skinned wrapper derived from the listed class also
        // passes.
        EXPECT_TRUE(widget->inherits(expected->second)) << widget->metaObject()->className();
        EXPECT_EQ(widget->geometry(), TemplateRect(row.id));
        seen.insert(row.id);
    }
    // The set grows only for new ids, so this equality holds only if no id repeats in the
    // template.
    EXPECT_EQ(seen.size(), rows.size());
    // With the template free of duplicates, this equality shows that every id in kControlClasses
    // has a row.
    EXPECT_EQ(seen.size(), kControlClasses.size()) << "a control of the window is missing";
    // The window measures 751 by 464 dialog units, mapped to pixels through the base units of an
    // 8-point dialog font.
    EXPECT_EQ(dlg.size(),
              MapDialogRect(QRect(0, 0, 751, 464), DialogBaseUnitsForFont(DialogFont(8))).size());
}

TEST_F(MainWindowTest, HiddenControlsNeverShowWhateverHappens) {
    TestDialog& dlg = Open();
    const QString path = QStringLiteral("v4l2:vid_8888&pid_0001:/devices/video0");
    dlg.scannerPath = path;

    // Checks every hidden id from the template in the current state; the label names that state in
    // failure messages.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const DialogControlTemplate& row : MainDialogTemplate().controls) {
            if (kHiddenControls.count(row.id) != 0) {
                EXPECT_FALSE(Item(row.id)->isVisible()) << row.id;
            }
        }
    };
    check("at open");
    Arrive(path);
    ASSERT_TRUE(dlg.DeviceOpen());
    check("scanner open");
    // Processing events lets the resize and any relayout run before visibility is checked.
    dlg.resize(dlg.width() + 120, dlg.height() + 40);
    QApplication::processEvents();
    check("resized");
    // Reapplying the texts and the enabling must not make any hidden control visible.
    dlg.ApplyLocalizedTexts();
    dlg.EnableControlsForDevice();
    check("texts and enabling again");
    Remove(path);
    ASSERT_FALSE(dlg.DeviceOpen());
    check("scanner removed");
}

TEST_F(MainWindowTest, ShownControlsAreVisibleWithTheNoDeviceIndicators) {
    Open();
    for (const DialogControlTemplate& row : MainDialogTemplate().controls) {
        // Only rows marked as shown are checked; with no scanner, these include the no-device
        // picture and label.
        if (row.shown) {
            EXPECT_TRUE(Item(row.id)->isVisible()) << row.id;
        }
    }
}

TEST_F(MainWindowTest, WithoutScannerOnlyTheSixFolderAndLanguageControlsStayEnabled) {
    TestDialog& dlg = Open();
    // A window the renderer would place inside the live-picture area.
    auto* livePicture = new QWidget(Item(IDC_LIVE_PICTURE));

    const QString path = QStringLiteral("v4l2:vid_8888&pid_0001:/devices/video0");
    dlg.EnableControlsForDevice();
    for (const DialogControlTemplate& row : MainDialogTemplate().controls) {
        const bool leftAlone = kAlwaysLeftAlone.count(row.id) != 0;
        // With no scanner, a control is enabled exactly when it is one of the six left alone.
        EXPECT_EQ(Item(row.id)->isEnabled(), leftAlone) << row.id;
    }
    EXPECT_TRUE(livePicture->testAttribute(Qt::WA_ForceDisabled));

    dlg.scannerPath = path;
    Arrive(path);
    ASSERT_TRUE(dlg.DeviceOpen());
    // This scanner offers no property interfaces: the rows it never described
    // keep their controls disabled (brightness, contrast, the film type's
    // Slide and Negative); the Negative preset enables the colour rows.
    const std::set<int> undescribed = {IDC_CAPTION_BRIGHTNESS, IDC_SLIDER_BRIGHTNESS,
                                       IDC_VALUE_BRIGHTNESS,   IDC_CAPTION_CONTRAST,
                                       IDC_SLIDER_CONTRAST,    IDC_VALUE_CONTRAST,
                                       IDC_FILM_SLIDE,         IDC_FILM_NEGATIVE};
    // Once the scanner is open, every control is enabled except the undescribed rows.
    for (const DialogControlTemplate& row : MainDialogTemplate().controls)
        EXPECT_EQ(Item(row.id)->isEnabled(), undescribed.count(row.id) == 0) << row.id;
    // The live-picture child is enabled again once a scanner is open.
    EXPECT_TRUE(livePicture->isEnabled());
    EXPECT_FALSE(Item(IDC_NO_DEVICE_PICTURE)->isVisible());
    EXPECT_FALSE(Item(IDC_NO_DEVICE_LABEL)->isVisible());

    // The six are left as they are, not forced on: a disabled one stays so.
    Item(IDC_BROWSE)->setEnabled(false);
    // Removing the scanner must not re-enable Browse, which shows that the six are left as they
    // are.
    Remove(path);
    EXPECT_FALSE(Item(IDC_BROWSE)->isEnabled());
    // Removal brings back both no-device indicators.
    EXPECT_TRUE(Item(IDC_NO_DEVICE_PICTURE)->isVisible());
    EXPECT_TRUE(Item(IDC_NO_DEVICE_LABEL)->isVisible());
}

TEST_F(MainWindowTest, RadioGroupsAreSeparateAndExchangeTheirIndexes) {
    // Passing a path to Open makes the scanner present at start, so the device is already open.
    TestDialog& dlg = Open(QStringLiteral("v4l2:vid_8888&pid_0001:x"));
    ASSERT_TRUE(dlg.DeviceOpen());
    auto radio = [&](int id) { return qobject_cast<QRadioButton*>(Item(id)); };

    // The first transfer selects the members' initial indexes.
    EXPECT_TRUE(radio(IDC_FILM_SLIDE)->isChecked());
    EXPECT_TRUE(radio(IDC_RESOLUTION_STANDARD)->isChecked());
    EXPECT_TRUE(radio(IDC_FILM_SIZE_135)->isChecked());
    EXPECT_TRUE(radio(IDC_FORMAT_JPG)->isChecked());
    // The Negative preset of opening selects Default.
    EXPECT_TRUE(radio(IDC_PROPERTIES_DEFAULT)->isChecked());
    EXPECT_FALSE(radio(IDC_PROPERTIES_CUSTOM)->isChecked());

    // Clicking in the film type group must not change any other group.
    radio(IDC_FILM_BLACK_WHITE)->click();
    EXPECT_FALSE(radio(IDC_FILM_SLIDE)->isChecked());
    EXPECT_TRUE(radio(IDC_RESOLUTION_STANDARD)->isChecked());
    EXPECT_TRUE(radio(IDC_FILM_SIZE_135)->isChecked());
    EXPECT_TRUE(radio(IDC_FORMAT_JPG)->isChecked());
    // Reading the widgets into the members turns the third film button, Black & White, into index
    // 2.
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.FilmTypeIndex(), 2);

    // An index of -1 written to the widgets must leave every button of the group unchecked.
    dlg.SetFilmTypeIndex(-1);
    dlg.UpdateData(false);
    for (int id : {IDC_FILM_SLIDE, IDC_FILM_NEGATIVE, IDC_FILM_BLACK_WHITE})
        EXPECT_FALSE(radio(id)->isChecked()) << id;
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.FilmTypeIndex(), -1);

    // Clearing keeps the group exclusive. (This scanner has no film-type
    // property, which leaves Slide and Negative disabled; the exchange itself
    // does not care.)
    radio(IDC_FILM_SLIDE)->setEnabled(true);
    radio(IDC_FILM_NEGATIVE)->setEnabled(true);
    radio(IDC_FILM_SLIDE)->click();
    radio(IDC_FILM_NEGATIVE)->setEnabled(true);
    radio(IDC_FILM_NEGATIVE)->click();
    // Clicking Negative after Slide unchecks Slide, so the group is still exclusive after being
    // cleared; the index read back is 1.
    EXPECT_FALSE(radio(IDC_FILM_SLIDE)->isChecked());
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.FilmTypeIndex(), 1);
}

TEST_F(MainWindowTest, TabOrderFollowsTheTemplate) {
    TestDialog& dlg = Open();
    std::vector<int> expected;
    for (const DialogControlTemplate& row : MainDialogTemplate().controls)
        if (IsTabStop(row.kind))
            expected.push_back(row.id);

    // The focus chain runs from the dialog through its children and back.
    std::vector<int> chain;
    // The focus chain is circular, so the walk stops when it returns to the dialog.
    for (QWidget* widget = dlg.nextInFocusChain(); widget != &dlg;
         widget = widget->nextInFocusChain()) {
        const QVariant id = widget->property("controlId");
        // Only widgets tagged with a control id that can take focus count, so untagged inner
        // widgets and non-focus controls are skipped.
        if (id.isValid() && widget->focusPolicy() != Qt::NoFocus)
            chain.push_back(id.toInt());
    }
    EXPECT_EQ(chain, expected);
}

TEST_F(MainWindowTest, ControlsInsideGroupBoxesAndTheLivePictureAreaGetTheClicks) {
    TestDialog& dlg = Open();
    for (int id : {IDC_FILM_SLIDE, IDC_FILM_BLACK_WHITE, IDC_RESOLUTION_HIGH, IDC_FILM_SIZE_126,
                   IDC_PROPERTIES_CUSTOM, IDC_SLIDER_SATURATION, IDC_CAPTION_BLUE, IDC_SAVE_FOLDER,
                   IDC_BROWSE_FOLDER, IDC_STRIP_FIRST, IDC_STRIP_LAST, IDC_NO_DEVICE_LABEL,
                   IDC_NO_DEVICE_PICTURE}) {
        QWidget* widget = Item(id);
        // childAt returns the topmost child at a point, so each control must sit above any group
        // box or area that overlaps it, since all of them are direct children of the dialog.
        EXPECT_EQ(dlg.childAt(widget->geometry().center()), widget) << id;
    }
}

TEST_F(MainWindowTest, StripSlotsStandSideBySideWithThePlaceholderAndTheViewIsBlank) {
    TestDialog& dlg = Open();
    const QRect first = TemplateRect(IDC_STRIP_FIRST);
    for (int k = 0; k < kStripSlotCount; ++k) {
        // Slot ids are consecutive; slot k sits k slot widths to the right of the first, with no
        // gap.
        QWidget* slot = Item(IDC_STRIP_FIRST + k);
        EXPECT_EQ(slot->geometry(), first.translated(k * first.width(), 0)) << k;
    }
    // Each slot shows the placeholder on the strip's face colour.
    dlg.scannerPath = QStringLiteral("v4l2:vid_8888&pid_0001:x");
    Arrive(*dlg.scannerPath);
    for (int id : {IDC_STRIP_FIRST, IDC_STRIP_LAST}) {
        const QImage shot = Item(id)->grab().toImage();
        // At least half of the placeholder's area, less a one-pixel border, has the fill colour;
        // for a 40 by 30 placeholder that is 38 × 28 / 2 = 532 pixels.
        EXPECT_GE(CountPixels(shot, kSlotPlaceholderFill),
                  (kSlotPlaceholderSize.width() - 2) * (kSlotPlaceholderSize.height() - 2) / 2)
            << id;
        // Some pixels of the strip's face colour show around the placeholder.
        EXPECT_GT(CountPixels(shot, qRgb(93, 93, 93)), 0) << id;
    }

    QLabel* view = qobject_cast<QLabel*>(Item(IDC_VIEW_PICTURE));
    const QImage& blank = dlg.BlankViewPicture();
    EXPECT_EQ(blank.size(), view->size());
    // Every pixel of the blank view picture has the blank colour.
    EXPECT_EQ(CountPixels(blank, kBlankViewColor), blank.width() * blank.height());
    EXPECT_EQ(dlg.ViewRect().size(), view->size());
    // The view label shows the blank picture, compared after conversion to the same format.
    EXPECT_EQ(view->pixmap().toImage().convertToFormat(QImage::Format_RGB32), blank);
}

TEST_F(MainWindowTest, NoDeviceStateShowsThePictureAndTheRedNotice) {
    TestDialog& dlg = Open();
    auto* notice = qobject_cast<QLabel*>(Item(IDC_NO_DEVICE_LABEL));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->font().pointSize(), kNoDevicePointSize);
    const QImage shot = notice->grab().toImage();
    // The text's bounds are found from the pixels of the notice colour in the grabbed label.
    const QRect text = PixelBounds(shot, kNoDeviceTextColor);
    ASSERT_FALSE(text.isEmpty());
    // Centred in the label.
    EXPECT_NEAR(text.center().x(), shot.width() / 2, 3);

    auto* picture = qobject_cast<QLabel*>(Item(IDC_NO_DEVICE_PICTURE));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), kNoDeviceBitmapSize);
    EXPECT_EQ(picture->alignment(), Qt::AlignCenter);

    // The window icon must provide both a 128 and a 32 pixel size.
    EXPECT_TRUE(dlg.windowIcon().availableSizes().contains(QSize(128, 128)));
    EXPECT_TRUE(dlg.windowIcon().availableSizes().contains(QSize(32, 32)));
}

TEST_F(MainWindowTest, ScannerPresentAtStartIsOpenedBeforeAnyNotification) {
    TestDialog& dlg = Open(QStringLiteral("v4l2:vid_8888&pid_0001:/devices/video3"));
    // Opening searches for a device exactly once and with no wanted path, which shows the scanner
    // was found at start and not through a notification.
    EXPECT_EQ(dlg.findCalls, 1);
    EXPECT_TRUE(dlg.lastWantedPath.isEmpty());
    EXPECT_TRUE(dlg.DeviceOpen());
    EXPECT_EQ(dlg.DevicePath(), QStringLiteral("v4l2:vid_8888&pid_0001:/devices/video3"));
    EXPECT_TRUE(Item(IDC_SCAN)->isEnabled());
    EXPECT_FALSE(Item(IDC_NO_DEVICE_LABEL)->isVisible());
}

TEST(StaticText, AmpersandsFollowTheStaticControlRule) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Black && White", "Black & White"},
        {"&Save", "Save"},
        {"a&&&b", "a&b"},
        {"plain", "plain"},
        {"end&", "end"},
    };
    // In static text "&&" shows as one ampersand and a single "&" is dropped, even at the end;
    // "a&&&b" gives "a&" from the pair, then the lone "&" before b is dropped, which yields "a&b".
    for (const Case& c : cases)
        EXPECT_EQ(StaticDisplayText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown))
            << c.text;
}
