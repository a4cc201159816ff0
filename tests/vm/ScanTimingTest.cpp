// How long a still takes on the real driver, split into the device's part
// (noticing the trigger, stream off, format switch, stream on, the frames
// dropped and the one kept) and ours (film processing, handing over, the
// thumbnail), beside the same switch done by v4l2-ctl.

#include "RealScannerFixture.h"

#include "platform/devices/v4l2/V4l2Stream.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Where the time of a still went, as the V4L2 stream logs it when it hands
// the still on (milliseconds).
struct StillTaken {
    qint64 at = -1; // when the stream handed the still on, on the test's clock
    double noticed = 0, switched = 0, keptAfter = 0;
    int dropped = 0;
};

// Follows the capture category's debug output: when the V4L2 stream handed
// the last still on (on its polling thread), and how its time split.
class StillLog {
public:
    StillLog() {
        instance_ = this;
        clock_.start();
        QLoggingCategory::setFilterRules(QStringLiteral("quillet.capture.debug=true"));
        previous_ = qInstallMessageHandler(&Handle);
    }
    ~StillLog() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        instance_ = nullptr;
    }
    qint64 Now() const { return clock_.nsecsElapsed() / 1000000; }
    StillTaken Last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (instance_)
            instance_->Note(text);
        if (type != QtDebugMsg && instance_ && instance_->previous_)
            instance_->previous_(type, context, text);
    }
    void Note(const QString& text) {
        static const QRegularExpression taken(QStringLiteral(
            R"(^still \d+x\d+ taken [\d.]+ ms after it was asked: noticed after ([\d.]+) ms, )"
            R"(stream switched in ([\d.]+) ms, (\d+) frames dropped and one kept in ([\d.]+) ms)"));
        const QRegularExpressionMatch m = taken.match(text);
        if (!m.hasMatch())
            return;
        StillTaken still;
        still.at = Now();
        still.noticed = m.captured(1).toDouble();
        still.switched = m.captured(2).toDouble();
        still.dropped = m.captured(3).toInt();
        still.keptAfter = m.captured(4).toDouble();
        std::lock_guard lock(mutex_);
        last_ = still;
    }

    static inline StillLog* instance_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QElapsedTimer clock_;
    mutable std::mutex mutex_;
    StillTaken last_;
};

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? T(-1) : values[values.size() / 2];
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

    StillLog log;
    ShowWindow();
    ASSERT_TRUE(WaitUntil([&] { return DeviceOpen(); }, 60s)) << scanner->Log();
    ASSERT_TRUE(WaitForLiveFrames(3));
    // The device's part ends when the stream hands the still on; what
    // follows is ours: under Negative the film processing of the still, and
    // under Slide too with this scanner, whose firmware sends a positive
    // (the stand-in undoes its inversion).
    struct Split {
        std::vector<qint64> device, ours;
        std::vector<double> noticed, switched, keptAfter;
        std::vector<int> dropped;
    };
    Split slide, negative;
    for (Split* split : {&slide, &negative}) {
        Click(split == &slide ? IDC_FILM_SLIDE : IDC_FILM_NEGATIVE);
        ASSERT_TRUE(WaitForLiveFrames(2));
        for (int i = 0; i < 4; ++i) {
            const qint64 start = log.Now();
            ASSERT_TRUE(ScanOne());
            const qint64 end = log.Now();
            const StillTaken taken = log.Last();
            ASSERT_GE(taken.at, start) << "the stream logged no still";
            split->device.push_back(taken.at - start);
            split->ours.push_back(end - taken.at);
            split->noticed.push_back(taken.noticed);
            split->switched.push_back(taken.switched);
            split->keptAfter.push_back(taken.keptAfter);
            split->dropped.push_back(taken.dropped);
            ASSERT_TRUE(WaitForLiveFrames(2)); // back to the preview before the next
        }
    }
    std::vector<qint64> devices = slide.device;
    devices.insert(devices.end(), negative.device.begin(), negative.device.end());
    const qint64 device = Median(devices);
    std::printf("v4l2-ctl, switch to 2592x1944 and one frame: %lld ms (frames %lld ms apart)\n",
                static_cast<long long>(tool), static_cast<long long>(frameGap));
    for (const Split* split : {&slide, &negative})
        std::printf("Scan to strip, %s (medians of 4): device %lld ms (noticed %.0f, switch "
                    "%.0f, %d dropped and one kept %.0f) + ours %lld ms\n",
                    split == &slide ? "Slide" : "Negative",
                    static_cast<long long>(Median(split->device)), Median(split->noticed),
                    Median(split->switched), Median(split->dropped), Median(split->keptAfter),
                    static_cast<long long>(Median(split->ours)));
    // Every still drops the same warm-up frames, and no more: the kept
    // frame is the first good one after them.
    for (const Split* split : {&slide, &negative})
        for (int dropped : split->dropped)
            EXPECT_EQ(dropped, StillTiming().warmupFrames);
    // Our device part is v4l2-ctl's switch plus the warm-up frames the
    // stream drops on purpose after a switch, with a margin for the
    // machine's noise and for noticing the trigger (the polling thread may
    // be busy with a live frame when Scan comes).
    const qint64 bound = tool + StillTiming().warmupFrames * frameGap + 500;
    EXPECT_LE(device, bound) << "device part " << device << " ms, v4l2-ctl " << tool
                             << " ms, frames " << frameGap << " ms apart";
}

} // namespace
