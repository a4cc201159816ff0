// Saving stills: one 135 High file against the bare JPEG encode of a picture
// of that size, and twelve files one after the other against the batch
// spread over the cores as the Save command runs it.

#include "imagestore/BatchSave.h"
#include "imagestore/SaveImage.h"
#include "platform/imaging/ImageCodecs.h"
#include "platform/imaging/Jpeg.h"

#include "StillPicture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int kStillWidth = 2592;
constexpr int kStillHeight = 1944;
const QSize kHigh135 = OutputSizeTable[0][1]; // 5184 × 3480

const QByteArray& Still() {
    static const QByteArray jpeg =
        EncodeJpeg(FilmLikePicture(kStillWidth, kStillHeight), 90, JpegChroma::Subsampled420);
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

HRESULT Save(const SaveJob& job) {
    return SaveImageFile(reinterpret_cast<const std::uint8_t*>(job.bytes.constData()),
                         static_cast<int>(job.bytes.size()), job.width, job.height, job.fileName,
                         job.output.width(), job.output.height(), job.mirrored, job.rotation,
                         kSaveJpg, job.details);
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

void BM_SaveImageFile(benchmark::State& state) {
    const SaveJob job = MakeSaveJobs(TwelveRecords(), 1, Folder().path(),
                                     QDateTime::currentDateTime(), kSaveJpg)[0];
    for (auto _ : state)
        if (FAILED(Save(job)))
            state.SkipWithError("save failed");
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
                    benchmark::RegisterBenchmark("BM_SaveImageFile", BM_SaveImageFile),
                    benchmark::RegisterBenchmark("BM_SaveTwelveSerial", BM_SaveTwelveSerial),
                    benchmark::RegisterBenchmark("BM_SaveTwelve", BM_SaveTwelve)})
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
