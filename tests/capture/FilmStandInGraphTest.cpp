// The capture graph as the window builds it, over a scanner without Roll (the
// film stand-in sits in front of it) and over one with Roll (nothing does).

#include "ScannerGraphFixture.h"

#include "common/GraphTestSupport.h"

#include "capture/CaptureGraph.h"
#include "capture/StreamFormats.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/imaging/Jpeg.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Reads only the JPEG header and returns turbojpeg's subsampling code, or -1 when the header
// cannot be parsed, so a broken still never counts as 4:4:4.
int Subsampling(const QByteArray& jpeg) {
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = -1, colourspace = 0;
    if (tjDecompressHeader3(
            handle, reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.constData())),
            static_cast<unsigned long>(jpeg.size()), &w, &h, &subsampling, &colourspace) != 0)
        subsampling = -1;
    tjDestroy(handle);
    return subsampling;
}

VirtualScannerConfig Config(bool withRoll) {
    VirtualScannerConfig config;
    if (!withRoll)
        config.cameraControl.erase(CameraControl_Roll);
    return config;
}

using FilmStandInGraphTest = ScannerGraphFixture;

TEST_F(FilmStandInGraphTest, FormatsPreviewAndStillsByFilmSize) {
    struct Case {
        bool withRoll;
        int filmSize;
        QSize live, still;
    };
    // 126 film takes the square 1600x1600 format on both pins; 135 takes 1280x960 for preview and
    // 2592x1944 for stills, with or without Roll.
    const Case cases[] = {
        {false, kFilmSize135, {1280, 960}, {2592, 1944}},
        {false, kFilmSize126, {1600, 1600}, {1600, 1600}},
        {true, kFilmSize135, {1280, 960}, {2592, 1944}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Roll " << c.withRoll << " film size " << c.filmSize);
        // Prepare selects both pin formats by film size before the graph is built.
        Prepare(Config(c.withRoll), true, c.filmSize);
        ASSERT_TRUE(graph);
        ASSERT_EQ(graph->Build(), S_OK);
        // The stand-in's capture pin connects as RGB32: no decoder.
        const std::vector<QString> names = FilterNames(graph->graph.get());
        EXPECT_EQ(std::count(names.begin(), names.end(), QStringLiteral("MJPEG Decompressor")),
                  c.withRoll ? 1 : 0);
        // The formats the program chose and reads back are the device's.
        MediaTypePtr format;
        LONG w = 0, h = 0;
        ASSERT_EQ(graph->GetCaptureFormat(&format), S_OK);
        ASSERT_TRUE(GetVideoInfoSize(*format, &w, &h));
        EXPECT_EQ(QSize(w, h), c.live);
        ASSERT_EQ(Run(), S_OK);
        StillFrameInfo info;
        ASSERT_EQ(UpdateStillFrameInfo(*graph, info), S_OK);
        EXPECT_EQ(QSize(info.width, info.height), c.still);
        // Two preview frames show the stream is flowing before the still is triggered.
        ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForFrames(2, 10s));

        ASSERT_EQ(Trigger(), S_OK);
        ASSERT_TRUE(sink.WaitFor(1, 10s));
        const QByteArray still = sink.stills.front();
        int sw = 0, sh = 0;
        ASSERT_TRUE(ReadJpegSize(reinterpret_cast<const std::uint8_t*>(still.constData()),
                                 static_cast<std::size_t>(still.size()), &sw, &sh));
        EXPECT_EQ(QSize(sw, sh), c.still);
        // Processed by the stand-in under the default Roll 1, or the
        // device's own bytes.
        EXPECT_EQ(Subsampling(still) == TJSAMP_444, !c.withRoll);
        EXPECT_EQ(graph->Stop(), S_OK);
        // Torn down per case so the next Prepare plugs a fresh scanner; the sink is emptied
        // because stills.front() must be this case's still.
        TearDown();
        sink.stills.clear();
    }
}

TEST_F(FilmStandInGraphTest, RunResultsOfTheDevicePassThrough) {
    struct Case {
        bool busy;
        std::chrono::milliseconds delay;
        HRESULT expected;
    };
    // With the device busy, Run reports its sharing violation whether the device fails at once or
    // after a 200 ms start delay; without it, Run waits out the delay and succeeds.
    const Case cases[] = {
        {true, 0ms, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
        {true, 200ms, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)}, // fails once started
        {false, 200ms, S_OK},                                       // waited for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay.count());
        VirtualScannerConfig config = Config(false);
        config.busy = c.busy;
        config.startDelay = c.delay;
        Prepare(config);
        ASSERT_TRUE(graph);
        ASSERT_EQ(graph->Build(), S_OK);
        EXPECT_EQ(Run(), c.expected);
        TearDown();
    }
}

// A still is triggered and left pending when the graph is dropped, with or without unplugging
// first; afterwards the scanner must refuse a frame request.
TEST_F(FilmStandInGraphTest, DestroyOrUnplugWhileStreamingIsSafe) {
    for (bool unplugFirst : {false, true}) {
        SCOPED_TRACE(unplugFirst);
        Prepare(Config(false));
        ASSERT_TRUE(graph);
        ASSERT_EQ(graph->Build(), S_OK);
        ASSERT_EQ(Run(), S_OK);
        ASSERT_TRUE(VirtualScannerProbe(*scanner).WaitForFrames(2, 10s));
        ASSERT_EQ(Trigger(), S_OK);
        if (unplugFirst)
            scanner->Unplug();
        // Dropping the graph mid-stream is the step under test; TearDown then unplugs whatever
        // scanner remains.
        graph.reset();
        EXPECT_FALSE(VirtualScannerProbe(*scanner).RequestFrame());
        TearDown();
        sink.stills.clear();
    }
}

} // namespace
