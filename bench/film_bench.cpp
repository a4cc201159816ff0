// What film processing adds to the scanner's pictures when the film type is
// done in software: a live MJPEG frame (1280 x 960) decoded with and without
// the negative processing, and a 2592 x 1944 still decoded and encoded again
// (quality 100, 4:4:4) with and without it. The processing is the film
// stand-in's: the Negative preset's picture settings applied to the positive.
// Each processing benchmark runs on the dispatched path (/0: the hand-written
// AVX-512 where the processor has it) and without it (/1: the loops the
// compiler vectorised, in their clone for this processor); at the end the
// figures the film type is held to are printed from the same run: a live
// frame's processing over its decode in ms, a still's processing against its decode
// and encode as a ratio.

#include "platform/imaging/FilmProcessor.h"
#include "platform/imaging/FilmStill.h"
#include "platform/imaging/Jpeg.h"

#include <QByteArray>
#include <QImage>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// A scene with smooth gradients, round shapes and fine grain, so that the
// JPEG carries about as much as a real picture; printed as a colour negative
// on an orange mask.
QImage NegativeScene(int width, int height) {
    // Each channel's positive level to the level read through the film.
    const double mask[3] = {0.85, 0.55, 0.35};
    const double contrast[3] = {0.6, 0.65, 0.7};
    std::array<std::array<int, 256>, 3> film{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const double exposure = std::pow(v / 255.0, 2.2);
            const double t = mask[c] * std::pow((exposure + 0.02) / 0.02, -contrast[c]);
            film[c][v] = static_cast<int>(std::lround(255.0 * std::pow(t, 1.0 / 2.2)));
        }
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            const double u = double(x) / width, v = double(y) / height;
            const double dx = u - 0.6, dy = v - 0.4;
            const bool disc = dx * dx + dy * dy < 0.04;
            int r = static_cast<int>(255 * u) + grain;
            int g = static_cast<int>(255 * v) + grain;
            int b = static_cast<int>(127 + 120 * std::sin(12 * u + 7 * v)) + grain;
            if (disc) {
                r = 220 + grain;
                g = 170 + grain;
                b = 140 + grain;
            }
            row[x] = qRgb(film[0][std::clamp(r, 0, 255)], film[1][std::clamp(g, 0, 255)],
                          film[2][std::clamp(b, 0, 255)]);
        }
    }
    return image;
}

// The scanner's MJPEG: quality 85, 4:2:2 chroma.
QByteArray MjpegLike(const QImage& image) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (!handle || tjCompress2(handle, image.constBits(), image.width(),
                               static_cast<int>(image.bytesPerLine()), image.height(), TJPF_BGRX,
                               &out, &size, TJSAMP_422, 85, 0) != 0)
        std::abort();
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    tjFree(out);
    tjDestroy(handle);
    return result;
}

const QByteArray& Frame() {
    static const QByteArray frame = MjpegLike(NegativeScene(1280, 960));
    return frame;
}

const QByteArray& Still() {
    static const QByteArray still = MjpegLike(NegativeScene(2592, 1944));
    return still;
}

// The stand-in's rendering under the Negative preset.
FilmRendering NegativePreset(FilmMode mode = FilmMode::Negative) {
    FilmRendering rendering;
    rendering.mode = mode;
    rendering.firmwareCast = true;
    rendering.settings = {2, 70, mode == FilmMode::Grey ? 0 : 63, 400, 145, 110, 100};
    return rendering;
}

const std::uint8_t* Bytes(const QByteArray& data) {
    return reinterpret_cast<const std::uint8_t*>(data.constData());
}

std::size_t Size(const QByteArray& data) {
    return static_cast<std::size_t>(data.size());
}

void BM_DecodeFrame(benchmark::State& state) {
    const QByteArray& jpeg = Frame();
    for (auto _ : state) {
        QImage frame = DecodeJpeg(Bytes(jpeg), Size(jpeg));
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// Argument 0: the dispatched path; 1: without the hand-written AVX-512.
void ChoosePath(const benchmark::State& state) {
    AllowWideFilmTables(state.range(0) == 0);
}

void BM_DecodeAndProcessFrame(benchmark::State& state) {
    ChoosePath(state);
    const QByteArray& jpeg = Frame();
    FilmProcessor processor;
    processor.SetRendering(NegativePreset());
    for (auto _ : state) {
        QImage frame = DecodeFilmFrame(Bytes(jpeg), Size(jpeg), processor);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// The processing alone on a decoded frame, estimate and tables included.
void BM_ProcessFrame(benchmark::State& state, FilmMode mode) {
    ChoosePath(state);
    const QByteArray& jpeg = Frame();
    QImage frame = DecodeJpeg(Bytes(jpeg), Size(jpeg));
    FilmProcessor processor;
    processor.SetRendering(NegativePreset(mode));
    for (auto _ : state) {
        processor.ProcessFrame(frame.bits(), frame.width(), frame.height(), frame.bytesPerLine());
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void BM_DecodeEncodeStill(benchmark::State& state) {
    const QByteArray& jpeg = Still();
    for (auto _ : state) {
        const QByteArray out =
            EncodeJpeg(DecodeJpeg(Bytes(jpeg), Size(jpeg)), 100, JpegChroma::Full444);
        benchmark::DoNotOptimize(out.constData());
    }
}

void BM_DecodeProcessEncodeStill(benchmark::State& state) {
    ChoosePath(state);
    const QByteArray& jpeg = Still();
    for (auto _ : state) {
        const QByteArray out = ProcessFilmStill(Bytes(jpeg), Size(jpeg), NegativePreset());
        benchmark::DoNotOptimize(out.constData());
    }
}

// The processing alone on a decoded still, estimate and tables included.
void BM_ProcessStill(benchmark::State& state) {
    ChoosePath(state);
    const QByteArray& jpeg = Still();
    const QImage decoded = DecodeJpeg(Bytes(jpeg), Size(jpeg));
    for (auto _ : state) {
        state.PauseTiming();
        QImage still = decoded.copy(); // processed in place: a fresh negative each time
        state.ResumeTiming();
        ProcessFilmPicture(still, NegativePreset());
        benchmark::DoNotOptimize(still.constBits());
    }
}

// The encode alone, of the negative as decoded and of its positive: the
// positive spans the whole range, so its coefficients cost more to code.
void BM_EncodeStill(benchmark::State& state, bool positive) {
    const QByteArray& jpeg = Still();
    QImage still = DecodeJpeg(Bytes(jpeg), Size(jpeg));
    if (positive)
        ProcessFilmPicture(still, NegativePreset());
    for (auto _ : state) {
        const QByteArray out = EncodeJpeg(still, 100, JpegChroma::Full444);
        benchmark::DoNotOptimize(out.constData());
    }
}

// The machine may be shared: with repetitions, the fastest run is the one
// least disturbed.
double Fastest(const std::vector<double>& runs) {
    return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

void InMilliseconds(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
}

// The console's table, and at the end the figures from the fastest CPU time
// of each benchmark in this run (the processing is single-threaded, and on a
// shared machine the wall clock also counts the other programs' turns).
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or with repetitions the fastest of them.
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if ((run.run_type != Run::RT_Iteration && !fastest) || run.error_occurred)
                continue;
            const double ms = run.GetAdjustedCPUTime() *
                              benchmark::GetTimeUnitMultiplier(run.time_unit) /
                              benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond);
            const std::string name = run.run_name.str();
            auto it = fastest_.find(name);
            if (it == fastest_.end() || ms < it->second)
                fastest_[name] = ms;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto time = [&](const char* name) {
            auto it = fastest_.find(name);
            return it == fastest_.end() ? -1.0 : it->second;
        };
        std::printf("\nFigures (fastest CPU times of this run; AVX-512 VBMI on this processor: %s)\n",
                    [] {
                        AllowWideFilmTables(true);
                        return WideFilmTablesInUse() ? "yes" : "no";
                    }());
        for (const auto& [path, suffix] : {std::pair{"dispatched", "/0"}, std::pair{"compiler's", "/1"}}) {
            const double decode = time("BM_DecodeFrame");
            const double frame = time((std::string("BM_DecodeAndProcessFrame") + suffix).c_str());
            const double codec = time("BM_DecodeEncodeStill");
            const double still = time((std::string("BM_ProcessStill") + suffix).c_str());
            if (decode < 0 || frame < 0 || codec <= 0 || still < 0)
                continue;
            std::printf("  %-10s live frame: DecodeAndProcessFrame - DecodeFrame = %.3f ms"
                        " (limit 1.5 ms); still: ProcessStill / DecodeEncodeStill = %.3f"
                        " (limit 0.25)\n",
                        path, frame - decode, still / codec);
        }
    }

private:
    std::map<std::string, double> fastest_;
};

} // namespace

BENCHMARK(BM_DecodeFrame)->Apply(InMilliseconds);
BENCHMARK(BM_DecodeAndProcessFrame)->Arg(0)->Arg(1)->Apply(InMilliseconds);
BENCHMARK_CAPTURE(BM_ProcessFrame, Negative, FilmMode::Negative)
    ->Arg(0)
    ->Arg(1)
    ->Apply(InMilliseconds);
BENCHMARK_CAPTURE(BM_ProcessFrame, Grey, FilmMode::Grey)->Arg(0)->Arg(1)->Apply(InMilliseconds);
BENCHMARK(BM_DecodeEncodeStill)->Apply(InMilliseconds);
BENCHMARK(BM_DecodeProcessEncodeStill)->Arg(0)->Arg(1)->Apply(InMilliseconds);
BENCHMARK(BM_ProcessStill)->Arg(0)->Arg(1)->Apply(InMilliseconds);
BENCHMARK_CAPTURE(BM_EncodeStill, Negative, false)->Apply(InMilliseconds);
BENCHMARK_CAPTURE(BM_EncodeStill, Positive, true)->Apply(InMilliseconds);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
