// The picture properties through the window, against the virtual scanner,
// which records every property call it receives.

#include "EventWait.h"
#include "ScannerWindowTest.h"

#include "mainwindow/CQuilletDlg.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/media/VideoRenderer.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Kind = VirtualPropertyCall::Kind;

// A property call reduced to what the tests compare.
struct Call {
    Kind kind;
    int iface;
    LONG property;
    LONG value;
    LONG flags;
    // The defaulted equality compares all five fields, so EXPECT_EQ on vectors of Call checks
    // kind, interface, property, value and flags of every call, in order.
    friend bool operator==(const Call&, const Call&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Call& c) {
        // The names are indexed by Kind's underlying value, so the printout is right only while
        // Kind lists GetRange, Get, Set in that order.
        const char* kinds[] = {"GetRange", "Get", "Set"};
        return os << kinds[static_cast<int>(c.kind)] << "(" << c.iface << ", " << c.property
                  << ", " << c.value << ", " << c.flags << ")";
    }
};

// Builds an expected write. Flags default to 0, as most rows carry; Roll writes pass 2, and a row
// with an automatic mode passes 1.
Call Set(int iface, LONG property, LONG value, LONG flags = 0) {
    return {Kind::Set, iface, property, value, flags};
}

// The rows' properties by name: proc amp 0, camera control 1.
constexpr int kAmp = 0, kCam = 1;
// The proc amp rows use their own property ids, plus Gamma, which has no slider but is sent by
// every film type.
constexpr LONG kBrightness = VideoProcAmp_Brightness, kContrast = VideoProcAmp_Contrast,
               kSaturation = VideoProcAmp_Saturation, kGamma = VideoProcAmp_Gamma;
// The colour rows are carried on camera-control properties: Red on Pan, Blue on Tilt, Green on
// Zoom. Roll stands in for the film type.
constexpr LONG kRed = CameraControl_Pan, kBlue = CameraControl_Tilt, kRoll = CameraControl_Roll,
               kGreen = CameraControl_Zoom;

// The six sliders with their caption and value label.
struct SliderControls {
    // The resource ids of one row; ExpectEnabled walks all three.
    int caption, slider, label;
};
constexpr SliderControls kSaturationControls{IDC_CAPTION_SATURATION, IDC_SLIDER_SATURATION,
                                             IDC_VALUE_SATURATION};
constexpr SliderControls kBrightnessControls{IDC_CAPTION_BRIGHTNESS, IDC_SLIDER_BRIGHTNESS,
                                             IDC_VALUE_BRIGHTNESS};
constexpr SliderControls kContrastControls{IDC_CAPTION_CONTRAST, IDC_SLIDER_CONTRAST,
                                           IDC_VALUE_CONTRAST};
constexpr SliderControls kRedControls{IDC_CAPTION_RED, IDC_SLIDER_RED, IDC_VALUE_RED};
constexpr SliderControls kGreenControls{IDC_CAPTION_GREEN, IDC_SLIDER_GREEN, IDC_VALUE_GREEN};
constexpr SliderControls kBlueControls{IDC_CAPTION_BLUE, IDC_SLIDER_BLUE, IDC_VALUE_BLUE};

// What the Negative preset sends when the device holds other values, in the
// window's order: Roll, the six rows (proc amp, then camera control, each
// by index), Gamma.
std::vector<Call> NegativePresetWrites(LONG rollFlags) {
    // Roll comes first with the caller's flags and Gamma comes last. The six rows' Negative values
    // are Brightness 2, Contrast 70, Saturation 63, Red 145, Blue 100 and Green 110.
    return {Set(kCam, kRoll, 1, rollFlags), Set(kAmp, kBrightness, 2), Set(kAmp, kContrast, 70),
            Set(kAmp, kSaturation, 63),     Set(kCam, kRed, 145),      Set(kCam, kBlue, 100),
            Set(kCam, kGreen, 110),         Set(kAmp, kGamma, 400)};
}

class PropertyDialog : public CQuilletDlg {
public:
    using CQuilletDlg::CQuilletDlg;
    // Read-only views of window state; the resolution and film-size indexes and the image count
    // let tests see the effect of a click without reading widgets.
    const CaptureGraph* Graph() const { return m_captureGraph.get(); }
    int ResolutionIndex() const { return m_resolutionIndex; }
    int FilmSizeIndex() const { return m_filmSizeIndex; }
    std::size_t ImageCount() const { return m_imageList.size(); }
};

class PropertiesTest : public ScannerWindowTest<PropertyDialog> {
protected:
    // A scanner that sends live frames only when asked; the window opens it.
    VirtualScannerConfig Config() const {
        VirtualScannerConfig config;
        // A zero interval means the scanner sends a frame only on probe->RequestFrame(), as the
        // film-size test does.
        config.frameInterval = 0ms;
        return config;
    }

    void Open(VirtualScannerConfig config) {
        // The shared pointer is kept so that a test can Unplug the scanner and plug a new one. The
        // probe is bound to this scanner and records its property calls.
        scanner = VirtualScanner::Plug(std::move(config));
        probe = std::make_unique<VirtualScannerProbe>(*scanner);
        // The dialog is built after the plug, so it opens this scanner when shown, and the probe
        // records the opening reads and preset writes.
        dialog = std::make_unique<PropertyDialog>();
        dialog->show();
        QCoreApplication::processEvents();
    }
    void Open() { Open(Config()); }

    // writesOnly chooses between the probe's writes and all its calls (range reads, reads and
    // writes). Each call is copied into Call so tests can compare whole sequences.
    std::vector<Call> Calls(bool writesOnly) const {
        std::vector<Call> calls;
        for (const VirtualPropertyCall& c :
             writesOnly ? probe->PropertyWrites() : probe->PropertyCalls())
            calls.push_back({c.kind, c.interfaceIndex, c.property, c.value, c.flags});
        return calls;
    }
    std::vector<Call> Writes() const { return Calls(true); }
    // The writes since the last call of this.
    std::vector<Call> TakeWrites() {
        // Clearing the probe also drops recorded reads, so a later Calls(false) sees only what
        // happened after this.
        std::vector<Call> writes = Writes();
        probe->ClearPropertyCalls();
        return writes;
    }

    QSlider* Slider(const SliderControls& c) const {
        return qobject_cast<QSlider*>(Item(c.slider));
    }
    QString Label(const SliderControls& c) const { return dialog->GetDlgItemText(c.label); }
    bool Checked(int id) const {
        return qobject_cast<QAbstractButton*>(Item(id))->isChecked();
    }
    void Click(int id) { qobject_cast<QAbstractButton*>(Item(id))->click(); }

    // Value, thumb position and label are each checked, because during a drag a QSlider's
    // sliderPosition can differ from its value.
    void ExpectSliderShows(const SliderControls& c, int value) {
        EXPECT_EQ(Slider(c)->value(), value) << c.slider;
        EXPECT_EQ(Slider(c)->sliderPosition(), value) << c.slider;
        EXPECT_EQ(Label(c), QString::number(value)) << c.label;
    }
    void ExpectEnabled(const SliderControls& c, bool enabled) {
        for (int id : {c.caption, c.slider, c.label})
            EXPECT_EQ(Item(id)->isEnabled(), enabled) << id;
    }
    // The film-type marks: Slide, Negative, Black && White.
    void ExpectFilmMarks(bool slide, bool negative, bool blackWhite) {
        EXPECT_EQ(Checked(IDC_FILM_SLIDE), slide);
        EXPECT_EQ(Checked(IDC_FILM_NEGATIVE), negative);
        EXPECT_EQ(Checked(IDC_FILM_BLACK_WHITE), blackWhite);
    }
    void ExpectDefaultSelected(bool selected) {
        EXPECT_EQ(Checked(IDC_PROPERTIES_DEFAULT), selected);
        EXPECT_EQ(Checked(IDC_PROPERTIES_CUSTOM), !selected);
    }

    // sendEvent delivers the press and release straight to the slider, synchronously and without
    // needing keyboard focus.
    void Key(QSlider* slider, Qt::Key key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(slider, &release);
    }
    // A drag of the thumb through `positions`, released at the last.
    void Drag(QSlider* slider, const std::vector<int>& positions) {
        // Holding the slider down makes each setSliderPosition count as a thumb move, as a real
        // drag does; setSliderDown(false) is the release.
        slider->setSliderDown(true);
        for (int position : positions)
            slider->setSliderPosition(position);
        slider->setSliderDown(false);
    }

    std::shared_ptr<VirtualScanner> scanner;
    std::unique_ptr<VirtualScannerProbe> probe;
};

TEST_F(PropertiesTest, OpeningReadsTheBoundRowsThenSendsTheNegativePreset) {
    Open();
    // Binding the filter asks whether the device knows Roll (the film-type
    // stand-in); then only the bound rows are read: proc amp 0, 1, 3 and camera control 0..3,
    // each range first, then value and flags (manual: 2).
    const std::pair<int, LONG> bound[] = {{kAmp, kBrightness}, {kAmp, kContrast},
                                          {kAmp, kSaturation}, {kCam, kRed},
                                          {kCam, kBlue},       {kCam, kRoll},
                                          {kCam, kGreen}};
    // The values the device reports, in the same order as bound: Brightness 0, Contrast 50,
    // Saturation 50, Red 128, Blue 128, Roll 1, Green 128.
    const LONG defaults[] = {0, 50, 50, 128, 128, 1, 128};
    // The first call is Roll's range read, before any row is read.
    std::vector<Call> expected = {{Kind::GetRange, kCam, kRoll, 0, 0}};
    for (std::size_t i = 0; i < std::size(bound); ++i) {
        expected.push_back({Kind::GetRange, bound[i].first, bound[i].second, 0, 0});
        expected.push_back({Kind::Get, bound[i].first, bound[i].second, defaults[i], 2});
    }
    // The preset is expected in full, Roll included, even though the device already reports Roll
    // 1.
    for (const Call& write : NegativePresetWrites(2))
        expected.push_back(write);
    // Comparing the whole call list also checks the order: Roll's range, then range and value for
    // each row, then the writes.
    EXPECT_EQ(Calls(false), expected);

    ExpectSliderShows(kSaturationControls, 63);
    ExpectSliderShows(kBrightnessControls, 2);
    ExpectSliderShows(kContrastControls, 70);
    ExpectSliderShows(kRedControls, 145);
    ExpectSliderShows(kGreenControls, 110);
    ExpectSliderShows(kBlueControls, 100);
    for (const auto& c : {kSaturationControls, kBrightnessControls, kContrastControls,
                          kRedControls, kGreenControls, kBlueControls})
        ExpectEnabled(c, true);
    // The slider ranges come from the device's ranges: Brightness runs from -64 to 64 and Red from
    // 0 to 255. The key test relies on Red's page step of 10 and line step of 1.
    EXPECT_EQ(Slider(kBrightnessControls)->minimum(), -64);
    EXPECT_EQ(Slider(kBrightnessControls)->maximum(), 64);
    EXPECT_EQ(Slider(kRedControls)->maximum(), 255);
    EXPECT_EQ(Slider(kRedControls)->pageStep(), 10);
    EXPECT_EQ(Slider(kRedControls)->singleStep(), 1);
    ExpectFilmMarks(false, true, false);
    ExpectDefaultSelected(true);
    // The probe holds what the device received, so the preset's Roll and Gamma are checked on the
    // device itself.
    EXPECT_EQ(probe->PropertyValue(kCam, kRoll), 1);
    EXPECT_EQ(probe->PropertyValue(kAmp, kGamma), 400);
}

// A property the device lacks, or whose range cannot be read.
struct UnavailableCase {
    const char* name;
    HRESULT failure; // S_OK: the property is absent
};

class UnavailableContrastTest : public PropertiesTest,
                                public testing::WithParamInterface<UnavailableCase> {};

TEST_P(UnavailableContrastTest, ItsControlsAreDisabledAndNothingIsSentToIt) {
    VirtualScannerConfig config = Config();
    // A failing HRESULT makes Contrast's range read fail, while S_OK removes Contrast from the
    // device. Both must leave the window in the same state.
    if (FAILED(GetParam().failure))
        config.procAmp[kContrast].failure = GetParam().failure;
    else
        config.procAmp.erase(kContrast);
    Open(config);
    ExpectEnabled(kContrastControls, false);
    ExpectEnabled(kBrightnessControls, true);

    // Every path that could write Contrast is exercised: a drag on another row, Default, and both
    // colour film types. Brightness goes 20, then Default, then Slide's 15, then Negative's 2.
    Drag(Slider(kBrightnessControls), {20});
    Click(IDC_PROPERTIES_DEFAULT);
    Click(IDC_FILM_SLIDE);
    Click(IDC_FILM_NEGATIVE);
    ExpectEnabled(kContrastControls, false);
    // No write may reach proc amp Contrast, whichever path sent it.
    for (const Call& write : Writes())
        EXPECT_NE(write.property == kContrast && write.iface == kAmp, true) << write;
    // Default did put Brightness back.
    EXPECT_EQ(probe->PropertyValue(kAmp, kBrightness), 2);
}

// The case names "Absent" and "RangeFails" are used directly as gtest parameter names.
INSTANTIATE_TEST_SUITE_P(Contrast, UnavailableContrastTest,
                         testing::Values(UnavailableCase{"Absent", S_OK},
                                         UnavailableCase{"RangeFails", E_FAIL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropertiesTest, BlackAndWhiteKeepsAnAbsentContrastDisabled) {
    // The preset enables Brightness and Contrast, but not a property the
    // device does not have.
    VirtualScannerConfig config = Config();
    config.procAmp.erase(kContrast);
    Open(config);
    // Discards the writes made while opening, so only the Black & White preset is compared.
    TakeWrites();
    Click(IDC_FILM_BLACK_WHITE);
    ExpectEnabled(kContrastControls, false);
    ExpectEnabled(kBrightnessControls, true);
    // This is the same preset as with Contrast present, minus the Contrast write; the order is the
    // rows, then Roll with flags 2, then Gamma.
    EXPECT_EQ(TakeWrites(),
              (std::vector<Call>{Set(kAmp, kBrightness, -25), Set(kAmp, kSaturation, 0),
                                 Set(kCam, kRed, 128), Set(kCam, kBlue, 128),
                                 Set(kCam, kGreen, 128), Set(kCam, kRoll, 1, 2),
                                 Set(kAmp, kGamma, 400)}));
}

// Scan, a slot's selection, Delete and Save enable the window's controls
// again; a greyed row stays greyed through all of them and its slider sends
// nothing, while the other rows stay live.
struct GreyedRowsCase {
    const char* name;
    bool withoutContrast;
    bool blackAndWhite;
    std::vector<SliderControls> greyed;
    std::vector<SliderControls> live;
    // PrintTo makes gtest print only the case name instead of dumping the struct's bytes and
    // vectors.
    friend void PrintTo(const GreyedRowsCase& c, std::ostream* os) { *os << c.name; }
};

class GreyedRowsTest : public PropertiesTest,
                       public testing::WithParamInterface<GreyedRowsCase> {
protected:
    void ExpectRowsAsChosen(const char* after) {
        // SCOPED_TRACE adds the step name to every failure inside this call, since the same checks
        // run after each action.
        SCOPED_TRACE(after);
        for (const SliderControls& c : GetParam().greyed)
            ExpectEnabled(c, false);
        for (const SliderControls& c : GetParam().live)
            ExpectEnabled(c, true);
        // Neither the keyboard nor an action from elsewhere (accessibility)
        // gets a value of a greyed row to the device.
        TakeWrites();
        for (const SliderControls& c : GetParam().greyed) {
            const QString label = Label(c);
            for (Qt::Key key : {Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Down})
                Key(Slider(c), key);
            Slider(c)->triggerAction(QAbstractSlider::SliderPageStepAdd);
            EXPECT_EQ(Label(c), label) << c.slider;
        }
        EXPECT_TRUE(TakeWrites().empty());
    }
    // Returns whether the image count grew before WaitUntil gave up; the scan completes
    // asynchronously.
    bool Scan() {
        const std::size_t before = dialog->ImageCount();
        Click(IDC_SCAN);
        return WaitUntil([&] { return dialog->ImageCount() > before; });
    }
};

TEST_P(GreyedRowsTest, StayGreyedThroughScanSelectionDeleteAndSave) {
    VirtualScannerConfig config = Config();
    if (GetParam().withoutContrast)
        config.procAmp.erase(kContrast);
    Open(config);
    if (GetParam().blackAndWhite)
        Click(IDC_FILM_BLACK_WHITE);
    ExpectRowsAsChosen("the film type");

    ASSERT_TRUE(Scan());
    ExpectRowsAsChosen("Scan");
    ASSERT_TRUE(Scan());
    Click(IDC_STRIP_FIRST);
    ExpectRowsAsChosen("selecting a slot");
    Click(IDC_DELETE);
    ASSERT_EQ(dialog->ImageCount(), 1u);
    ExpectRowsAsChosen("Delete");

    // The folder is removed when the test ends; Save writes into it and then empties the image
    // list.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qobject_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText(folder.path());
    Click(IDC_SAVE);
    ASSERT_EQ(dialog->ImageCount(), 0u);
    ExpectRowsAsChosen("Save");
}

// Black & White greys the four colour rows and keeps Brightness and Contrast live. A device
// without Contrast greys only Contrast.
INSTANTIATE_TEST_SUITE_P(
    Rows, GreyedRowsTest,
    testing::Values(
        GreyedRowsCase{"BlackAndWhite",
                       false,
                       true,
                       {kSaturationControls, kRedControls, kGreenControls, kBlueControls},
                       {kBrightnessControls, kContrastControls}},
        GreyedRowsCase{"DeviceWithoutContrast",
                       true,
                       false,
                       {kContrastControls},
                       {kSaturationControls, kBrightnessControls, kRedControls, kGreenControls,
                        kBlueControls}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropertiesTest, DraggingSendsTheThumbsPositionAtEveryStepAndNothingOnRelease) {
    Open();
    TakeWrites();
    // Each position is sent as it is reached: 10, 11, -25. The release sends nothing further, and
    // moving a slider leaves Default deselected.
    Drag(Slider(kBrightnessControls), {10, 11, -25});
    EXPECT_EQ(TakeWrites(), (std::vector<Call>{Set(kAmp, kBrightness, 10),
                                               Set(kAmp, kBrightness, 11),
                                               Set(kAmp, kBrightness, -25)}));
    EXPECT_EQ(Label(kBrightnessControls), QStringLiteral("-25"));
    EXPECT_EQ(Slider(kBrightnessControls)->value(), -25);
    EXPECT_EQ(probe->PropertyValue(kAmp, kBrightness), -25);
    ExpectDefaultSelected(false);
}

TEST_F(PropertiesTest, KeyStepsSendTheNewPositionHomeAndEndSendNothing) {
    Open();
    TakeWrites();
    QSlider* red = Slider(kRedControls);
    red->setFocus();
    struct Step {
        Qt::Key key;
        int expected; // the thumb's position after the key
    };
    // Red starts at 145: line steps of 1, page steps of 10.
    for (const Step& step : {Step{Qt::Key_Right, 146}, Step{Qt::Key_Left, 145},
                             Step{Qt::Key_PageUp, 155}, Step{Qt::Key_PageDown, 145}}) {
        Key(red, step.key);
        EXPECT_EQ(red->sliderPosition(), step.expected);
        EXPECT_EQ(TakeWrites(), std::vector<Call>{Set(kCam, kRed, step.expected)}) << step.key;
        EXPECT_EQ(Label(kRedControls), QString::number(step.expected));
    }

    Click(IDC_PROPERTIES_CUSTOM); // back on Default, to see that Home and End leave it
    // Home and End move the thumb to 0 and 255 but send nothing and keep the label at 145, so the
    // device still holds 145 and Default stays selected.
    for (const Step& step : {Step{Qt::Key_Home, 0}, Step{Qt::Key_End, 255}}) {
        Key(red, step.key);
        EXPECT_EQ(red->sliderPosition(), step.expected); // the thumb moves
        EXPECT_TRUE(TakeWrites().empty()) << step.key;
        EXPECT_EQ(Label(kRedControls), QStringLiteral("145"));
    }
    EXPECT_EQ(probe->PropertyValue(kCam, kRed), 145);
    ExpectDefaultSelected(true);
}

TEST_F(PropertiesTest, DefaultSendsOnlyRowsAwayFromTheirDefaultAndNeverRoll) {
    Open();
    TakeWrites();
    // Everything at its default with flags 0: nothing sent, Default selected.
    qobject_cast<QAbstractButton*>(Item(IDC_PROPERTIES_CUSTOM))->setChecked(true);
    Click(IDC_PROPERTIES_DEFAULT);
    EXPECT_TRUE(TakeWrites().empty());
    ExpectDefaultSelected(true);

    // Slide sends Roll 0; Default afterwards leaves it there.
    Click(IDC_FILM_SLIDE);
    Drag(Slider(kGreenControls), {200});
    Drag(Slider(kSaturationControls), {10});
    TakeWrites();
    // Only the two moved rows are sent, back to Slide's defaults: Saturation 45 and Green 128,
    // proc amp before camera control. Roll is not sent and stays at Slide's 0.
    Click(IDC_PROPERTIES_DEFAULT);
    EXPECT_EQ(TakeWrites(),
              (std::vector<Call>{Set(kAmp, kSaturation, 45), Set(kCam, kGreen, 128)}));
    ExpectSliderShows(kGreenControls, 128);
    ExpectSliderShows(kSaturationControls, 45);
    EXPECT_EQ(probe->PropertyValue(kCam, kRoll), 0);
    ExpectDefaultSelected(true);
}

TEST_F(PropertiesTest, ARowWithAutomaticModeGetsFlagsOneAndIsSentAtEveryDefault) {
    VirtualScannerConfig config = Config();
    // Reporting both Auto and Manual makes the window write Brightness with flags 1. That row is
    // then sent at every Default even when its value is unchanged, as the two rounds show.
    config.procAmp[kBrightness].capsFlags = VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual;
    Open(config);
    const std::vector<Call> opening = TakeWrites();
    ASSERT_GE(opening.size(), 2u);
    // Index 1 is Brightness, because Roll is always the first write of the Negative preset.
    EXPECT_EQ(opening[1], Set(kAmp, kBrightness, 2, 1));
    for (int round = 0; round < 2; ++round) {
        Click(IDC_PROPERTIES_DEFAULT);
        EXPECT_EQ(TakeWrites(), std::vector<Call>{Set(kAmp, kBrightness, 2, 1)}) << round;
    }
}

TEST_F(PropertiesTest, CustomShowsDefaultAgainAndChangesNoValue) {
    Open();
    Drag(Slider(kBrightnessControls), {-25});
    ExpectDefaultSelected(false);
    TakeWrites();
    // Clicking Custom only switches the radio back to Default: the -25 stays on the slider, the
    // label and the device.
    Click(IDC_PROPERTIES_CUSTOM);
    ExpectDefaultSelected(true);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(Slider(kBrightnessControls)->value(), -25);
    EXPECT_EQ(Label(kBrightnessControls), QStringLiteral("-25"));
    EXPECT_EQ(probe->PropertyValue(kAmp, kBrightness), -25);
}

TEST_F(PropertiesTest, BlackAndWhiteSendsRollOneMarksOnlyItselfAndGreysTheColourRows) {
    Open();
    TakeWrites();
    Click(IDC_FILM_BLACK_WHITE);
    // Black & White sends Brightness -25, Contrast 50, Saturation 0 and the three colours at 128.
    // Unlike Negative, Roll (1, flags 2) comes after the rows, and Gamma 400 comes last.
    EXPECT_EQ(TakeWrites(),
              (std::vector<Call>{Set(kAmp, kBrightness, -25), Set(kAmp, kContrast, 50),
                                 Set(kAmp, kSaturation, 0), Set(kCam, kRed, 128),
                                 Set(kCam, kBlue, 128), Set(kCam, kGreen, 128),
                                 Set(kCam, kRoll, 1, 2), Set(kAmp, kGamma, 400)}));
    ExpectFilmMarks(false, false, true);
    for (const auto& c : {kSaturationControls, kRedControls, kGreenControls, kBlueControls})
        ExpectEnabled(c, false);
    ExpectEnabled(kBrightnessControls, true);
    ExpectEnabled(kContrastControls, true);
    ExpectSliderShows(kBrightnessControls, -25);
    ExpectSliderShows(kContrastControls, 50);
    ExpectDefaultSelected(true);
}

// After Black && White, Slide or Negative enables the colour rows again and
// sends the rows whose new default differs.
struct AfterBlackWhiteCase {
    const char* name;
    int button;
    std::vector<Call> writes;
    bool slide, negative;
};

class AfterBlackWhiteTest : public PropertiesTest,
                            public testing::WithParamInterface<AfterBlackWhiteCase> {};

TEST_P(AfterBlackWhiteTest, ColourRowsComeBackWithTheirNewDefaults) {
    Open();
    Click(IDC_FILM_BLACK_WHITE);
    // Discards the Black & White writes so that only the second film type's writes are compared.
    TakeWrites();
    Click(GetParam().button);
    EXPECT_EQ(TakeWrites(), GetParam().writes);
    for (const auto& c : {kSaturationControls, kRedControls, kGreenControls, kBlueControls})
        ExpectEnabled(c, true);
    ExpectFilmMarks(GetParam().slide, GetParam().negative, false);
}

// From Black & White, Slide sends Roll 0 and only Brightness 15, Contrast 45, Saturation 45 and
// Gamma 300; the colours are not sent because they already sit at 128. Negative differs in every
// row, so its full preset is sent.
INSTANTIATE_TEST_SUITE_P(
    FilmTypes, AfterBlackWhiteTest,
    testing::Values(
        AfterBlackWhiteCase{"Slide",
                            IDC_FILM_SLIDE,
                            {Set(kCam, kRoll, 0, 2), Set(kAmp, kBrightness, 15),
                             Set(kAmp, kContrast, 45), Set(kAmp, kSaturation, 45),
                             Set(kAmp, kGamma, 300)},
                            true,
                            false},
        AfterBlackWhiteCase{"Negative", IDC_FILM_NEGATIVE, NegativePresetWrites(2), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PropertiesTest, TheSameFilmTypeTwiceSendsRollAndGammaOnly) {
    Open();
    struct Case {
        int button;
        LONG roll, gamma;
    };
    // On a second click the rows are already at their defaults, so only Roll (flags 2) and Gamma
    // go out: Slide 0 and 300, Negative and Black & White 1 and 400.
    for (const Case& c : {Case{IDC_FILM_SLIDE, 0, 300}, Case{IDC_FILM_NEGATIVE, 1, 400},
                          Case{IDC_FILM_BLACK_WHITE, 1, 400}}) {
        Click(c.button);
        TakeWrites();
        Click(c.button);
        EXPECT_EQ(TakeWrites(),
                  (std::vector<Call>{Set(kCam, kRoll, c.roll, 2), Set(kAmp, kGamma, c.gamma)}))
            << c.button;
    }
}

TEST_F(PropertiesTest, AFilmTypeSelectsDefaultAfterSlidersWereMoved) {
    Open();
    Drag(Slider(kContrastControls), {90});
    Drag(Slider(kBlueControls), {30});
    ExpectDefaultSelected(false);
    // A film type resets moved rows to its own defaults (Slide: Contrast 45, Blue 128), both on
    // the sliders and on the device, and selects Default.
    Click(IDC_FILM_SLIDE);
    ExpectDefaultSelected(true);
    ExpectSliderShows(kContrastControls, 45);
    ExpectSliderShows(kBlueControls, 128);
    EXPECT_EQ(probe->PropertyValue(kAmp, kContrast), 45);
    EXPECT_EQ(probe->PropertyValue(kCam, kBlue), 128);
}

TEST_F(PropertiesTest, FilmSizeRestartsTheLivePictureResolutionTouchesNothing) {
    Open();
    Drag(Slider(kRedControls), {200});
    const CaptureGraph* first = dialog->Graph();
    ASSERT_NE(first, nullptr);
    // The QPointer becomes null when the renderer widget is deleted, which is how the test sees
    // the old graph's window go.
    QPointer<VideoRendererWindow> renderer =
        Item(IDC_LIVE_PICTURE)->findChild<VideoRendererWindow*>();
    ASSERT_TRUE(renderer);
    probe->ClearPropertyCalls();

    Click(IDC_FILM_SIZE_126);
    EXPECT_EQ(dialog->FilmSizeIndex(), 1);
    EXPECT_TRUE(WaitUntil([&] { return !renderer; })); // the old graph's window went
    LONG w = 0, h = 0;
    ASSERT_TRUE(probe->CurrentCaptureSize(&w, &h));
    EXPECT_EQ(QSize(w, h), QSize(1600, 1600));
    ASSERT_TRUE(probe->CurrentStillSize(&w, &h));
    EXPECT_EQ(QSize(w, h), QSize(1600, 1600));
    // A frame has to be requested because the config's frame interval is 0; receiving one shows
    // that the new graph is running.
    ASSERT_TRUE(probe->RequestFrame());
    EXPECT_TRUE(probe->WaitForFrames(1, 5s));
    EXPECT_TRUE(probe->PropertyCalls().empty());
    // Red's 200 survives the restart on the device and on the slider, since nothing was read back
    // or re-sent.
    EXPECT_EQ(probe->PropertyValue(kCam, kRed), 200);
    ExpectSliderShows(kRedControls, 200);

    const CaptureGraph* second = dialog->Graph();
    // Changing the resolution keeps the same graph and the capture size and sends no property
    // call.
    Click(IDC_RESOLUTION_HIGH);
    EXPECT_EQ(dialog->ResolutionIndex(), 1);
    EXPECT_EQ(dialog->Graph(), second);
    EXPECT_TRUE(probe->PropertyCalls().empty());
    ASSERT_TRUE(probe->CurrentCaptureSize(&w, &h));
    EXPECT_EQ(QSize(w, h), QSize(1600, 1600));
}

TEST_F(PropertiesTest, ReplugStartsWithTheNegativePresetWhateverWasChosen) {
    Open();
    Click(IDC_FILM_BLACK_WHITE);
    Drag(Slider(kBrightnessControls), {40});
    const VirtualScannerConfig config = Config();
    // Black & White and a dragged Brightness are set up before the unplug; the unplug greys the
    // rows.
    scanner->Unplug();
    ExpectEnabled(kBrightnessControls, false);

    scanner = VirtualScanner::Plug(config);
    // A new probe is bound to the new scanner, so Writes() sees only what was sent after the
    // replug.
    probe = std::make_unique<VirtualScannerProbe>(*scanner);
    // The device came with its own defaults: every preset row is sent.
    EXPECT_EQ(Writes(), NegativePresetWrites(2));
    ExpectFilmMarks(false, true, false);
    for (const auto& c : {kSaturationControls, kRedControls, kGreenControls, kBlueControls})
        ExpectEnabled(c, true);
    ExpectSliderShows(kBrightnessControls, 2);
    ExpectSliderShows(kSaturationControls, 63);
    ExpectDefaultSelected(true);
}

TEST_F(PropertiesTest, EverySliderAndFilmTypeChangesThePicture) {
    Open();
    // Renders the current picture from the probe at 160 by 120, so pictures can be compared for
    // equality.
    auto picture = [&] { return probe->RenderPicture(160, 120); };
    const QImage negative = picture();
    for (const SliderControls& c : {kSaturationControls, kBrightnessControls, kContrastControls,
                                    kRedControls, kGreenControls, kBlueControls}) {
        QSlider* slider = Slider(c);
        const int start = slider->value();
        // Each slider is dragged to the end farther from its start, judged against the midpoint.
        // For example, Red at 145 in 0..255 has midpoint 127 and goes to 0, and Brightness at 2 in
        // -64..64 has midpoint 0 and goes to -64.
        Drag(slider, {start > (slider->minimum() + slider->maximum()) / 2 ? slider->minimum()
                                                                          : slider->maximum()});
        EXPECT_NE(picture(), negative) << c.slider;
        Drag(slider, {start});
        // Returning to the start value must give back exactly the original picture, so the picture
        // depends only on the current values.
        EXPECT_EQ(picture(), negative) << c.slider;
    }
    Click(IDC_FILM_SLIDE);
    const QImage slide = picture();
    Click(IDC_FILM_BLACK_WHITE);
    const QImage blackWhite = picture();
    // The three film types must give three different pictures.
    EXPECT_NE(slide, negative);
    EXPECT_NE(blackWhite, negative);
    EXPECT_NE(blackWhite, slide);
}

} // namespace
