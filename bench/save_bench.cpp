// Saving stills: one 135 High file as JPEG and as TIFF (with its size in
// bytes) against the bare JPEG encode of a picture of that size, and twelve
// files one after the other against the batch spread over the cores as the
// Save command runs it. The still carries film grain on every channel, so
// the encoders meet what a scan of a photograph gives them.

#include "imagestore/BatchSave.h"
#include "imagestore/SaveImage.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/Jpeg.h"

#include "StillPicture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QFileInfo>

#include <cstdlib>
#include <random>

namespace {

constexpr int kStillWidth = 2592;
constexpr int kStillHeight = 1944;
const QSize kHigh135 = OutputSizeTable[0][1]; // 5184 × 3480

// Film grain on top of the picture's own fine texture: independent noise on
// each dye layer, about 6 levels either way, as a scan of ISO 400 film shows.
QImage WithGrain(QImage image) {
    std::mt19937 random(2024);
    std::normal_distribution<double> grain(0.0, 6.0);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            auto add = [&](int v) { return std::clamp(v + static_cast<int>(grain(random)), 0, 255); };
            line[x] = qRgb(add(qRed(line[x])), add(qGreen(line[x])), add(qBlue(line[x])));
        }
    }
    return image;
}

const QByteArray& Still() {
    static const QByteArray jpeg = EncodeJpeg(
        WithGrain(FilmLikePicture(kStillWidth, kStillHeight)), 90, JpegChroma::Subsampled420);
    return jpeg;
}

QTemporaryDir& Folder() {
    static QTemporaryDir dir;
    return dir;
}

ImageList TwelveRecords() {
    const QByteArray& still = Still();
    ImageList list;
    for (int i = 0; i < 12; ++i)
        list.push_back(MakeImageRecord(reinterpret_cast<const std::uint8_t*>(still.constData()),
                                       static_cast<int>(still.size()), 0, 1, kStillWidth,
                                       kStillHeight));
    return list;
}

HRESULT Save(const SaveJob& job, int format = kSaveJpg) {
    return SaveImageFile(reinterpret_cast<const std::uint8_t*>(job.bytes.constData()),
                         static_cast<int>(job.bytes.size()), job.width, job.height, job.fileName,
                         job.output.width(), job.output.height(), job.mirrored, job.rotation,
                         format, job.details);
}

void BM_EncodeAlone(benchmark::State& state) {
    // The picture a 135 High save encodes: the still cropped and scaled.
    const QImage picture = DecodeImage(reinterpret_cast<const std::uint8_t*>(Still().constData()),
                                       static_cast<std::size_t>(Still().size()))
                               .copy(0, 100, kStillWidth, 1744)
                               .scaled(kHigh135, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (auto _ : state) {
        QByteArray bytes = EncodeJpeg(picture, 100, JpegChroma::Full444);
        benchmark::DoNotOptimize(bytes.constData());
    }
}

void BM_SaveImageFile(benchmark::State& state, int format) {
    const SaveJob job = MakeSaveJobs(TwelveRecords(), 1, Folder().path(),
                                     QDateTime::currentDateTime(), format)[0];
    for (auto _ : state)
        if (FAILED(Save(job, format)))
            state.SkipWithError("save failed");
    state.counters["file_bytes"] = static_cast<double>(QFileInfo(job.fileName).size());
}

void BM_SaveTwelveSerial(benchmark::State& state) {
    const std::vector<SaveJob> jobs =
        MakeSaveJobs(TwelveRecords(), -1, Folder().path(), QDateTime::currentDateTime(), kSaveJpg);
    for (auto _ : state)
        for (const SaveJob& job : jobs)
            if (FAILED(Save(job)))
                state.SkipWithError("save failed");
}

void BM_SaveTwelve(benchmark::State& state) {
    const ImageList list = TwelveRecords();
    const QDateTime time = QDateTime::currentDateTime();
    for (auto _ : state) {
        const std::vector<HRESULT> results =
            SaveImageList(list, -1, Folder().path(), time, kSaveJpg, [](int, int) {});
        for (HRESULT hr : results)
            if (FAILED(hr))
                state.SkipWithError("save failed");
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Still();
    for (auto* b : {benchmark::RegisterBenchmark("BM_EncodeAlone", BM_EncodeAlone),
                    benchmark::RegisterBenchmark("BM_SaveImageFile/JPG", BM_SaveImageFile,
                                                 int{kSaveJpg}),
                    benchmark::RegisterBenchmark("BM_SaveImageFile/TIFF", BM_SaveImageFile,
                                                 int{kSaveTiff}),
                    benchmark::RegisterBenchmark("BM_SaveTwelveSerial", BM_SaveTwelveSerial),
                    benchmark::RegisterBenchmark("BM_SaveTwelve", BM_SaveTwelve)})
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
