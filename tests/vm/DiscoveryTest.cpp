// Discovery on the real kernel: uvcvideo's nodes listed through udev, the
// extension unit asked through UVCIOC_CTRL_QUERY, a node closed to the user.

#include "EmulatedScanner.h"

#include "capture/DeviceDiscovery.h"
#include "platform/devices/v4l2/KernelInterface.h"
#include "platform/devices/v4l2/V4l2Backend.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/fsuid.h>

namespace {

class RealDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InUsbTestMachine())
            << "these tests need the USB test machine: run them through scripts/usb-vm.sh";
        backend_ = std::make_unique<V4l2Backend>(CreateSystemKernel());
        backend_->Register();
    }
    std::unique_ptr<V4l2Backend> backend_;
};

TEST_F(RealDiscoveryTest, TheScannerIsFoundAndOtherCamerasArePassedOver) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool found;
    };
    const Case cases[] = {
        {"the scanner", {}, true},
        {"a webcam without the unit", {"--profile", "webcam"}, false},
        {"the scanner's unit under another id", {"--profile", "unit-6"}, true},
        // The driver's own first look at each control is refused three times.
        {"a scanner not ready at first", {"--profile", "not-ready"}, true},
        // The first identity answer is lost on the bus: the chip is asked again.
        {"a scanner whose first answer is lost", {"--profile", "lost-identity"}, true},
    };
    for (const Case& c : cases) {
        auto scanner = EmulatedScanner::Plug(c.arguments);
        ASSERT_TRUE(scanner) << c.name;
        QString path;
        ComPtr<IBaseFilter> filter;
        QElapsedTimer clock;
        clock.start();
        const bool found = FindScannerDevice(QString(), &path, &filter);
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(found, c.found) << c.name << "\n" << scanner->Log();
        if (found) {
            EXPECT_EQ(path, scanner->DevicePath()) << c.name;
            std::printf("discovery of %s: %lld ms\n", c.name, static_cast<long long>(elapsed));
            // Asked for by its path, as on arrival.
            filter = nullptr;
            EXPECT_TRUE(FindScannerDevice(scanner->DevicePath(), &path, &filter)) << c.name;
        }
        filter = nullptr;
        ASSERT_TRUE(scanner->Unplug()) << c.name;
    }
}

// Sets this thread's file-system identity to nobody: root's right to open
// any file goes with it, so the video node's mode decides.
class AsNobody {
public:
    AsNobody() {
        setfsgid(65534);
        setfsuid(65534);
    }
    ~AsNobody() {
        setfsuid(0);
        setfsgid(0);
    }
};

TEST_F(RealDiscoveryTest, ANodeTheUserMayNotOpenIsNamedAndPassedOver) {
    auto scanner = EmulatedScanner::Plug();
    ASSERT_TRUE(scanner);
    QString path;
    ComPtr<IBaseFilter> filter;
    testing::internal::CaptureStderr();
    bool found = false;
    {
        AsNobody nobody;
        found = FindScannerDevice(QString(), &path, &filter);
    }
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(found);
    EXPECT_NE(text.find(scanner->VideoNode()), std::string::npos) << text;
    EXPECT_NE(text.find("video"), std::string::npos) << text; // the group that may
    filter = nullptr;
    // With the identity back the same node is the scanner.
    EXPECT_TRUE(FindScannerDevice(QString(), &path, &filter));
    filter = nullptr;
}

} // namespace
