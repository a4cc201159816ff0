#pragma once

#include "platform/imaging/FilmAnalysis.h"
#include "platform/imaging/FilmTables.h"

namespace film_internal {
class AreaSampler;
}

#include <QImage>

#include <cstddef>
#include <cstdint>

// Film processing in software, for scanners whose firmware cannot be told the
// film type: a negative is turned into the positive the scanner's firmware
// would make, and the picture settings (gain, brightness, contrast, gamma,
// saturation) are applied to that positive with the firmware's meaning.
//
// FilmAnalysis.h finds the film's frame, base and levels in a picture,
// FilmTables.h turns levels and a rendering into the positive; here a live
// stream and a still are taken through both.

// The processor of one stream of live frames: finds the film's base and
// frame, follows the exposure slowly, applies the rendering. Starts afresh
// on a new mode or source, a new frame size and on Restart. Not
// thread-safe: one per stream.
class FilmProcessor {
public:
    explicit FilmProcessor(FilmMode mode = FilmMode::Slide);

    FilmMode Mode() const { return rendering_.mode; }
    void SetMode(FilmMode mode); // restarts when the mode changes
    // Restarts when the mode or source changes; new settings apply at once.
    void SetRendering(const FilmRendering& rendering);
    const FilmRendering& Rendering() const { return rendering_; }
    // The film's base is kept here; null: by the processor itself.
    void SetBaseRecord(FilmBaseRecord* record) { sharedBase_ = record; }
    void Restart(); // e.g. a new film size

    void ProcessFrame(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride);
    void ProcessFrame(QImage& image);
    // A live MJPEG frame decoded and processed, most frames row by row as
    // they are decoded (with the levels followed up to the frame before).
    // Format_RGB32; null when the bytes do not decode.
    QImage DecodeFrame(const std::uint8_t* data, std::size_t size);

    // The levels the last frame was processed with.
    const FilmLevels& Levels() const { return levels_; }
    // What the last analysed frame showed.
    const FilmAnalysis& Analysis() const { return analysis_; }

private:
    bool Untouched() const;
    float SmoothThreshold() const;
    void Resize(int width, int height);
    void Analyse(const std::uint8_t* bgrx, std::ptrdiff_t stride);
    FilmRect MeasuredArea() const;
    void Follow(const film_internal::AreaSampler& sampler);
    void UpdateTables();

    FilmRendering rendering_;
    FilmBaseRecord ownBase_;
    FilmBaseRecord* sharedBase_ = nullptr;
    FilmAnalysis analysis_;
    FilmLevels levels_;
    bool started_ = false;
    FilmTables tables_;
    FilmRendering tablesRendering_;
    FilmLevels tablesLevels_;
    bool tablesValid_ = false;
    int width_ = 0;
    int height_ = 0;
    long long frames_ = 0; // since the last restart
};

// A single picture (a still): analysed on its own, the base taken from and
// given to `base` when one is passed, the exposure not followed; raw film's
// smooth tones are kept smooth (FilmTables::ApplySmoothed).
void ProcessFilmPicture(QImage& image, const FilmRendering& rendering,
                        FilmBaseRecord* base = nullptr);
inline void ProcessFilmPicture(QImage& image, FilmMode mode) {
    ProcessFilmPicture(image, FilmRendering{mode, FilmSource::Film, {}, false});
}
