/*
 * Tests the V4L2 backend over a scripted UVC driver: which nodes are listed and under what paths,
 * how the vendor extension unit appears as a kernel-streaming topology node with property access,
 * which formats the capture and still pins offer, whether chosen formats reach the driver, and how
 * DirectShow control interfaces map onto V4L2 controls. Each test adds nodes to fake_, binds the
 * single device through the fixture, then queries interfaces and checks both the returned HRESULTs
 * and what the fake recorded. Block, NodeOfType and Caps are shared helpers for building property
 * requests and reading topology and capabilities.
 */
#include "V4l2Fixture.h"

#include "platform/devices/ScannerProtocol.h"

#include <cerrno>
#include <cstring>

namespace {

// Always adds the topology flag, so every request built here is addressed to the node in NodeId
// rather than to the filter.
KSP_NODE Block(const GUID& set, ULONG id, ULONG flags, ULONG node) {
    KSP_NODE b{};
    b.Property.Set = set;
    b.Property.Id = id;
    b.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
    b.NodeId = node;
    return b;
}

// The index of the first topology node of a type, or -1.
int NodeOfType(IBaseFilter* filter, const GUID& type) {
    // Returns the first match, so a filter with two nodes of a type reports the lower index.
    ComPtr<IKsTopologyInfo> topology;
    filter->QueryInterface(IID_IKsTopologyInfo, topology.put_void());
    DWORD count = 0;
    topology->get_NumNodes(&count);
    for (DWORD i = 0; i < count; ++i) {
        GUID t{};
        if (SUCCEEDED(topology->get_NodeType(i, &t)) && t == type)
            return static_cast<int>(i);
    }
    return -1;
}

// Of four nodes only two are listed: the metadata node and the node without a capabilities
// property, both with metadata-capture device caps, are left out.
TEST_F(V4l2Test, WebcamAndScannerAreListedWithTheirPaths) {
    fake_->AddNode(WebcamNode("/dev/video0"));
    FakeNodeConfig metadata = WebcamNode("/dev/video1");
    // The capabilities property on its own excludes this node, while the node below is excluded
    // through the driver's caps.
    metadata.capabilities = ":";
    metadata.deviceCaps = 0x00800000 | 0x04000000; // metadata capture | streaming
    fake_->AddNode(metadata);
    fake_->AddNode(ScannerNode("/dev/video2"));
    FakeNodeConfig unnamed = ScannerNode("/dev/video3", 3);
    unnamed.capabilities.clear(); // no udev property: the driver's caps decide
    unnamed.deviceCaps = 0x00800000 | 0x04000000;
    fake_->AddNode(unnamed);

    auto devices = Devices();
    // Paths are "v4l2:vid_XXXX&pid_YYYY:" followed by the devpath; order follows the node order,
    // webcam on port 1 first.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(PathOf(devices[0].get()),
              QStringLiteral("v4l2:vid_046d&pid_0825:/devices/pci0000:00/0000:00:14.0/usb1/1-1/"
                             "1-1:1.0/video4linux/video0"));
    EXPECT_EQ(PathOf(devices[1].get()),
              QStringLiteral("v4l2:vid_8888&pid_0001:/devices/pci0000:00/0000:00:14.0/usb1/1-2/"
                             "1-2:1.0/video4linux/video2"));
    // Enumeration opened and closed what it examined.
    EXPECT_EQ(fake_->OpenHandles(), 0);
}

TEST_F(V4l2Test, ANodeClosedToUsIsNamedOnceOnStandardError) {
    FakeNodeConfig locked = ScannerNode();
    // Opening fails with EACCES; group gives the name the message must quote.
    locked.openError = -EACCES;
    locked.group = "video";
    fake_->AddNode(locked);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Devices().empty());
    // Two enumerations but only one stderr line, checked below, so the failing node is reported
    // once, not once per listing.
    EXPECT_TRUE(Devices().empty());
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("/dev/video0"), std::string::npos) << text;
    EXPECT_NE(text.find("'video'"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(V4l2Test, ExtensionUnitIsADeviceSpecificNodeAnsweringItsOwnSetOnly) {
    fake_->AddNode(ScannerNode());
    ComPtr<IBaseFilter> filter = BindOnly();
    ASSERT_TRUE(filter);
    ComPtr<IKsTopologyInfo> topology;
    ASSERT_EQ(filter->QueryInterface(IID_IKsTopologyInfo, topology.put_void()), S_OK);
    DWORD count = 0;
    ASSERT_EQ(topology->get_NumNodes(&count), S_OK);
    // Topology has exactly four nodes in descriptor order; the extension unit, unit 3 in the
    // descriptors, is node index 2.
    ASSERT_EQ(count, 4u);
    const GUID expected[] = {KSNODETYPE_VIDEO_CAMERA_TERMINAL, KSNODETYPE_VIDEO_PROCESSING,
                             KSNODETYPE_DEV_SPECIFIC, KSNODETYPE_VIDEO_STREAMING};
    for (DWORD i = 0; i < count; ++i) {
        GUID type{};
        ASSERT_EQ(topology->get_NodeType(i, &type), S_OK);
        EXPECT_EQ(type, expected[i]) << i;
    }
    GUID type{};
    // Index 4 is one past the last node.
    EXPECT_EQ(topology->get_NodeType(4, &type), E_INVALIDARG);

    ComPtr<IKsControl> ks;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, ks.put_void()), S_OK);
    ULONG data = 0, returned = 0;
    // The set is found only on node 2: a foreign set or the processing-unit node 1 both give
    // ERROR_SET_NOT_FOUND.
    KSP_NODE probe = Block(kScannerExtensionUnitSet, 0, KSPROPERTY_TYPE_SETSUPPORT, 2);
    EXPECT_EQ(ks->KsProperty(&probe.Property, sizeof probe, &data, sizeof data, &returned), S_OK);
    const GUID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    KSP_NODE wrongSet = Block(other, 0, KSPROPERTY_TYPE_SETSUPPORT, 2);
    EXPECT_EQ(ks->KsProperty(&wrongSet.Property, sizeof wrongSet, &data, sizeof data, &returned),
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    KSP_NODE wrongNode = Block(kScannerExtensionUnitSet, 0, KSPROPERTY_TYPE_SETSUPPORT, 1);
    EXPECT_EQ(ks->KsProperty(&wrongNode.Property, sizeof wrongNode, &data, sizeof data, &returned),
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
}

// Property id 0 reads the unit's info block rather than a control.
TEST_F(V4l2Test, InfoBlockComesFromTheUnitsDescriptor) {
    fake_->AddNode(ScannerNode());
    ComPtr<IBaseFilter> filter = BindOnly();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, ks.put_void()), S_OK);
    std::uint8_t info[64] = {};
    ULONG returned = 0;
    KSP_NODE get = Block(kScannerExtensionUnitSet, 0, KSPROPERTY_TYPE_GET, 2);
    ASSERT_EQ(ks->KsProperty(&get.Property, sizeof get, info, sizeof info, &returned), S_OK);
    // GUID, 2 controls, 1 pin with source 2, a 2-byte bitmap 00 06.
    std::uint8_t expected[16 + 6];
    std::memcpy(expected, &kScannerExtensionUnitSet, 16);
    const std::uint8_t tail[] = {0x02, 0x01, 0x02, 0x02, 0x00, 0x06};
    std::memcpy(expected + 16, tail, sizeof tail);
    // 22 bytes: the 16-byte GUID and six bytes copied from the descriptor; the unit descriptor's
    // final byte is not part of the block.
    ASSERT_EQ(returned, sizeof expected);
    EXPECT_EQ(std::memcmp(info, expected, sizeof expected), 0);
    // Asked with too little room: the more-data code and the size.
    EXPECT_EQ(ks->KsProperty(&get.Property, sizeof get, info, 8, &returned),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    // Even when the call fails for lack of room, returned holds the full 22 so a caller can size
    // its buffer.
    EXPECT_EQ(returned, sizeof expected);
}

TEST_F(V4l2Test, ControlsAnswerSupportLengthAndValuesThroughTheDriversQueries) {
    FakeNodeConfig scanner = ScannerNode();
    fake_->AddNode(scanner);
    ComPtr<IBaseFilter> filter = BindOnly();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, ks.put_void()), S_OK);
    ULONG flags = 0, returned = 0;

    // Basic support reports GET|SET for selector 10 and GET only for 11, which the driver's info
    // answer decides.
    KSP_NODE basic = Block(kScannerExtensionUnitSet, 10, KSPROPERTY_TYPE_BASICSUPPORT, 2);
    ASSERT_EQ(ks->KsProperty(&basic.Property, sizeof basic, &flags, sizeof flags, &returned), S_OK);
    EXPECT_EQ(flags, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    basic.Property.Id = 11;
    ASSERT_EQ(ks->KsProperty(&basic.Property, sizeof basic, &flags, sizeof flags, &returned), S_OK);
    EXPECT_EQ(flags, KSPROPERTY_TYPE_GET);

    // Length: a read without a buffer.
    KSP_NODE get = Block(kScannerExtensionUnitSet, 10, KSPROPERTY_TYPE_GET, 2);
    // A read with no buffer is the length query: ERROR_MORE_DATA with returned set to 8.
    EXPECT_EQ(ks->KsProperty(&get.Property, sizeof get, nullptr, 0, &returned),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 8u);

    // The identity query as discovery makes it: command, then answer.
    std::uint8_t command[8];
    // Writing the command to selector 10 and then reading selector 11 is the order the answer
    // depends on; reading first would not return kIdentityAnswer.
    std::memcpy(command, &kIdentityCommand, 8);
    KSP_NODE set = Block(kScannerExtensionUnitSet, 10, KSPROPERTY_TYPE_SET, 2);
    ASSERT_EQ(ks->KsProperty(&set.Property, sizeof set, command, 8, &returned), S_OK);
    std::uint8_t answer[8] = {};
    get.Property.Id = 11;
    ASSERT_EQ(ks->KsProperty(&get.Property, sizeof get, answer, 8, &returned), S_OK);
    EXPECT_EQ(std::memcmp(answer, kIdentityAnswer, 8), 0);
    // Only GET_INFO of size 1, GET_LEN of size 2 and the exact-length
    // queries reached the driver (the fake answers ENOBUFS otherwise).
    EXPECT_GT(fake_->XuQueries(3, 10, 0x85), 0); // UVC_GET_LEN
    // Exact counts pin the driver traffic: an extra GET_INFO, SET_CUR or GET_CUR, even with a
    // wrong size, would change these numbers.
    EXPECT_EQ(fake_->XuQueries(3, 10, 0x86), 1); // UVC_GET_INFO
    EXPECT_EQ(fake_->XuQueries(3, 10, 0x01), 1); // UVC_SET_CUR
    EXPECT_EQ(fake_->XuQueries(3, 11, 0x81), 1); // UVC_GET_CUR
    // A write to a read-only control is refused by the driver.
    set.Property.Id = 11;
    // The write reaches the driver, which refuses it, and that refusal maps to
    // ERROR_NOT_SUPPORTED.
    EXPECT_EQ(ks->KsProperty(&set.Property, sizeof set, command, 8, &returned),
              HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    // A selector the unit does not have.
    get.Property.Id = 5;
    EXPECT_EQ(ks->KsProperty(&get.Property, sizeof get, nullptr, 0, &returned),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

// busyAnswers tells the fake how many queries answer busy; a busy control maps to ERROR_NOT_READY.
TEST_F(V4l2Test, BusyControlAnswersNotReadyUntilItIsFree) {
    FakeNodeConfig scanner = ScannerNode();
    // Two busy answers: the first two length queries fail and the third succeeds.
    scanner.xu[{3, 10}].busyAnswers = 2;
    // -1 keeps selector 11 busy for good, so every retry below stays ERROR_NOT_READY.
    scanner.xu[{3, 11}].busyAnswers = -1;
    fake_->AddNode(scanner);
    ComPtr<IBaseFilter> filter = BindOnly();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(filter->QueryInterface(IID_IKsControl, ks.put_void()), S_OK);
    ULONG returned = 0;
    KSP_NODE get = Block(kScannerExtensionUnitSet, 10, KSPROPERTY_TYPE_GET, 2);
    EXPECT_EQ(ks->KsProperty(&get.Property, sizeof get, nullptr, 0, &returned),
              HRESULT_FROM_WIN32(ERROR_NOT_READY));
    EXPECT_EQ(ks->KsProperty(&get.Property, sizeof get, nullptr, 0, &returned),
              HRESULT_FROM_WIN32(ERROR_NOT_READY));
    // Once free, the length query behaves as for a control that was never busy.
    EXPECT_EQ(ks->KsProperty(&get.Property, sizeof get, nullptr, 0, &returned),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 8u);
    get.Property.Id = 11;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ks->KsProperty(&get.Property, sizeof get, nullptr, 0, &returned),
                  HRESULT_FROM_WIN32(ERROR_NOT_READY));
}

TEST_F(V4l2Test, WebcamHasNoExtensionUnitNode) {
    fake_->AddNode(WebcamNode());
    ComPtr<IBaseFilter> filter = BindOnly();
    ASSERT_TRUE(filter);
    EXPECT_EQ(NodeOfType(filter.get(), KSNODETYPE_DEV_SPECIFIC), -1);
}

// Collects subtype and frame size of each capability in pin order. The size check confirms the
// caps structure written into is the video kind; each media type is freed after reading.
std::vector<std::pair<GUID, std::pair<LONG, LONG>>> Caps(IPin* pin) {
    ComPtr<IAMStreamConfig> config;
    pin->QueryInterface(IID_IAMStreamConfig, config.put_void());
    int count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    EXPECT_EQ(size, int(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
    std::vector<std::pair<GUID, std::pair<LONG, LONG>>> result;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* type = nullptr;
        EXPECT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
        LONG w = 0, h = 0;
        EXPECT_TRUE(GetVideoInfoSize(*type, &w, &h));
        result.push_back({type->subtype, {w, h}});
        DeleteMediaType(type);
    }
    return result;
}

// Capture lists the four descriptor frames in order; the 640x480 YUYV frame is offered as RGB32.
// Still lists only still sizes that also exist as MJPEG frames.
TEST_F(V4l2Test, PinsOfferTheDescriptorsFormats) {
    fake_->AddNode(ScannerNode());
    ComPtr<IBaseFilter> filter = BindOnly();
    ComPtr<IPin> capture = PinOf(filter.get(), PIN_CATEGORY_CAPTURE);
    ComPtr<IPin> still = PinOf(filter.get(), PIN_CATEGORY_STILL);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(still);
    using Cap = std::pair<GUID, std::pair<LONG, LONG>>;
    EXPECT_EQ(Caps(capture.get()),
              (std::vector<Cap>{{MEDIASUBTYPE_MJPG, {1280, 960}},
                                {MEDIASUBTYPE_MJPG, {2592, 1944}},
                                {MEDIASUBTYPE_MJPG, {1600, 1600}},
                                {MEDIASUBTYPE_RGB32, {640, 480}}})); // YUYV, converted
    // Still sizes the stream can deliver; 3200x2400 has no video frame.
    EXPECT_EQ(Caps(still.get()), (std::vector<Cap>{{MEDIASUBTYPE_MJPG, {2592, 1944}},
                                                   {MEDIASUBTYPE_MJPG, {1600, 1600}}}));
}

// Without a still descriptor the still pin offers the MJPEG frames by pixel count, largest first:
// 5,038,848, then 2,560,000, then 1,228,800. The YUYV frame is not offered.
TEST_F(V4l2Test, WithoutStillFramesTheStillPinOffersTheLargestMjpegFirst) {
    FakeNodeConfig node = ScannerNode();
    ScannerDescriptorOptions o;
    o.stillFrames = false;
    node.descriptors = ScannerDescriptors(o);
    fake_->AddNode(node);
    ComPtr<IBaseFilter> filter = BindOnly();
    using Cap = std::pair<GUID, std::pair<LONG, LONG>>;
    EXPECT_EQ(Caps(PinOf(filter.get(), PIN_CATEGORY_STILL).get()),
              (std::vector<Cap>{{MEDIASUBTYPE_MJPG, {2592, 1944}},
                                {MEDIASUBTYPE_MJPG, {1600, 1600}},
                                {MEDIASUBTYPE_MJPG, {1280, 960}}}));
}

TEST_F(V4l2Test, ChosenFormatsReachTheDriver) {
    fake_->AddNode(ScannerNode());
    ComPtr<IBaseFilter> filter = BindOnly();
    ComPtr<IAMStreamConfig> captureConfig, stillConfig;
    PinOf(filter.get(), PIN_CATEGORY_CAPTURE)
        ->QueryInterface(IID_IAMStreamConfig, captureConfig.put_void());
    PinOf(filter.get(), PIN_CATEGORY_STILL)
        ->QueryInterface(IID_IAMStreamConfig, stillConfig.put_void());
    AM_MEDIA_TYPE* type = nullptr;
    // Index 2 on capture and index 1 on still are both 1600x1600, per the lists in the test above.
    ASSERT_EQ(captureConfig->GetStreamCaps(2, &type, nullptr), S_OK); // 1600x1600
    EXPECT_EQ(captureConfig->SetFormat(type), S_OK);
    DeleteMediaType(type);
    ASSERT_EQ(stillConfig->GetStreamCaps(1, &type, nullptr), S_OK); // 1600x1600
    EXPECT_EQ(stillConfig->SetFormat(type), S_OK);
    DeleteMediaType(type);
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(captureConfig->GetFormat(&current), S_OK);
    LONG w = 0, h = 0;
    ASSERT_TRUE(GetVideoInfoSize(*current, &w, &h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(LONG(1600), LONG(1600)));
    DeleteMediaType(current);
    // A size the pin does not offer.
    MediaType odd = MediaType::Video(MEDIASUBTYPE_MJPG, 999, 999);
    // 999x999 is no offered size, so it is rejected with VFW_E_INVALIDMEDIATYPE and the earlier
    // 1600x1600 choice stays in force.
    EXPECT_EQ(captureConfig->SetFormat(const_cast<AM_MEDIA_TYPE*>(&odd.get())),
              VFW_E_INVALIDMEDIATYPE);

    auto graph = MakeGraph(filter.get());
    ASSERT_EQ(graph->Control()->Run(), S_OK);
    // The first driver call once the graph runs sets the chosen capture format.
    EXPECT_EQ(fake_->Log("/dev/video0").front(), "S_FMT MJPG 1600x1600");
    graph->Control()->Stop();
}

TEST_F(V4l2Test, PropertiesMapOntoV4l2Controls) {
    fake_->AddNode(ScannerNode());
    ComPtr<IBaseFilter> filter = BindOnly();
    ComPtr<IAMVideoProcAmp> procAmp;
    ComPtr<IAMCameraControl> camera;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, procAmp.put_void()), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IAMCameraControl, camera.put_void()), S_OK);
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;

    // Capability 2 is the manual flag alone, because brightness has no automatic counterpart.
    ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &def, &caps), S_OK);
    EXPECT_EQ((std::vector<LONG>{min, max, step, def, caps}),
              (std::vector<LONG>{-64, 64, 1, 0, 2}));
    // Reads the configured current value, 60, rather than the default; flag 2 marks it manual.
    ASSERT_EQ(procAmp->Get(VideoProcAmp_Saturation, &value, &flags), S_OK);
    EXPECT_EQ(value, 60);
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(procAmp->Set(VideoProcAmp_Contrast, 70, 0), S_OK);
    EXPECT_EQ(fake_->ControlValue("/dev/video0", V4L2_CID_CONTRAST), 70);
    // 101 is above contrast's maximum of 100 and fails before any driver write.
    EXPECT_EQ(procAmp->Set(VideoProcAmp_Contrast, 101, 0), E_INVALIDARG);
    // Hue and ColorEnable have no mapped V4L2 control, so both report ERROR_NOT_FOUND.
    EXPECT_EQ(procAmp->GetRange(VideoProcAmp_Hue, &min, &max, &step, &def, &caps),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(procAmp->Get(VideoProcAmp_ColorEnable, &value, &flags),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));

    // White balance has its automatic counterpart: capability bit 0, and
    // the automatic flag switches the counterpart.
    ASSERT_EQ(procAmp->GetRange(VideoProcAmp_WhiteBalance, &min, &max, &step, &def, &caps), S_OK);
    // 3 is automatic plus manual; the flag read back is 1 because automatic white balance is
    // currently on.
    EXPECT_EQ(caps, 3);
    ASSERT_EQ(procAmp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
    EXPECT_EQ(flags, 1);
    // The manual flag turns automatic white balance off and writes the temperature; the automatic
    // flag below turns it back on.
    EXPECT_EQ(procAmp->Set(VideoProcAmp_WhiteBalance, 5000, 2), S_OK);
    EXPECT_EQ(fake_->ControlValue("/dev/video0", V4L2_CID_AUTO_WHITE_BALANCE), 0);
    EXPECT_EQ(fake_->ControlValue("/dev/video0", V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5000);
    EXPECT_EQ(procAmp->Set(VideoProcAmp_WhiteBalance, 0, 1), S_OK);
    EXPECT_EQ(fake_->ControlValue("/dev/video0", V4L2_CID_AUTO_WHITE_BALANCE), 1);
    // Gamma has no automatic control, so asking for automatic is an invalid argument.
    EXPECT_EQ(procAmp->Set(VideoProcAmp_Gamma, 300, 1), E_INVALIDARG); // no automatic gamma

    // Red, green and blue ride on pan, zoom and tilt; Roll is absent.
    EXPECT_EQ(camera->Set(CameraControl_Pan, 145, 0), S_OK);
    EXPECT_EQ(camera->Set(CameraControl_Zoom, 110, 0), S_OK);
    EXPECT_EQ(camera->Set(CameraControl_Tilt, 100, 0), S_OK);
    EXPECT_EQ(fake_->ControlValue("/dev/video0", V4L2_CID_PAN_ABSOLUTE), 145);
    EXPECT_EQ(fake_->ControlValue("/dev/video0", V4L2_CID_ZOOM_ABSOLUTE), 110);
    EXPECT_EQ(fake_->ControlValue("/dev/video0", V4L2_CID_TILT_ABSOLUTE), 100);
    EXPECT_EQ(camera->GetRange(CameraControl_Roll, &min, &max, &step, &def, &caps),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(camera->Set(CameraControl_Roll, 1, 0), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(camera->Get(CameraControl_Roll, &value, &flags), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

// A set cut short still yields a bound filter, but with neither an extension-unit node nor a still
// pin.
TEST_F(V4l2Test, UnreadableDescriptorsLeaveADeviceWithoutUnitsOrFormats) {
    FakeNodeConfig node = ScannerNode();
    // 40 bytes hold the 18-byte device descriptor, the 9-byte configuration descriptor and the
    // 8-byte association (35 bytes), then end inside the 9-byte interface descriptor that starts
    // at 35.
    node.descriptors.resize(40); // cut inside a descriptor
    fake_->AddNode(node);
    ComPtr<IBaseFilter> filter = BindOnly();
    ASSERT_TRUE(filter);
    EXPECT_EQ(NodeOfType(filter.get(), KSNODETYPE_DEV_SPECIFIC), -1);
    EXPECT_FALSE(PinOf(filter.get(), PIN_CATEGORY_STILL));
}

} // namespace
