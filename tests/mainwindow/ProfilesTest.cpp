// The named virtual scanners of `quillet --virtual-scanner=PROFILE`, as the
// window meets them.

#include "ScannerWindowTest.h"

#include "capture/CaptureGraph.h"
#include "mainwindow/CQuilletDlg.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/devices/virtual/VirtualScannerProfiles.h"
#include "resources/ResourceIds.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Gives the profile test read access to whether a device is open and to the capture graph. It
// overrides nothing, so the window finds whatever scanner VirtualScanner::Plug installed before it
// was built.
class ProfileDialog : public CQuilletDlg {
public:
    using CQuilletDlg::CQuilletDlg;
    bool DeviceOpen() const { return static_cast<bool>(m_openDevice); }
    const CaptureGraph* Graph() const { return m_captureGraph.get(); }
};

// One table row: the name handed to VirtualScannerProfileConfig, and what the window should show
// once it has met that profile.
struct ProfileCase {
    const char* name;
    bool opened;      // the window takes it as the scanner
    bool lockMessage; // starting it shows the lock message
    bool filmType;    // Slide and Negative can be chosen
    bool stills;      // the graph has a still branch
};

class ProfileTest : public ScannerWindowTest<ProfileDialog>,
                    public testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTest, TheWindowMeetsTheProfileAsDescribed) {
    const ProfileCase& c = GetParam();
    const auto config = VirtualScannerProfileConfig(QString::fromLatin1(c.name));
    // The test stops here when the name has no config, because *config is dereferenced on the next
    // line.
    ASSERT_TRUE(config);
    // The scanner is plugged before the dialog is constructed and shown, so the window meets it
    // while opening.
    VirtualScanner::Plug(*config);
    dialog = std::make_unique<ProfileDialog>();
    dialog->show();
    QCoreApplication::processEvents();

    EXPECT_EQ(dialog->DeviceOpen(), c.opened);
    // Only the two busy profiles expect a message, and then exactly one. The text check is guarded
    // by !empty() so that a missing message fails the count check instead of reading past the end.
    EXPECT_EQ(shell.messages.size(), c.lockMessage ? 1u : 0u);
    if (c.lockMessage && !shell.messages.empty()) {
        EXPECT_EQ(shell.messages[0].first,
                  QStringLiteral("Device is locked by another application"));
    }
    EXPECT_EQ(Item(IDC_FILM_SLIDE)->isEnabled(), c.filmType);
    EXPECT_EQ(Item(IDC_FILM_NEGATIVE)->isEnabled(), c.filmType);
    // The still branch is checked only when the window took the device; in the table, only
    // "no-still-pin" builds a graph without stillGrabber.
    if (c.opened) {
        ASSERT_NE(dialog->Graph(), nullptr);
        EXPECT_EQ(static_cast<bool>(dialog->Graph()->stillGrabber), c.stills);
    } else {
        EXPECT_EQ(dialog->Graph(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileTest,
    testing::Values(ProfileCase{"default", true, false, true, true},
                    // The device has no Roll; the film-type stand-in supplies it.
                    ProfileCase{"no-roll", true, false, true, true},
                    ProfileCase{"no-roll-inverting", true, false, true, true},
                    ProfileCase{"no-still-pin", true, false, true, false},
                    ProfileCase{"busy", true, true, true, true},
                    ProfileCase{"busy-then-free", true, true, true, true},
                    ProfileCase{"webcam", false, false, false, false}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so the hyphens are
        // dropped: "no-roll-inverting" becomes "norollinverting".
        std::string name = info.param.name;
        std::erase(name, '-');
        return name;
    });

TEST(ProfileTable, NamesAreUniqueDefaultComesFirstAndUnknownNamesHaveNone) {
    std::set<std::string> names;
    for (const VirtualScannerProfile& profile : VirtualScannerProfiles())
        EXPECT_TRUE(names.insert(profile.name).second) << profile.name;
    EXPECT_EQ(names, (std::set<std::string>{"default", "no-roll", "no-roll-inverting",
                                            "no-still-pin", "busy", "busy-then-free",
                                            "webcam"}));
    EXPECT_STREQ(VirtualScannerProfiles().front().name, "default");
    // The lookup is case-sensitive: "Default" finds nothing although "default" exists. An empty
    // name also finds nothing.
    EXPECT_FALSE(VirtualScannerProfileConfig(u"Default"));
    EXPECT_FALSE(VirtualScannerProfileConfig(u""));
}

} // namespace
