// How long a still takes on the real driver, split into the device's part
// (stream off, format switch, stream on, the frames dropped and the one
// kept) and ours (film processing, decoding, the thumbnail), beside the same
// switch done by v4l2-ctl.

#include "RealScannerFixture.h"

#include "platform/devices/v4l2/V4l2Stream.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// When the window's still handler received the still (on the streaming
// thread), from the capture category's debug output.
class StillArrivals {
public:
    StillArrivals() {
        instance_ = this;
        clock_.start();
        QLoggingCategory::setFilterRules(QStringLiteral("quillet.capture.debug=true"));
        previous_ = qInstallMessageHandler(&Handle);
    }
    ~StillArrivals() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        instance_ = nullptr;
    }
    qint64 Now() const { return clock_.nsecsElapsed() / 1000000; }
    // The time of the last arrival, -1 when none.
    qint64 Last() const { return last_.load(); }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (instance_ && text.startsWith(QStringLiteral("still received:")))
            instance_->last_ = instance_->Now();
        if (type != QtDebugMsg && instance_ && instance_->previous_)
            instance_->previous_(type, context, text);
    }
    static inline StillArrivals* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QElapsedTimer clock_;
    std::atomic<qint64> last_{-1};
};

qint64 Median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// Milliseconds v4l2-ctl needs to set the still format, stream `frames`
// frames and stop; -1 when it fails.
qint64 V4l2CtlStill(const std::string& node, int frames) {
    QProcess tool;
    QElapsedTimer clock;
    clock.start();
    tool.start(QStringLiteral("v4l2-ctl"),
               {QStringLiteral("-d"), QString::fromStdString(node),
                QStringLiteral("--set-fmt-video=width=2592,height=1944,pixelformat=MJPG"),
                QStringLiteral("--stream-mmap"), QStringLiteral("--stream-count=%1").arg(frames)});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return -1;
    return clock.elapsed();
}

using RealTimingTest = RealScannerWindowTest;

TEST_F(RealTimingTest, ScanToStripBesideV4l2Ctl) {
    ASSERT_TRUE(Plug());
    // v4l2-ctl first, while nobody else has the device: one frame, and four
    // to learn how far apart the frames of the still size come.
    std::vector<qint64> one, four;
    for (int i = 0; i < 3; ++i) {
        one.push_back(V4l2CtlStill(scanner->VideoNode(), 1));
        four.push_back(V4l2CtlStill(scanner->VideoNode(), 4));
        ASSERT_GE(one.back(), 0) << "v4l2-ctl (v4l-utils) failed";
        ASSERT_GE(four.back(), 0);
    }
    const qint64 tool = Median(one);
    const qint64 frameGap = std::max<qint64>(0, (Median(four) - tool) / 3);

    StillArrivals arrivals;
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    ASSERT_TRUE(WaitForLiveFrames(3));
    // Slide: the still goes to the window as it came, so its arrival marks
    // the end of the device's part. Negative adds the film processing.
    struct Split {
        std::vector<qint64> device, ours;
    };
    Split slide, negative;
    for (Split* split : {&slide, &negative}) {
        Click(split == &slide ? IDC_FILM_SLIDE : IDC_FILM_NEGATIVE);
        ASSERT_TRUE(WaitForLiveFrames(2));
        for (int i = 0; i < 4; ++i) {
            const qint64 start = arrivals.Now();
            ASSERT_TRUE(ScanOne());
            const qint64 end = arrivals.Now();
            const qint64 arrived = arrivals.Last();
            ASSERT_GE(arrived, start);
            split->device.push_back(arrived - start);
            split->ours.push_back(end - arrived);
            ASSERT_TRUE(WaitForLiveFrames(2)); // back to the preview before the next
        }
    }
    const qint64 device = Median(slide.device);
    const qint64 slideOurs = Median(slide.ours);
    const qint64 negativeTotal = Median(negative.device) + Median(negative.ours);
    std::printf("v4l2-ctl, switch to 2592x1944 and one frame: %lld ms (frames %lld ms apart)\n"
                "Scan to strip, Slide: device %lld ms + ours %lld ms\n"
                "Scan to strip, Negative: %lld ms in all, ours about %lld ms\n",
                static_cast<long long>(tool), static_cast<long long>(frameGap),
                static_cast<long long>(device), static_cast<long long>(slideOurs),
                static_cast<long long>(negativeTotal),
                static_cast<long long>(negativeTotal - device));
    // Our device part is v4l2-ctl's switch plus the warm-up frames the
    // stream drops on purpose after a switch, with a margin for the
    // machine's noise.
    const qint64 bound = tool + StillTiming().warmupFrames * frameGap + 500;
    EXPECT_LE(device, bound) << "device part " << device << " ms, v4l2-ctl " << tool
                             << " ms, frames " << frameGap << " ms apart";
}

} // namespace
