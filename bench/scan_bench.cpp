// Scan to the still in the strip, through the real window on the V4L2
// backend, over the scripted UVC driver paced like a scanner: 15 frames a
// second live at 1280 x 960, 5 at the still size 2592 x 1944, MJPEG. Each
// scan is split by the driver's timeline into the device's part (noticing
// the trigger, stream off / format switch / stream on, the frames dropped
// and the one kept) and ours (from the kept frame to the thumbnail: Huffman
// tables, film processing, the hand-over, thumbnail and view). Then our part
// again piece by piece on the same still, and discovery of one scanner.
//
// Run: build/bench/scan_bench (offscreen unless a display is asked for).

#include "FakeUvcDriver.h"
#include "UvcTestDevices.h"
#include "mainwindow/EventWait.h"

#include "capture/DeviceDiscovery.h"
#include "capture/ExtensionUnitControl.h"
#include "imagestore/ImageRecord.h"
#include "imagestore/RenderImage.h"
#include "mainwindow/CQuilletDlg.h"
#include "platform/devices/v4l2/FrameData.h"
#include "platform/devices/v4l2/V4l2Backend.h"
#include "platform/devices/v4l2/V4l2Stream.h"
#include "platform/devices/virtual/VirtualScanner.h"
#include "platform/devices/virtual/VirtualScannerProbe.h"
#include "platform/imaging/FilmStill.h"
#include "platform/imaging/Jpeg.h"
#include "resources/ResourceIds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The one node the fake driver adds, paces and records a timeline for; every timeline read in this
// file is this node's.
constexpr auto kNode = "/dev/video0";
constexpr auto kLiveInterval = std::chrono::microseconds(66667); // 15 frames a second
constexpr auto kStillInterval = std::chrono::microseconds(200000); // 5 frames a second
// The JPEG quality of every frame ScannerFrames encodes.
constexpr int kQuality = 85;

using Clock = std::chrono::steady_clock;

// The duration as fractional milliseconds, the unit of every counter below.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Makes ClearImageList public and reads the dialog's image list and view rectangle, so the
// benchmarks can empty the strip and see its size and the view's.
class BenchDialog : public CQuilletDlg {
public:
    using CQuilletDlg::ClearImageList;
    std::size_t Stills() const { return m_imageList.size(); }
    QSize ViewSize() const { return m_viewRect.size(); }
};

// The scanner's pictures: the virtual scanner's film at each size.
struct Frames {
    // The encoded frames at 1280 x 960, 2592 x 1944 and 1600 x 1600.
    std::vector<std::uint8_t> live, still, square;
};
// Built once: the virtual scanner is plugged with no frame interval, renders its picture at each
// size, and is unplugged; every Rig and OwnPartPieces reuse these bytes.
const Frames& ScannerFrames() {
    static const Frames frames = [] {
        VirtualScannerConfig config;
        config.frameInterval = 0ms;
        auto scanner = VirtualScanner::Plug(config);
        VirtualScannerProbe probe(*scanner);
        auto encode = [&](int w, int h) {
            const QByteArray bytes = EncodeJpeg(probe.RenderPicture(w, h), kQuality);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        };
        Frames f{encode(1280, 960), encode(2592, 1944), encode(1600, 1600)};
        scanner->Unplug();
        return f;
    }();
    return frames;
}

// Each Rig makes a fresh fake driver with one scanner node, whose live format is paced at 15
// frames a second and both still formats at 5, then registers the V4L2 backend over it.
struct Rig {
    std::shared_ptr<FakeUvcDriver> fake = std::make_shared<FakeUvcDriver>();
    std::unique_ptr<V4l2Backend> backend;
    std::unique_ptr<BenchDialog> dialog;

    Rig() {
        fake->AddNode(ScannerNode(kNode));
        const Frames& f = ScannerFrames();
        fake->PaceFrames(kNode, kMjpeg1280, kLiveInterval, {f.live, 0});
        fake->PaceFrames(kNode, kMjpeg2592, kStillInterval, {f.still, 0});
        fake->PaceFrames(kNode, kMjpeg1600, kStillInterval, {f.square, 0});
        backend = std::make_unique<V4l2Backend>(fake);
        backend->Register();
    }
    // The dialog is reset first, then the backend; fake, declared first, outlives both.
    ~Rig() {
        dialog.reset();
        backend.reset();
    }
};

// What the driver's timeline says about one still taken after `from`.
struct StillTimes {
    Clock::time_point streamOff, streamOn, kept, resumed;
    int dropped = 0;
};
// A stage machine over the events at or after `from`: STREAMOFF, the switch to the still format,
// STREAMON, then still dequeues up to the next STREAMOFF, then the live STREAMON. Any stage left
// unfinished, or no still frame, gives nullopt.
std::optional<StillTimes> ReadTimeline(const std::vector<FakeEvent>& timeline,
                                       Clock::time_point from) {
    StillTimes t;
    enum { Off, Format, On, Frames, Resumed, Done } stage = Off;
    int stillFrames = 0;
    for (const FakeEvent& e : timeline) {
        if (e.at < from)
            continue;
        switch (stage) {
        case Off:
            if (e.what == "STREAMOFF") {
                t.streamOff = e.at;
                stage = Format;
            }
            break;
        case Format:
            if (e.what == "S_FMT MJPG 2592x1944")
                stage = On;
            break;
        case On:
            if (e.what == "STREAMON") {
                t.streamOn = e.at;
                stage = Frames;
            }
            break;
        case Frames:
            // Each still dequeue overwrites `kept`, so it ends as the last one's time; with three
            // such events, `kept` is the third and two count as dropped.
            if (e.what == "DQBUF 2592x1944") {
                ++stillFrames;
                t.kept = e.at;
            } else if (e.what == "STREAMOFF") {
                stage = Resumed;
            }
            break;
        case Resumed:
            if (e.what == "STREAMON") {
                t.resumed = e.at;
                stage = Done;
            }
            break;
        case Done:
            break;
        }
    }
    if (stage != Done || stillFrames == 0)
        return std::nullopt;
    t.dropped = stillFrames - 1;
    return t;
}

int LiveFramesSince(const std::vector<FakeEvent>& timeline, Clock::time_point from) {
    int n = 0;
    for (const FakeEvent& e : timeline)
        if (e.at >= from && e.what == "DQBUF 1280x960")
            ++n;
    return n;
}

void ScanToStrip(benchmark::State& state) {
    Rig rig;
    rig.dialog = std::make_unique<BenchDialog>();
    rig.dialog->show();
    BenchDialog& dlg = *rig.dialog;
    auto* scan = static_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_SCAN));
    // The live picture is running before the first scan.
    if (!WaitUntil([&] { return LiveFramesSince(rig.fake->Timeline(kNode), {}) >= 5; })) {
        state.SkipWithError("no live picture");
        return;
    }

    double noticed = 0, switched = 0, frames = 0, device = 0, own = 0, back = 0;
    int dropped = 0, scans = 0;
    for (auto _ : state) {
        // The strip is emptied once it holds 11 stills, so after a scan it never holds more than
        // 11.
        if (dlg.Stills() >= 11)
            dlg.ClearImageList();
        const std::size_t before = dlg.Stills();
        const Clock::time_point start = Clock::now();
        scan->click();
        // The still reaching the strip ends the timed span.
        if (!WaitUntil([&] { return dlg.Stills() > before; })) {
            state.SkipWithError("no still came");
            return;
        }
        const Clock::time_point inStrip = Clock::now();
        // The live picture back and running before the next scan.
        std::optional<StillTimes> t;
        // The wait's result is ignored; a missing timeline is caught just below, and three live
        // frames after the resume mean the next scan starts with the live picture running.
        WaitUntil([&] {
            t = ReadTimeline(rig.fake->Timeline(kNode), start);
            return t && LiveFramesSince(rig.fake->Timeline(kNode), t->resumed) >= 3;
        });
        if (!t) {
            state.SkipWithError("the driver's timeline shows no switch");
            return;
        }
        // Manual time is the click to the strip only; waiting for the live picture is left out.
        state.SetIterationTime(std::chrono::duration<double>(inStrip - start).count());
        noticed += Ms(t->streamOff - start);
        switched += Ms(t->streamOn - t->streamOff);
        frames += Ms(t->kept - t->streamOn);
        // device is noticed + switch + frames, since kept − start = (off − start) + (on − off) +
        // (kept − on).
        device += Ms(t->kept - start);
        own += Ms(inStrip - t->kept);
        // Measured from the kept frame to the live STREAMON.
        back += Ms(t->resumed - t->kept);
        dropped += t->dropped;
        ++scans;
    }
    // Sums over the scans, divided once after the loop.
    auto average = [&](double sum) { return benchmark::Counter(sum / scans); };
    state.counters["1_noticed_ms"] = average(noticed);
    state.counters["2_switch_ms"] = average(switched);
    state.counters["3_frames_ms"] = average(frames);
    state.counters["4_device_ms"] = average(device);
    state.counters["5_own_ms"] = average(own);
    state.counters["6_live_back_ms"] = average(back);
    state.counters["dropped"] = average(dropped);
    state.SetLabel("device = noticed + switch + frames (dropped + kept); own = kept frame to "
                   "thumbnail");
}
// A fixed 12 scans, timed by the SetIterationTime values.
BENCHMARK(ScanToStrip)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

// Our part piece by piece, on the still the scanner sends.
void OwnPartPieces(benchmark::State& state) {
    const std::vector<std::uint8_t>& still = ScannerFrames().still;
    // A dialog is shown only to read its view size, then destroyed when the lambda returns.
    const QSize view = [] {
        BenchDialog dialog;
        dialog.show();
        return dialog.ViewSize();
    }();
    double tables = 0, film = 0, thumbnail = 0;
    int n = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        // Three spans on the steady clock, split by t0 to t3 and averaged over n.
        const std::vector<std::uint8_t> complete = WithHuffmanTables(still.data(), still.size());
        const Clock::time_point t1 = Clock::now();
        const QByteArray processed =
            ProcessFilmStill(complete.data(), complete.size(), FilmMode::Negative);
        const Clock::time_point t2 = Clock::now();
        ImageRecord record =
            MakeImageRecord(reinterpret_cast<const std::uint8_t*>(processed.constData()),
                            static_cast<int>(processed.size()), 0, 0, 2592, 1944);
        // Both render calls fall in the thumbnail span, the first with true as its third argument.
        RenderRecordImages(record, view, true);
        RenderRecordImages(record, view);
        const Clock::time_point t3 = Clock::now();
        benchmark::DoNotOptimize(record.thumbnail.constBits());
        tables += Ms(t1 - t0);
        film += Ms(t2 - t1);
        thumbnail += Ms(t3 - t2);
        ++n;
    }
    state.counters["huffman_ms"] = benchmark::Counter(tables / n);
    state.counters["film_ms"] = benchmark::Counter(film / n);
    state.counters["thumbnail_view_ms"] = benchmark::Counter(thumbnail / n);
    state.SetLabel("film = decode 2592x1944, film levels, encode; thumbnail and view drawn");
}
BENCHMARK(OwnPartPieces)->Iterations(5)->Unit(benchmark::kMillisecond);

// Discovery of one scanner, with the length-query pause real and counted.
int g_pauses = 0;
void CountedPause(std::chrono::milliseconds duration) {
    ++g_pauses;
    // The sleep is real, so each pause is part of the timed discovery.
    std::this_thread::sleep_for(duration);
}

void DiscoverOneScanner(benchmark::State& state) {
    Rig rig;
    // The previous pause function is restored after the loop.
    const auto previous = ExtensionUnitControl::SetPauseFunction(&CountedPause);
    g_pauses = 0;
    int runs = 0;
    for (auto _ : state) {
        QString path;
        ComPtr<IBaseFilter> filter;
        // The first failure stops the loop, so `runs` counts only the discoveries that found a
        // scanner.
        if (!FindScannerDevice(QString(), &path, &filter)) {
            state.SkipWithError("not found");
            break;
        }
        ++runs;
    }
    ExtensionUnitControl::SetPauseFunction(previous);
    // Pauses per successful discovery, or 0 when none succeeded.
    state.counters["pauses"] = benchmark::Counter(runs ? double(g_pauses) / runs : 0);
}
BENCHMARK(DiscoverOneScanner)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Offscreen only when QT_QPA_PLATFORM is unset or empty; setting it asks for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Runs the three benchmarks the BENCHMARK macros registered.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
