// The memory a Save takes: writes stills as the Save command does and
// prints the process's peak resident memory (VmHWM) while doing it, with the
// number of files it wrote at once.
//
//   save_memory [jpg|tiff] [files] [threads] [budget MB | none | system]
//               [135|126] [standard|high] [turned]
//
// The peak is measured from the start of the Save: the peak of the set-up
// (drawing and encoding the still) is cleared first.

#include "imagestore/BatchSave.h"
#include "imagestore/SaveImage.h"
#include "platform/imaging/Jpeg.h"

#include "StillPicture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// A field of /proc/self/status in kB.
long StatusKilobytes(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return std::strtol(line.constData() + key.size(), nullptr, 10);
    return -1;
}

// Sets the peak back to the present resident size.
bool ResetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto arg = [&](int i, const char* fallback) {
        return std::string(i < argc ? argv[i] : fallback);
    };
    const int format = arg(1, "tiff") == "jpg" ? kSaveJpg : kSaveTiff;
    const int files = std::atoi(arg(2, "12").c_str());
    const int threads = std::atoi(arg(3, "12").c_str());
    const std::string budgetArg = arg(4, "system");
    const int filmSize = arg(5, "135") == "126" ? 1 : 0;
    const int resolution = arg(6, "high") == "standard" ? 0 : 1;
    const bool turned = arg(7, "") == "turned";

    std::optional<std::uint64_t> budget;
    if (budgetArg == "system")
        budget = AvailableMemoryBytes();
    else if (budgetArg != "none")
        budget = std::strtoull(budgetArg.c_str(), nullptr, 10) * 1024 * 1024;

    constexpr int kWidth = 2592, kHeight = 1944;
    ImageList list;
    {
        const QByteArray still =
            EncodeJpeg(FilmLikePicture(kWidth, kHeight), 90, JpegChroma::Subsampled420);
        for (int i = 0; i < files; ++i) {
            list.push_back(MakeImageRecord(reinterpret_cast<const std::uint8_t*>(still.constData()),
                                           static_cast<int>(still.size()), filmSize, resolution,
                                           kWidth, kHeight));
            list.back().rotation = turned ? 1 : 0;
        }
    }
    QTemporaryDir folder;
    const QDateTime time = QDateTime::currentDateTime();
    const std::vector<SaveJob> jobs = MakeSaveJobs(list, -1, folder.path(), time, format);
    const int inFlight = FilesInFlight(jobs, format, threads, budget);
    const double peakMb = static_cast<double>(SavePeakBytes(jobs.front(), format)) / (1 << 20);

    const bool reset = ResetPeak();
    const long before = StatusKilobytes("VmRSS");
    QElapsedTimer clock;
    clock.start();
    const std::vector<HRESULT> results =
        SaveImageList(list, -1, folder.path(), time, format, {}, threads, budget);
    const qint64 ms = clock.elapsed();
    const long peak = StatusKilobytes("VmHWM");
    int failed = 0;
    for (HRESULT hr : results)
        failed += FAILED(hr) ? 1 : 0;

    std::printf("%d %s files, %d threads allowed, budget %s: %d at once (estimated peak %.0f MB "
                "per file)\n",
                files, format == kSaveJpg ? "JPEG" : "TIFF", threads, budgetArg.c_str(), inFlight,
                peakMb);
    std::printf("resident before %.0f MB, peak %.0f MB%s, %lld ms, %d failed\n", before / 1024.0,
                peak / 1024.0, reset ? "" : " (peak not reset: includes the set-up)",
                static_cast<long long>(ms), failed);
    return failed == 0 ? 0 : 1;
}
