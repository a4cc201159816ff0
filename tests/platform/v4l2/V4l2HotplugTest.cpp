/*
 * Checks that the V4L2 backend turns hotplug events from a fake driver into device arrival and
 * removal broadcasts, and that the system kernel interface works on a machine with or without
 * video nodes. SetUp installs the fixture's DeviceNotifier as the system notifier and registers a
 * callback that records each broadcast's event code and name in delivery order. TearDown undoes
 * both steps in reverse order. The tests pump the Qt event loop with WaitForNotices before reading
 * the recorded list. Starting monitoring before or after a node is added decides whether the
 * backend saw that node arrive.
 */
#include "V4l2Fixture.h"

#include "platform/DeviceNotifier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>

namespace {

// One recorded broadcast: its event code and the name carried by its DeviceBroadcast.
struct Notice {
    std::uint32_t event;
    QString name;
};

class V4l2HotplugTest : public V4l2Test {
protected:
    void SetUp() override {
        V4l2Test::SetUp();
        // Installed as the system notifier so the backend's broadcasts reach this instance;
        // TearDown unregisters first and then clears the pointer, so it is never left pointing at
        // a destroyed notifier_.
        SetSystemDeviceNotifier(&notifier_);
        handle_ = notifier_.Register([this](std::uint32_t event, const DeviceBroadcast* data) {
            // Notices are appended in arrival order, and the tests index them by that position.
            notices_.push_back({event, data->name});
        });
    }
    void TearDown() override {
        notifier_.Unregister(handle_);
        SetSystemDeviceNotifier(nullptr);
        V4l2Test::TearDown();
    }
    // Runs the UI thread's event loop until that many notices came.
    bool WaitForNotices(std::size_t count) {
        // The 5000 ms limit is checked between rounds of at most 50 ms of event processing, so a
        // notice that never comes gives false instead of hanging the test.
        QDeadlineTimer deadline(5000);
        while (notices_.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return notices_.size() >= count;
    }

    DeviceNotifier notifier_;
    // Stays 0 until SetUp registers the callback.
    DeviceNotifier::Handle handle_ = 0;
    std::vector<Notice> notices_;
};

TEST_F(V4l2HotplugTest, ArrivalAndRemovalCarryTheEnumerationPath) {
    // Monitoring starts before the nodes appear, so both plugs become arrivals, named in the same
    // order in which Devices() lists them by PathOf.
    ASSERT_TRUE(backend_->StartHotplug());
    fake_->Plug(WebcamNode("/dev/video0"));
    fake_->Plug(ScannerNode("/dev/video2"));
    ASSERT_TRUE(WaitForNotices(2));
    ASSERT_EQ(notices_[1].event, DBT_DEVICEARRIVAL);
    const auto devices = Devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(notices_[0].name, PathOf(devices[0].get()));
    EXPECT_EQ(notices_[1].name, PathOf(devices[1].get()));

    fake_->Unplug("/dev/video2");
    ASSERT_TRUE(WaitForNotices(3));
    EXPECT_EQ(notices_[2].event, DBT_DEVICEREMOVECOMPLETE);
    // The removal of /dev/video2 carries the same name as its arrival, so a listener can pair the
    // two.
    EXPECT_EQ(notices_[2].name, notices_[1].name);
    EXPECT_EQ(Devices().size(), 1u);
}

// A node that went before we saw it arrive: the ids come from the event.
TEST_F(V4l2HotplugTest, RemovalOfANodeNeverSeenTakesTheIdsFromTheEvent) {
    // The node exists before monitoring starts, so no arrival is recorded; the expected name below
    // joins the vendor and product ids with the node's sysfs path.
    fake_->AddNode(ScannerNode());
    ASSERT_TRUE(backend_->StartHotplug());
    fake_->Unplug("/dev/video0");
    ASSERT_TRUE(WaitForNotices(1));
    EXPECT_EQ(notices_[0].event, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(notices_[0].name,
              QStringLiteral("v4l2:vid_8888&pid_0001:/devices/pci0000:00/0000:00:14.0/usb1/1-2/"
                             "1-2:1.0/video4linux/video0"));
}

TEST_F(V4l2HotplugTest, MetadataNodesAreNotAnnounced) {
    ASSERT_TRUE(backend_->StartHotplug());
    FakeNodeConfig metadata = ScannerNode("/dev/video1");
    metadata.capabilities = ":";
    // These capabilities make the node a metadata node; neither its plug nor its unplug may give a
    // notice.
    metadata.deviceCaps = 0x00800000 | 0x04000000;
    fake_->Plug(metadata);
    fake_->Plug(ScannerNode("/dev/video0", 3));
    // Only the arrival of /dev/video0 is expected.
    ASSERT_TRUE(WaitForNotices(1));
    fake_->Unplug("/dev/video1");
    fake_->Unplug("/dev/video0");
    ASSERT_TRUE(WaitForNotices(2));
    // One more pass of the event loop lets a late notice for /dev/video1 land before the count is
    // checked, so an extra notice fails the test.
    QCoreApplication::processEvents();
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[0].event, DBT_DEVICEARRIVAL);
    EXPECT_TRUE(notices_[0].name.endsWith(QStringLiteral("/video0")));
    EXPECT_EQ(notices_[1].event, DBT_DEVICEREMOVECOMPLETE);
}

// The real kernel interface on whatever machine runs the tests (with or
// without video devices, with or without udev).
TEST_F(V4l2Test, SystemKernelWorksWithoutAnyVideoDevice) {
    std::shared_ptr<KernelInterface> kernel = CreateSystemKernel();
    ASSERT_TRUE(kernel);
    // Missing paths give -ENOENT from Open and false from ReadFile, while /proc/self/stat shows
    // that ReadFile reads a real file with contents.
    EXPECT_EQ(kernel->Open("/dev/quillet-no-such-node", O_RDWR), -ENOENT);
    std::vector<std::uint8_t> contents;
    EXPECT_FALSE(kernel->ReadFile("/sys/quillet-no-such-file", &contents));
    EXPECT_TRUE(kernel->ReadFile("/proc/self/stat", &contents));
    EXPECT_FALSE(contents.empty());
    EXPECT_EQ(kernel->GroupOf("/quillet-no-such-file"), "");
    // Enumerate may return nothing here; any node it does return must be a video4linux node with a
    // device path.
    for (const UdevNode& node : kernel->Enumerate("video4linux")) {
        EXPECT_EQ(node.subsystem, "video4linux");
        EXPECT_FALSE(node.devnode.empty());
    }

    V4l2Backend backend(kernel);
    std::vector<ComPtr<IMoniker>> devices;
    // Stderr is captured and discarded so messages about nodes that cannot be opened do not reach
    // the test output.
    testing::internal::CaptureStderr();
    backend.AppendVideoInputDevices(devices);
    testing::internal::GetCapturedStderr(); // a node closed to us may be named
    for (const auto& moniker : devices)
        EXPECT_TRUE(PathOf(moniker.get()).startsWith(QStringLiteral("v4l2:vid_")));
    // Monitoring either starts or says why not; no event waits right away
    // that would not be a video device.
    if (backend.StartHotplug())
        backend.ProcessEvents();
    // Drains whatever events are queued after ProcessEvents; each one must come from video4linux.
    UdevEvent event;
    while (kernel->ReceiveEvent(&event))
        EXPECT_EQ(event.node.subsystem, "video4linux");
}

} // namespace
