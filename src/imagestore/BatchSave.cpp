/*
 * Turns the first records of the strip into save jobs and writes each job's file on a pool of
 * threads. SavePeakBytes estimates one file's memory peak, and FilesInFlight divides the memory
 * budget by the largest estimate to cap how many files are written at once. SaveImages runs that
 * many workers, which pull job indices from a shared counter, while the calling thread either
 * reports progress or writes files too. SaveImageList creates the folder first and stops if that
 * fails; RemoveSavedImages then drops the written records, using the results in job order.
 */
#include "imagestore/BatchSave.h"

#include "platform/FileSystem.h"
#include "platform/Logging.h"
#include "platform/imaging/Jpeg.h"
#include "platform/imaging/JpegRows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

std::vector<SaveJob> MakeSaveJobs(const ImageList& list, int count, const QString& folder,
                                  const QDateTime& time, int format) {
    // A count below 0 takes every record, and a count above the list size is cut to it. For
    // example, 5 records with count 3 give jobs for records 0..2, named with positions 1..3.
    const int total =
        count < 0 ? static_cast<int>(list.size()) : std::min(count, static_cast<int>(list.size()));
    std::vector<SaveJob> jobs;
    jobs.reserve(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        const ImageRecord& r = list[static_cast<std::size_t>(i)];
        jobs.push_back({r.bytes, r.width, r.height, r.mirrored, r.rotation,
                        OutputSizeFor(r.filmSize, r.resolution),
                        SaveFileName(folder, time, i + 1, format),
                        {time, r.filmSize, r.filmType}});
    }
    return jobs;
}

namespace {

constexpr std::uint64_t kPixelBytes = 4; // Format_RGB32
// The encoder's own state beside its rows: libjpeg's component rows and
// Huffman tables, libtiff's strip buffer, the EXIF block.
constexpr std::uint64_t kEncoderBytes = 4u << 20;

std::uint64_t Area(int width, int height) {
    return width > 0 && height > 0
               ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)
               : 0;
}

std::uint64_t LargestPeak(const std::vector<SaveJob>& jobs, int format) {
    // Starting at 1 means the result is never zero, so dividing a budget by it is always defined.
    std::uint64_t largest = 1;
    for (const SaveJob& job : jobs)
        largest = std::max(largest, SavePeakBytes(job, format));
    return largest;
}

int CoreCount() {
    // hardware_concurrency may return 0 when it cannot tell, in which case one thread is used.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

double Megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

} // namespace

std::uint64_t SavePeakBytes(const SaveJob& job, int format) {
    // The still is decoded at the size its header gives; the record's size
    // stands in for bytes that are not a JPEG.
    int width = job.width, height = job.height;
    int headerWidth = 0, headerHeight = 0;
    if (ReadJpegSize(reinterpret_cast<const std::uint8_t*>(job.bytes.constData()),
                     static_cast<std::size_t>(job.bytes.size()), &headerWidth, &headerHeight)) {
        width = headerWidth;
        height = headerHeight;
    }
    // A size beyond WithinDecodeLimit counts as no decoded picture (0 bytes). For example, a 4000
    // × 3000 header gives 12,000,000 × 4 = 48,000,000 bytes.
    const std::uint64_t decoded =
        WithinDecodeLimit(width, height) ? Area(width, height) * kPixelBytes : 0;
    // Turning and mirroring each make a new picture while the decoded one is kept.
    const std::uint64_t pictures = 1 + ((job.rotation & 3) != 0 ? 1 : 0) + (job.mirrored ? 1 : 0);
    const QSize output = job.output;
    // The band is sized by the longer output side, so the estimate holds whether or not the output
    // is turned.
    const std::uint64_t band =
        static_cast<std::uint64_t>(std::max(output.width(), output.height())) * kJpegBandRows *
        kPixelBytes;
    std::uint64_t peak = decoded * pictures + band + kEncoderBytes;
    if (format == kSaveTiff) {
        // TIFF is written in bands of whole strips (about 64 KB each, at
        // least 32 rows): a 32-bit band and its packed strips beside it.
        constexpr std::uint64_t kTiffBandRows = 64;
        // For example, a longer side of 3600 adds 3600 × 64 × 7 = 1,612,800 bytes: 4 bytes per
        // 32-bit pixel plus 3 per packed pixel.
        peak += static_cast<std::uint64_t>(std::max(output.width(), output.height())) *
                kTiffBandRows * (kPixelBytes + 3);
    }
    return peak;
}

int FilesInFlight(const std::vector<SaveJob>& jobs, int format, int threads,
                  std::optional<std::uint64_t> memoryBudget) {
    const int total = static_cast<int>(jobs.size());
    if (total == 0)
        return 0;
    // threads of 0 or less means one per core.
    int files = std::min(threads > 0 ? threads : CoreCount(), total);
    if (memoryBudget) {
        // For example, 8 threads, 20 jobs, a 1000 MB budget and a largest peak of 300 MB give 3
        // files. A budget below the peak gives 0, which is clamped up to 1 so saving still
        // proceeds.
        const std::uint64_t fit = *memoryBudget / LargestPeak(jobs, format);
        files =
            static_cast<int>(std::clamp<std::uint64_t>(fit, 1, static_cast<std::uint64_t>(files)));
    }
    return files;
}

std::vector<HRESULT> SaveImages(const std::vector<SaveJob>& jobs, int format,
                                const SaveProgress& progress, int threads,
                                std::optional<std::uint64_t> memoryBudget,
                                const SaveFileWriter& write) {
    const int total = static_cast<int>(jobs.size());
    // Every slot starts as E_FAIL and is overwritten only when its job's writer returns.
    std::vector<HRESULT> results(jobs.size(), E_FAIL);
    if (total == 0)
        return results;
    // This is computed before threads is replaced, so the log shows the requested count beside the
    // one used.
    const int allowed = threads > 0 ? threads : CoreCount();
    threads = FilesInFlight(jobs, format, threads, memoryBudget);
    if (memoryBudget)
        qCDebug(lcImages).nospace()
            << "writing " << total << " files, " << threads << " at once: " << allowed
            << " threads allowed, " << Megabytes(*memoryBudget) << " MB available, about "
            << Megabytes(LargestPeak(jobs, format)) << " MB per file";
    else
        qCDebug(lcImages).nospace()
            << "writing " << total << " files, " << threads << " at once: " << allowed
            << " threads allowed, no bound on memory";

    const SaveFileWriter writeFile = write ? write : [](const SaveJob& job, int fileFormat) {
        return SaveImageFile(reinterpret_cast<const std::uint8_t*>(job.bytes.constData()),
                             static_cast<int>(job.bytes.size()), job.width, job.height,
                             job.fileName, job.output.width(), job.output.height(), job.mirrored,
                             job.rotation, fileFormat, job.details);
    };

    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    auto work = [&] {
        // The atomic post-increment hands each index to exactly one worker; a worker stops at the
        // first index past the end.
        for (int i = next++; i < total; i = next++) {
            const SaveJob& job = jobs[static_cast<std::size_t>(i)];
            const HRESULT hr = writeFile(job, format);
            qCDebug(lcImages) << "saved" << job.fileName << Qt::hex << hr;
            // results and done are shared with the reporting loop, so both change under the mutex,
            // and the notify wakes that loop's wait.
            std::lock_guard lock(mutex);
            results[static_cast<std::size_t>(i)] = hr;
            ++done;
            changed.notify_all();
        }
    };
    // With someone to report to, the calling thread only reports; otherwise
    // it takes a share of the work.
    std::vector<std::jthread> workers;
    // threads is at least 1 here. Without progress and with threads at 1, no thread is spawned and
    // the caller writes every file.
    const int spawned = progress ? threads : threads - 1;
    for (int t = 0; t < spawned; ++t)
        workers.emplace_back(work);
    if (!progress) {
        work();
    } else {
        std::unique_lock lock(mutex);
        // Starting at -1 makes the first wait return at once, so progress(0, total) is reported
        // before any file finishes.
        int reported = -1;
        while (reported < total) {
            // The wait returns when done changes or after 100 ms. progress is called either way,
            // repeating the same count after a timeout.
            changed.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return done != reported; });
            const int now = done;
            // The lock is released during the callback so workers can store results meanwhile.
            lock.unlock();
            progress(now, total);
            lock.lock();
            reported = now;
        }
    }
    // Destroying the jthreads joins them, so every result is stored before the vector is returned.
    workers.clear();
    return results;
}

std::vector<HRESULT> SaveImageList(const ImageList& list, int count, const QString& folder,
                                   const QDateTime& time, int format, const SaveProgress& progress,
                                   int threads, std::optional<std::uint64_t> memoryBudget) {
    const std::vector<SaveJob> jobs = MakeSaveJobs(list, count, folder, time, format);
    // With no records, nothing is written and the folder is not created.
    if (jobs.empty())
        return {};
    const HRESULT folderResult = CreateDirectoryPath(folder);
    if (FAILED(folderResult)) {
        qCDebug(lcImages) << "cannot create" << folder << SystemErrorMessage(folderResult);
        return std::vector<HRESULT>(jobs.size(), folderResult);
    }
    return SaveImages(jobs, format, progress, threads, memoryBudget);
}

int RemoveSavedImages(ImageList& list, const std::vector<HRESULT>& results) {
    int kept = 0;
    int firstFailed = -1;
    ImageList remaining;
    remaining.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Records with a successful result are dropped. Records beyond the end of results have no
        // result and are kept.
        if (i < results.size() && SUCCEEDED(results[i]))
            continue;
        // firstFailed is the failed record's index in the new list. For example, 5 records with
        // results {S_OK, E_FAIL, S_OK, E_FAIL} keep records 1, 3 and 4 and return 0. With results
        // {S_OK, S_OK} for 3 records, record 2 is kept and -1 is returned.
        if (i < results.size() && firstFailed < 0)
            firstFailed = kept;
        remaining.push_back(std::move(list[i]));
        ++kept;
    }
    list = std::move(remaining);
    return firstFailed;
}
