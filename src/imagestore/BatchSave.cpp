#include "imagestore/BatchSave.h"

#include "platform/FileSystem.h"
#include "platform/Logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

std::vector<SaveJob> MakeSaveJobs(const ImageList& list, int count, const QString& folder,
                                  const QDateTime& time, int format) {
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

std::vector<HRESULT> SaveImages(const std::vector<SaveJob>& jobs, int format,
                                const SaveProgress& progress, int threads) {
    const int total = static_cast<int>(jobs.size());
    std::vector<HRESULT> results(jobs.size(), E_FAIL);
    if (total == 0)
        return results;
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min(threads, total);

    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    auto work = [&] {
        for (int i = next++; i < total; i = next++) {
            const SaveJob& job = jobs[static_cast<std::size_t>(i)];
            const HRESULT hr = SaveImageFile(
                reinterpret_cast<const std::uint8_t*>(job.bytes.constData()),
                static_cast<int>(job.bytes.size()), job.width, job.height, job.fileName,
                job.output.width(), job.output.height(), job.mirrored, job.rotation, format,
                job.details);
            qCDebug(lcImages) << "saved" << job.fileName << Qt::hex << hr;
            std::lock_guard lock(mutex);
            results[static_cast<std::size_t>(i)] = hr;
            ++done;
            changed.notify_all();
        }
    };
    // With someone to report to, the calling thread only reports; otherwise
    // it takes a share of the work.
    std::vector<std::jthread> workers;
    const int spawned = progress ? threads : threads - 1;
    for (int t = 0; t < spawned; ++t)
        workers.emplace_back(work);
    if (!progress) {
        work();
    } else {
        std::unique_lock lock(mutex);
        int reported = -1;
        while (reported < total) {
            changed.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return done != reported; });
            const int now = done;
            lock.unlock();
            progress(now, total);
            lock.lock();
            reported = now;
        }
    }
    workers.clear();
    return results;
}

std::vector<HRESULT> SaveImageList(const ImageList& list, int count, const QString& folder,
                                   const QDateTime& time, int format, const SaveProgress& progress,
                                   int threads) {
    const std::vector<SaveJob> jobs = MakeSaveJobs(list, count, folder, time, format);
    if (jobs.empty())
        return {};
    const HRESULT folderResult = CreateDirectoryPath(folder);
    if (FAILED(folderResult)) {
        qCDebug(lcImages) << "cannot create" << folder << SystemErrorMessage(folderResult);
        return std::vector<HRESULT>(jobs.size(), folderResult);
    }
    return SaveImages(jobs, format, progress, threads);
}

int RemoveSavedImages(ImageList& list, const std::vector<HRESULT>& results) {
    int kept = 0;
    int firstFailed = -1;
    ImageList remaining;
    remaining.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i < results.size() && SUCCEEDED(results[i]))
            continue;
        if (i < results.size() && firstFailed < 0)
            firstFailed = kept;
        remaining.push_back(std::move(list[i]));
        ++kept;
    }
    list = std::move(remaining);
    return firstFailed;
}
