#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

// One still held in memory and the strip of at most twelve of them.

constexpr int kMaxImages = 12;
constexpr QSize kThumbnailSize(88, 62);

struct ImageRecord {
    QByteArray bytes;   // the still exactly as it arrived; never modified
    int byteCount = 0;  // bytes.size(), kept as its own field
    int filmSize = 0;   // 0 = 135, 1 = 126
    int resolution = 0; // 0 = Standard, 1 = High
    int filmType = 1;   // in force when it arrived: 0 = Slide, 1 = Negative, 2 = Black & White
    int width = 0;      // the still format's size when it arrived: the
    int height = 0;     // picture size for every rendering
    int mirrored = 0;   // 0 or 1: mirrored left to right before turning
    int rotation = 0;   // 0..3 quarter turns clockwise
    QImage thumbnail;   // kThumbnailSize rendering; null until made
    QImage viewImage;   // view-sized rendering; null until made

    // The still decoded once at a reduced scale that covers both renderings
    // in any orientation, so orientation changes and re-selection render
    // from it without decoding again. Null until the first rendering.
    QImage reduced;
};

// Copies a still's bytes into a new record (orientation none, no renderings).
ImageRecord MakeImageRecord(const std::uint8_t* data, int byteCount, int filmSize, int resolution,
                            int width, int height);

// Drops both renderings and the reduced picture.
void ReleaseRenderings(ImageRecord& record);

using ImageList = std::vector<ImageRecord>;

// Appends when the list holds fewer than kMaxImages records; false (and the
// record dropped) otherwise.
bool AppendImage(ImageList& list, ImageRecord record);

// Removes record `index` (the later ones move down) and returns the index
// to select afterwards: the record that took its place, the new last one
// when it was last, −1 when the list is empty. An index outside the list
// removes nothing and returns −1.
int RemoveImage(ImageList& list, int index);
