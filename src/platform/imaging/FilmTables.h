#pragma once

#include "platform/imaging/FilmTypes.h"

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>

// From levels and a rendering to the positive: each channel's curve with the
// picture settings and the saturation folded into tables, applied in one
// pass.

// Each channel's positive level (0..255, unrounded) for every input level.
using FilmCurves = std::array<std::array<float, 256>, 3>;
// A negative between `levels` to the positive, with the firmware's cast or not.
FilmCurves NegativeCurves(const FilmLevels& levels, bool firmwareCast);

// The per-channel tables of one rendering and one set of levels, with the
// picture settings and the saturation folded in, applied in one pass.
class FilmTables {
public:
    FilmTables() = default; // changes nothing
    static FilmTables Build(const FilmRendering& rendering, const FilmLevels& levels);
    static FilmTables Build(FilmMode mode, const FilmLevels& levels) {
        return Build(FilmRendering{mode, FilmSource::Film, {}, false}, levels);
    }

    bool Identity() const { return identity_; }

    // In place over `height` rows of `width` BGRX pixels, `stride` bytes apart.
    void Apply(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) const;
    // RGB32 and ARGB32 (alpha kept) are processed as they are; other formats
    // are converted to Format_RGB32 first. An identity leaves the image
    // untouched (not even detached from its copies).
    void Apply(QImage& image) const;

    // As Apply, after SmoothFlatFilm: for raw film, whose JPEG steps the
    // negative's steep curve would make into bands.
    void ApplySmoothed(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                       float threshold) const;
    void ApplySmoothed(QImage& image, float threshold) const;

    // One row of `width` pixels from `from` into `to` (which may be the same;
    // the X bytes are copied). Not for an identity.
    void ApplyRow(const std::uint8_t* from, std::uint8_t* to, int width) const;

    // Each output channel (0 red .. 2 blue) of one input pixel, as Apply
    // makes it.
    std::array<int, 3> Output(int red, int green, int blue) const;

private:
    bool identity_ = true;
    // Each channel's output level in sixteenths for each input byte (red,
    // green, blue), whole and split into low and high bytes; the saturation
    // factor in 1/8192.
    std::array<std::array<std::uint16_t, 256>, 3> levels_{};
    std::array<std::array<std::uint8_t, 256>, 3> low_{};
    std::array<std::array<std::uint8_t, 256>, 3> high_{};
    std::array<std::int32_t, 3 * 256> words_{}; // the levels again, as words
    int saturation_ = 1 << 13;
};

// The tables are applied 64 pixels at a time with hand-written AVX-512 (VBMI)
// where the processor has it, and the smoothing (FilmSmoothing.h) in AVX-512
// words; otherwise by loops the compiler vectorises; with the same results.
// Allowing the hand-written paths (the default) or not applies to every later
// call in the process: a way to measure and test the other path on any
// machine.
void AllowWideFilmTables(bool allowed);
bool WideFilmTablesInUse();
