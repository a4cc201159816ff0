#pragma once

#include "imagestore/ImageRecord.h"
#include "imagestore/SaveImage.h"
#include "platform/hresult.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

// Saving the strip: every record is an independent file, so the records are
// spread over the processor's cores while the calling thread reports the
// progress.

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

// Writes the jobs with SaveImageFile on up to `threads` threads (0: one per
// core) and returns each job's result in job order.
std::vector<HRESULT> SaveImages(const std::vector<SaveJob>& jobs, int format,
                                const SaveProgress& progress = {}, int threads = 0);

// Save as the Save command does it, for the first `count` records: creates
// the folder with every missing level (when that fails, every record gets
// that failure and nothing is written), then writes the files.
std::vector<HRESULT> SaveImageList(const ImageList& list, int count, const QString& folder,
                                   const QDateTime& time, int format,
                                   const SaveProgress& progress = {}, int threads = 0);

// Removes the records whose result succeeded (results[i] belongs to record
// i; later records are kept) and returns the index of the first record
// that failed, now moved to the front, or −1 when all were written.
int RemoveSavedImages(ImageList& list, const std::vector<HRESULT>& results);
