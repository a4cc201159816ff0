#pragma once

#include "imagestore/ImageRecord.h"
#include "imagestore/SaveImage.h"
#include "platform/SystemMemory.h"
#include "platform/hresult.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Saving the strip: every record is an independent file, so the records are
// spread over the processor's cores, as many at once as the memory
// available holds, while the calling thread reports the progress.

// What one file needs, copied out of a record (the bytes are shared, not
// copied) so the strip may change while the files are written.
struct SaveJob {
    QByteArray bytes;
    int width = 0;
    int height = 0;
    int mirrored = 0;
    int rotation = 0;
    QSize output; // unturned output size
    QString fileName;
    StillDetails details; // what the file records besides the pixels
};

// The jobs for the first `count` records (all when count < 0), named from one
// time stamp with positions 1, 2, ...; the files record that time stamp as
// the date digitised, and each record's film size and type.
std::vector<SaveJob> MakeSaveJobs(const ImageList& list, int count, const QString& folder,
                                  const QDateTime& time, int format);

// Called on the calling thread with the number of files finished, whenever
// that changes and otherwise every 100 ms or so, so a window can repaint.
using SaveProgress = std::function<void(int done, int total)>;

// The memory writing one job's file takes at its peak, in bytes: the still
// decoded whole (again when it is turned, again when mirrored), the band of
// output rows and the encoder's state, and for TIFF the output held whole
// as 32-bit pixels, again as the 24-bit rows the encoder takes, and the
// encoded file.
std::uint64_t SavePeakBytes(const SaveJob& job, int format);

// How many files are written at once: `threads` (0: one per core), no more
// than there are jobs, and no more than `memoryBudget` holds at the largest
// job's peak, but at least one. No memory budget (nullopt): no bound.
int FilesInFlight(const std::vector<SaveJob>& jobs, int format, int threads,
                  std::optional<std::uint64_t> memoryBudget);

// Writes one job's file; SaveImageFile by default.
using SaveFileWriter = std::function<HRESULT(const SaveJob& job, int format)>;

// Writes the jobs with `write`, FilesInFlight at once, and returns each job's
// result in job order. The memory budget defaults to the memory the system
// has available when the call starts.
std::vector<HRESULT> SaveImages(const std::vector<SaveJob>& jobs, int format,
                                const SaveProgress& progress = {}, int threads = 0,
                                std::optional<std::uint64_t> memoryBudget = AvailableMemoryBytes(),
                                const SaveFileWriter& write = {});

// Save as the Save command does it, for the first `count` records: creates
// the folder with every missing level (when that fails, every record gets
// that failure and nothing is written), then writes the files.
std::vector<HRESULT>
SaveImageList(const ImageList& list, int count, const QString& folder, const QDateTime& time,
              int format, const SaveProgress& progress = {}, int threads = 0,
              std::optional<std::uint64_t> memoryBudget = AvailableMemoryBytes());

// Removes the records whose result succeeded (results[i] belongs to record
// i; later records are kept) and returns the index of the first record
// that failed, now moved to the front, or −1 when all were written.
int RemoveSavedImages(ImageList& list, const std::vector<HRESULT>& results);
