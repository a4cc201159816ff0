#pragma once

#include "platform/imaging/FilmTypes.h"

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

// What a picture of film tells: where its frame is, its unexposed base,
// whether it is raw film or a firmware's positive, and the levels its
// tones lie between.

// What one picture shows of the film around the frame.
struct FilmAnalysis {
    // The frame: inside the unexposed film found beside it, or the picture
    // without its outer sixteenth on sides where none was found.
    FilmRect frame;
    // The unexposed film (rebate, gap between frames) next to the frame,
    // when the picture shows some: never the sprocket holes or the empty
    // holder, which let the lamp through unfiltered.
    std::optional<std::array<float, 3>> base;
    // Whether the picture is the raw film (the outer border, holes and
    // holder, brighter than any film) or a firmware's positive (the border
    // black); empty when the picture does not tell.
    std::optional<FilmSource> source;
};
FilmAnalysis AnalyseFilm(const std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride);
FilmAnalysis AnalyseFilm(const QImage& image);

// The film base of one film (one device, film type and film size), kept
// across its frames and refined as they show it. Thread-safe.
class FilmBaseRecord {
public:
    std::optional<std::array<float, 3>> Base() const;
    // A base seen in the rebate or a gap outweighs one guessed from a frame.
    void Refine(const std::array<float, 3>& measured, bool fromRebate);
    void Forget();

private:
    mutable std::mutex mutex_;
    std::optional<std::array<float, 3>> base_;
    bool fromRebate_ = false;
    int seen_ = 0;
};

// The densest tones of `area` (robust percentiles, so that dust and
// scratches do not set them) under `base`. The span between them is kept at
// least that of a frame with a full range of tones, so an under-exposed
// frame (thin all over) stays darker than a good one instead of being
// stretched. Always usable: dense < base, both finite.
FilmLevels MeasureFilmLevels(const std::array<float, 3>& base, const std::uint8_t* bgrx,
                             int width, int height, std::ptrdiff_t stride, const FilmRect& area);

// Levels from the picture alone: the base from the rebate where it shows,
// else from the frame's thinnest tones; the densest tones from the frame.
FilmLevels EstimateFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride);
FilmLevels EstimateFilmLevels(const QImage& image);

// The levels of the film a firmware's positive was made from, as far as the
// positive in `area` tells them: the base the firmware is calibrated to is
// not in it any more and is taken as a colour negative's usual mask; the span
// is the usual one, or the least one where the brightest tones stop short of
// white (a frame with little density).
FilmLevels FirmwareFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride, const FilmRect& area, bool firmwareCast);

// `previous` moved towards `measured` by `weight` (0 keeps previous, 1 takes
// measured).
FilmLevels BlendFilmLevels(const FilmLevels& previous, const FilmLevels& measured, float weight);
