/*
 * Builds, empties and edits the still records of the strip, which AppendImage keeps to at most
 * kMaxImages entries.
 */
#include "imagestore/ImageRecord.h"

ImageRecord MakeImageRecord(const std::uint8_t* data, int byteCount, int filmSize, int resolution,
                            int width, int height) {
    ImageRecord record;
    // Null data or a non-positive count leaves the bytes empty. byteCount is taken from the copy,
    // so it is 0 in that case.
    if (data && byteCount > 0)
        record.bytes = QByteArray(reinterpret_cast<const char*>(data), byteCount);
    record.byteCount = static_cast<int>(record.bytes.size());
    record.filmSize = filmSize;
    record.resolution = resolution;
    record.width = width;
    record.height = height;
    return record;
}

void ReleaseRenderings(ImageRecord& record) {
    record.thumbnail = QImage();
    record.viewImage = QImage();
    record.reduced = QImage();
}

bool AppendImage(ImageList& list, ImageRecord record) {
    if (list.size() >= static_cast<std::size_t>(kMaxImages))
        return false;
    list.push_back(std::move(record));
    return true;
}

int RemoveImage(ImageList& list, int index) {
    if (index < 0 || index >= static_cast<int>(list.size()))
        return -1;
    list.erase(list.begin() + index);
    const int count = static_cast<int>(list.size());
    // For example, removing index 2 of 3 returns 1, and removing the only record returns -1.
    return index < count ? index : count - 1;
}
