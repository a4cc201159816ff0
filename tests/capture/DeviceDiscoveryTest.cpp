/*
 * Checks how FindScannerDevice picks a device among plugged virtual devices and backends. A device
 * is taken only when its path carries the accepted identifier and its extension unit opens and
 * answers the identity query; an optional wanted path, compared without regard to letter case,
 * narrows the choice further. The fixture's CountingPause counts the pauses discovery takes, and
 * TearDown unplugs every device. ProxyBackend registers extra monikers, so a device whose filter
 * cannot be made can be listed before a working one.
 */
#include "FakeExtensionUnit.h"

#include "capture/DeviceDiscovery.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Only the path is set; the other defaults give a device that discovery accepts, as the "first of
// two" case shows.
VirtualScannerConfig Scanner(const QString& path) {
    VirtualScannerConfig config;
    config.devicePath = path;
    return config;
}

// Has no extension unit, so it can never pass the identity query.
VirtualScannerConfig Webcam() {
    VirtualScannerConfig config;
    config.devicePath = QStringLiteral("virtual:vid_046d&pid_0825:webcam0");
    config.friendlyName = QStringLiteral("Webcam");
    config.hasExtensionUnit = false;
    return config;
}

// The two paths differ only after the identifier, so both pass the path check.
const QString kFirst = QStringLiteral("virtual:vid_8888&pid_0001:scanner0");
const QString kSecond = QStringLiteral("virtual:vid_8888&pid_0001:scanner1");

class DeviceDiscoveryTest : public testing::Test {
protected:
    void TearDown() override { VirtualScanner::UnplugAll(); }
    CountingPause pause;
};

TEST_F(DeviceDiscoveryTest, PicksTheFirstMatchingScanner) {
    struct Case {
        const char* name;
        std::vector<VirtualScannerConfig> devices;
        QString wanted;
        int expected; // index into devices, -1: nothing found
    };
    // Each variant below breaks or stretches one step of discovery.
    VirtualScannerConfig wrongIdentity = Scanner(QStringLiteral("virtual:vid_1234&pid_0001:cam"));
    VirtualScannerConfig capitals = Scanner(QStringLiteral("virtual:VID_8888&PID_0001:SCANNER0"));
    VirtualScannerConfig noZeroByte = Scanner(kFirst);
    // Eight bytes with no terminating zero byte.
    noZeroByte.identityAnswer = QByteArray("REALSILX", 8);
    VirtualScannerConfig shortAnswer = Scanner(kFirst);
    shortAnswer.unitControls[kIdentityAnswerControl].length = 4;
    VirtualScannerConfig fiveByteBitmap = Scanner(kFirst);
    // A 5-byte control bitmap makes the unit refuse to open, so the next device is taken.
    fiveByteBitmap.controlBitmapBytes = 5;
    VirtualScannerConfig insufficientBuffer = Scanner(kFirst);
    // Answering the length query with ERROR_INSUFFICIENT_BUFFER still yields a length, so the
    // device is found.
    insufficientBuffer.lengthQueryError = ERROR_INSUFFICIENT_BUFFER;
    VirtualScannerConfig foreignNode = Scanner(kFirst);
    foreignNode.foreignNodeFirst = true;
    // The identifier followed by 400 characters, far past 259.
    VirtualScannerConfig longPath =
        Scanner(QStringLiteral("virtual:vid_8888&pid_0001:") + QString(400, QLatin1Char('x')));

    const Case cases[] = {
        {"webcam listed first", {Webcam(), Scanner(kFirst)}, {}, 1},
        {"webcam only", {Webcam()}, {}, -1},
        {"wrong USB identity", {wrongIdentity}, {}, -1},
        {"identifier in capitals", {capitals}, {}, 0},
        {"wanted path picks the second", {Scanner(kFirst), Scanner(kSecond)}, kSecond, 1},
        {"wanted path in other letter case", {Scanner(kFirst)}, kFirst.toUpper(), 0},
        {"wanted path not present", {Scanner(kFirst)}, kSecond, -1},
        {"first of two without a wanted path", {Scanner(kFirst), Scanner(kSecond)}, {}, 0},
        {"answer without the zero byte", {noZeroByte}, {}, -1},
        {"answer from a 4-byte control", {shortAnswer}, {}, -1},
        {"5-byte control bitmap", {fiveByteBitmap, Scanner(kSecond)}, {}, 1},
        {"length answered as insufficient buffer", {insufficientBuffer}, {}, 0},
        {"foreign dev-specific node first", {foreignNode}, {}, 0},
        {"path longer than 259 characters", {longPath}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Plugged in list order, which is the order "first" refers to.
        for (const VirtualScannerConfig& config : c.devices)
            VirtualScanner::Plug(config);
        QString path;
        ComPtr<IBaseFilter> filter;
        const bool found = FindScannerDevice(c.wanted, &path, &filter);
        EXPECT_EQ(found, c.expected >= 0);
        if (c.expected >= 0) {
            // The path returned is the device's own, so with the wanted path in capitals the
            // result still equals the lower-case device path.
            EXPECT_EQ(path, c.devices[static_cast<std::size_t>(c.expected)].devicePath);
            EXPECT_NE(filter, nullptr);
        }
        // Unplugged after each case so no device leaks into the next.
        VirtualScanner::UnplugAll();
    }
    // Every control answered its length at once: discovery never waited.
    EXPECT_EQ(pause.Count(), 0);
}

TEST_F(DeviceDiscoveryTest, NeedsAFilterOut) {
    VirtualScanner::Plug(Scanner(kFirst));
    QString path;
    // Without somewhere to put the filter, the search fails and leaves the path untouched.
    EXPECT_FALSE(FindScannerDevice({}, &path, nullptr));
    EXPECT_TRUE(path.isEmpty());
    // The path is optional.
    ComPtr<IBaseFilter> filter;
    ASSERT_TRUE(FindScannerDevice({}, nullptr, &filter));
    EXPECT_NE(filter, nullptr);
}

TEST_F(DeviceDiscoveryTest, NoDevicesFindsNothing) {
    ComPtr<IBaseFilter> filter;
    EXPECT_FALSE(FindScannerDevice({}, nullptr, &filter));
    EXPECT_EQ(filter, nullptr);
}

// Control 3 never answers its length: it is asked kLengthQueryAttempts times with a pause before
// each repeat, then left with no length or support, while the other controls are asked once.
TEST_F(DeviceDiscoveryTest, NotReadyControlIsAskedTenTimesAndLeftWithoutLength) {
    VirtualScannerConfig config = Scanner(kFirst);
    VirtualUnitControl busy;
    busy.notReadyAnswers = -1;
    config.unitControls[3] = busy;
    auto scanner = VirtualScanner::Plug(config);

    ComPtr<IBaseFilter> held;
    ASSERT_TRUE(FindScannerDevice({}, nullptr, &held));

    int lengthQueries = 0;
    int lengthQueriesOfOthers = 0;
    for (const VirtualKsCall& call : VirtualScannerProbe(*scanner).KsCalls()) {
        // Only length queries count: topology GETs that carry no data. Id 0 is left out of both
        // counts.
        if (call.flags != (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY) || call.hasData)
            continue;
        if (call.id == 3)
            ++lengthQueries;
        else if (call.id != 0)
            ++lengthQueriesOfOthers;
    }
    EXPECT_EQ(lengthQueries, ExtensionUnitControl::kLengthQueryAttempts);
    EXPECT_GT(lengthQueriesOfOthers, 0); // the other controls, answered at once
    // 100 ms before each repeat of the control that is not ready, and no
    // pause for the controls that answered at once.
    EXPECT_EQ(pause.Count(), ExtensionUnitControl::kLengthQueryAttempts - 1);

    // A fresh unit opened on the found filter shows what discovery would have learned about
    // control 3.
    ExtensionUnitControl unit;
    ASSERT_EQ(unit.Open(held.get()), S_OK);
    EXPECT_EQ(unit.Entry(3)->length, 0u);
    EXPECT_EQ(unit.Entry(3)->support, 0u);
}

// A backend of two devices: one whose filter cannot be made, then one that
// stands for the plugged virtual scanner under a path of its own.
class ProxyBackend : public DeviceBackend {
public:
    // Registers itself on construction and unregisters on destruction, so it takes part only while
    // the object lives.
    ProxyBackend(ComPtr<IBaseFilter> scanner, bool failingFirst)
        : scanner_(std::move(scanner)), failingFirst_(failingFirst) {
        RegisterDeviceBackend(this);
    }
    ~ProxyBackend() override { UnregisterDeviceBackend(this); }
    void AppendVideoInputDevices(std::vector<ComPtr<IMoniker>>& devices) override {
        if (failingFirst_) {
            // The failing device: its filter factory reports that the device is not connected.
            devices.push_back(MakeDeviceMoniker(QStringLiteral("virtual:vid_8888&pid_0001:gone"),
                                                QStringLiteral("Gone"), [](ComPtr<IBaseFilter>*) {
                                                    return HRESULT_FROM_WIN32(
                                                        ERROR_DEVICE_NOT_CONNECTED);
                                                }));
        }
        // A copy for the lambda, so the moniker keeps its own reference to the scanner.
        ComPtr<IBaseFilter> scanner = scanner_;
        devices.push_back(MakeDeviceMoniker(kProxyPath, QStringLiteral("Proxy"),
                                            [scanner](ComPtr<IBaseFilter>* out) {
                                                *out = scanner;
                                                return S_OK;
                                            }));
    }
    static inline const QString kProxyPath = QStringLiteral("virtual:vid_8888&pid_0001:proxy");

private:
    ComPtr<IBaseFilter> scanner_;
    bool failingFirst_;
};

// The proxy carries the wanted path and hands out the scanner found first. When the failing device
// comes before it, the search stops without a result, even though the proxy would match.
TEST_F(DeviceDiscoveryTest, DeviceThatCannotBeMadeEndsTheSearch) {
    VirtualScanner::Plug(Scanner(kFirst));
    ComPtr<IBaseFilter> scanner;
    ASSERT_TRUE(FindScannerDevice({}, nullptr, &scanner));

    for (bool failingFirst : {false, true}) {
        SCOPED_TRACE(failingFirst);
        ProxyBackend backend(scanner, failingFirst);
        QString path;
        ComPtr<IBaseFilter> filter;
        const bool found = FindScannerDevice(ProxyBackend::kProxyPath, &path, &filter);
        EXPECT_EQ(found, !failingFirst);
        EXPECT_EQ(filter == scanner, !failingFirst);
    }
}

TEST(AcceptedPathTest, IdentifierIsACaseInsensitiveSubstring) {
    // The identifier may sit anywhere in the path and in either letter case, but must match
    // exactly: pid_0002, or _ where & belongs, is refused.
    EXPECT_TRUE(IsAcceptedDevicePath(QStringLiteral("\\\\?\\usb#VID_8888&PID_0001#6&1#{65e8}")));
    EXPECT_TRUE(IsAcceptedDevicePath(QStringLiteral("v4l2:vid_8888&pid_0001:/devices/x")));
    EXPECT_FALSE(IsAcceptedDevicePath(QStringLiteral("v4l2:vid_8888&pid_0002:/devices/x")));
    EXPECT_FALSE(IsAcceptedDevicePath(QStringLiteral("vid_8888_pid_0001")));
}

} // namespace
