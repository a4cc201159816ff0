// The window over uvcvideo and the emulated scanner: live picture, stills by
// format switch, the film sizes, the sliders reaching the device, the film
// type without Roll, the button, and the whole job from Scan to the files.

#include "RealScannerFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool IsCommit(const DeviceRequest& r) {
    return r.kind == "COMMIT";
}

std::vector<DeviceRequest> Commits(const std::vector<DeviceRequest>& requests) {
    std::vector<DeviceRequest> commits;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(commits), IsCommit);
    return commits;
}

// A control's value as uvcvideo reads it from the device now.
std::optional<int> ReadControl(const std::string& node, std::uint32_t id) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    v4l2_control control{};
    control.id = id;
    const int r = ::ioctl(fd, VIDIOC_G_CTRL, &control);
    ::close(fd);
    return r == 0 ? std::optional<int>(control.value) : std::nullopt;
}

using RealWindowTest = RealScannerWindowTest;

TEST_F(RealWindowTest, LivePictureAndTwelveStillsByFormatSwitch) {
    ASSERT_TRUE(Plug());
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    // 135 film: the stream runs at 1280 x 960.
    ASSERT_TRUE(scanner->WaitForRequest(0, [](const DeviceRequest& r) {
        return IsCommit(r) && r.width == 1280 && r.height == 960;
    })) << scanner->Log();
    ASSERT_TRUE(WaitForLiveFrames(3)) << scanner->Log();
    const QImage live = Renderer()->CurrentFrame();
    EXPECT_GT(MeansOf(live).Luma(), 8.0) << "the live picture is black";

    // Scan leaves the preview size for 2592 x 1944 for one still and comes back.
    QElapsedTimer clock;
    std::vector<qint64> times;
    for (int i = 0; i < 12; ++i) {
        const std::size_t before = scanner->Requests().size();
        clock.start();
        ASSERT_TRUE(ScanOne()) << "still " << i + 1 << "\n" << scanner->Log();
        times.push_back(clock.elapsed());
        const QImage still = Still(i);
        EXPECT_EQ(still.size(), QSize(2592, 1944)) << "still " << i + 1;
        EXPECT_GT(MeansOf(still).Luma(), 8.0) << "still " << i + 1 << " is black";
        ASSERT_TRUE(scanner->WaitForRequest(
            before, [](const DeviceRequest& r) { return IsCommit(r) && r.width == 1280; }))
            << "no return to the live size after still " << i + 1;
        const auto commits = Commits(scanner->RequestsSince(before));
        ASSERT_FALSE(commits.empty());
        EXPECT_EQ(commits.front().width, 2592) << "still " << i + 1;
        EXPECT_EQ(commits.front().height, 1944) << "still " << i + 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("Scan to strip (12 stills): median %lld ms, fastest %lld ms, slowest %lld ms\n",
                static_cast<long long>(times[6]), static_cast<long long>(times.front()),
                static_cast<long long>(times.back()));
    // The live picture is back.
    ASSERT_TRUE(WaitForLiveFrames(3)) << scanner->Log();
    EXPECT_EQ(Renderer()->CurrentFrame().isNull(), false);
}

TEST_F(RealWindowTest, Film126StreamsItsOneSizeWithoutSwitching) {
    ASSERT_TRUE(Plug());
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    std::size_t from = scanner->Requests().size();
    Click(IDC_FILM_SIZE_126);
    ASSERT_TRUE(scanner->WaitForRequest(from, [](const DeviceRequest& r) {
        return IsCommit(r) && r.width == 1600 && r.height == 1600;
    })) << scanner->Log();
    ASSERT_TRUE(WaitForLiveFrames(2));
    from = scanner->Requests().size();
    ASSERT_TRUE(ScanOne());
    EXPECT_EQ(Still(0).size(), QSize(1600, 1600));
    EXPECT_TRUE(Commits(scanner->RequestsSince(from)).empty())
        << "the still of 126 film needs no format switch";
    // Back to 135: the live size again.
    from = scanner->Requests().size();
    Click(IDC_FILM_SIZE_135);
    EXPECT_TRUE(scanner->WaitForRequest(from, [](const DeviceRequest& r) {
        return IsCommit(r) && r.width == 1280 && r.height == 960;
    }));
}

// Slider -> the picture property it drives -> the UVC control and the V4L2
// control uvcvideo maps onto it. Red, Green and Blue ride on Pan, Zoom and
// Tilt; Pan and Tilt share one control of two 32-bit fields.
struct SliderControl {
    int slider;
    int unit, selector, field;
    std::uint32_t v4l2;
};
const SliderControl kSliderControls[] = {
    {IDC_SLIDER_SATURATION, kProcessingUnit, kPuSaturation, 0, V4L2_CID_SATURATION},
    {IDC_SLIDER_BRIGHTNESS, kProcessingUnit, kPuBrightness, 0, V4L2_CID_BRIGHTNESS},
    {IDC_SLIDER_CONTRAST, kProcessingUnit, kPuContrast, 0, V4L2_CID_CONTRAST},
    {IDC_SLIDER_RED, kCameraTerminal, kCtPanTiltAbsolute, 0, V4L2_CID_PAN_ABSOLUTE},
    {IDC_SLIDER_GREEN, kCameraTerminal, kCtZoomAbsolute, 0, V4L2_CID_ZOOM_ABSOLUTE},
    {IDC_SLIDER_BLUE, kCameraTerminal, kCtPanTiltAbsolute, 1, V4L2_CID_TILT_ABSOLUTE},
};

// A third of the way up the slider, away from any preset.
int SliderTarget(const QSlider* slider) {
    const int target = slider->minimum() + (slider->maximum() - slider->minimum()) / 3;
    return target == slider->value() ? target + 1 : target;
}

// A scanner that sends the raw film, under Slide: the device itself gets
// every slider's value.
TEST_F(RealWindowTest, UnderSlideEverySliderReachesItsControlAndReadsBack) {
    ASSERT_TRUE(Plug({"--profile", "raw-film"}));
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    Click(IDC_FILM_SLIDE);
    for (const SliderControl& c : kSliderControls) {
        auto* slider = static_cast<QSlider*>(Item(c.slider));
        ASSERT_TRUE(slider->isEnabled()) << "slider " << c.slider;
        const int target = SliderTarget(slider);
        const std::size_t from = scanner->Requests().size();
        slider->setSliderDown(true);
        slider->setSliderPosition(target);
        slider->setSliderDown(false);
        const auto sent = scanner->WaitForRequest(from, [&](const DeviceRequest& r) {
            return r.kind == "SET_CUR" && r.unit == c.unit && r.selector == c.selector &&
                   r.values.size() > std::size_t(c.field) &&
                   r.values[std::size_t(c.field)] == target;
        });
        EXPECT_TRUE(sent) << "slider " << c.slider << " to " << target << " did not reach unit "
                          << c.unit << " selector " << c.selector;
        EXPECT_EQ(ReadControl(scanner->VideoNode(), c.v4l2), std::optional<int>(target))
            << "slider " << c.slider;
    }
}

// Under Negative the picture settings act on the positive, after the
// inversion: the device stays at its own defaults, whatever the sliders say.
TEST_F(RealWindowTest, UnderNegativeTheDeviceKeepsItsDefaults) {
    ASSERT_TRUE(Plug({"--profile", "raw-film"}));
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    Click(IDC_FILM_NEGATIVE);
    for (const SliderControl& c : kSliderControls) {
        auto* slider = static_cast<QSlider*>(Item(c.slider));
        ASSERT_TRUE(slider->isEnabled()) << "slider " << c.slider;
        const std::optional<int> before = ReadControl(scanner->VideoNode(), c.v4l2);
        ASSERT_TRUE(before) << "slider " << c.slider;
        const int target = SliderTarget(slider);
        ASSERT_NE(target, *before) << "slider " << c.slider;
        slider->setSliderDown(true);
        slider->setSliderPosition(target);
        slider->setSliderDown(false);
        ASSERT_TRUE(WaitForLiveFrames(2)) << scanner->Log();
        EXPECT_EQ(slider->value(), target) << "slider " << c.slider;
        EXPECT_EQ(ReadControl(scanner->VideoNode(), c.v4l2), before) << "slider " << c.slider;
    }
}

TEST_F(RealWindowTest, WithoutRollTheStandInKeepsTheFilmType) {
    ASSERT_TRUE(Plug({"--profile", "raw-film"}));
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    // uvcvideo has no V4L2 control for the camera terminal's Roll.
    v4l2_queryctrl query{};
    const int fd = ::open(scanner->VideoNode().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::vector<std::uint32_t> ids;
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (::ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        ids.push_back(query.id);
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    EXPECT_FALSE(ids.empty());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::uint32_t(V4L2_CID_PAN_ABSOLUTE)), 1);

    // Slide and Negative stills of the same film. Under Slide the stand-in
    // hands the device's still on byte for byte; under Negative it decodes,
    // processes and re-encodes it. Roll never reaches the device.
    Click(IDC_FILM_SLIDE);
    ASSERT_TRUE(ScanOne());
    Click(IDC_FILM_NEGATIVE);
    ASSERT_TRUE(ScanOne());
    std::vector<long long> sentSizes; // bytes of every still-size frame the device sent
    for (const DeviceRequest& r : scanner->Requests()) {
        EXPECT_FALSE(r.kind == "SET_CUR" && r.unit == kCameraTerminal &&
                     r.selector == kCtRollAbsolute)
            << r.line;
        if (r.kind == "frame" && r.line.find(" 2592x1944 ") != std::string::npos) {
            const auto at = r.line.find("bytes=");
            if (at != std::string::npos)
                sentSizes.push_back(std::atoll(r.line.c_str() + at + 6));
        }
    }
    ASSERT_FALSE(sentSizes.empty()) << "the record shows no frame sent at the still size";
    const auto sent = [&](const QByteArray& still) {
        return std::count(sentSizes.begin(), sentSizes.end(), still.size()) > 0;
    };
    const QByteArray& slideBytes = dialog->Images()[0].bytes;
    const QByteArray& negativeBytes = dialog->Images()[1].bytes;
    EXPECT_TRUE(sent(slideBytes)) << "the Slide still is not a frame as the device sent it";
    EXPECT_FALSE(sent(negativeBytes)) << "the Negative still went on unprocessed";
    const QImage slideStill = Still(0), negativeStill = Still(1);
    ASSERT_EQ(negativeStill.size(), QSize(2592, 1944));
    const ChannelMeans slide = MeansOf(slideStill);
    const ChannelMeans negative = MeansOf(negativeStill);
    std::printf("slide still means r %.0f g %.0f b %.0f; negative still r %.0f g %.0f b %.0f\n",
                slide.red, slide.green, slide.blue, negative.red, negative.green, negative.blue);
    const double change = std::abs(slide.red - negative.red) +
                          std::abs(slide.green - negative.green) +
                          std::abs(slide.blue - negative.blue);
    EXPECT_GT(change, 20.0) << "the Negative still looks like the Slide one";
    if (QFileInfo(QStringLiteral("/scratch")).isWritable()) {
        slideStill.save(QStringLiteral("/scratch/still-slide.png"));
        negativeStill.save(QStringLiteral("/scratch/still-negative.png"));
    }
}

TEST_F(RealWindowTest, TheButtonTakesAStill) {
    ASSERT_TRUE(Plug());
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    ASSERT_TRUE(WaitForLiveFrames(1));
    // uvcvideo's input device from the status endpoint is opened with the
    // device; a press reaches the window as a still without Scan.
    for (int press = 1; press <= 2; ++press) {
        ASSERT_TRUE(scanner->PressButton());
        ASSERT_TRUE(WaitUntil([&] { return dialog->Images().size() == std::size_t(press); }, 60s))
            << "press " << press << "\n"
            << scanner->Log();
        EXPECT_EQ(Still(press - 1).size(), QSize(2592, 1944));
    }
}

TEST_F(RealWindowTest, ScanThreeRotateAndSaveThroughTheWindow) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(Plug());
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    ASSERT_TRUE(WaitForLiveFrames(1));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ScanOne()) << "still " << i + 1;
    // The third is selected: turn it once.
    ASSERT_EQ(dialog->Selected(), 2);
    Click(IDC_ROTATE);
    static_cast<QLineEdit*>(Item(IDC_SAVE_FOLDER))->setText(folder.path());
    Click(IDC_FORMAT_JPG);
    Click(IDC_SAVE);
    ASSERT_TRUE(WaitUntil([&] { return dialog->Images().empty(); }, 120s));
    const QFileInfoList files =
        QDir(folder.path()).entryInfoList({"*.jpg"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3);
    // 135 film at Standard resolution: 2592 x 1744, turned 1744 x 2592.
    const QSize sizes[] = {{2592, 1744}, {2592, 1744}, {1744, 2592}};
    for (int i = 0; i < 3; ++i) {
        QImageReader reader(files[i].filePath(), "jpeg");
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), sizes[i]) << files[i].fileName().toStdString();
        EXPECT_TRUE(files[i].fileName().endsWith(QString::asprintf("_%02d.jpg", i + 1)));
        EXPECT_GT(MeansOf(image).Luma(), 8.0) << files[i].fileName().toStdString();
    }
    EXPECT_TRUE(shell.messages.empty());
}

} // namespace
