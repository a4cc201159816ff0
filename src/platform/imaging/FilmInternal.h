#pragma once

// Shared by the film processing's own files (FilmAnalysis.cpp,
// FilmTables.cpp, FilmProcessor.cpp) and their tests; not for use elsewhere.

#include "platform/imaging/FilmTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The plain loops of the film processing are vectorised by the compiler, for
// each of these instruction sets, the processor's own chosen when the program
// loads.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLET_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define QUILLET_CLONES
#endif

namespace film_internal {

// Whether the hand-written AVX-512 paths may be taken (AllowWideFilmTables).
bool WideFilmPathsAllowed();

// Narrowest span between base and dense, in levels: a flat picture still gets
// a finite slope.
constexpr float kMinSpan = 8.0f;
// Lowest level taken for the densest tones: the inversion works on the
// logarithm of the level.
constexpr float kMinDense = 1.0f;
// Ratio of the light of the scene's white to its black that the film's span
// of densities stands for. With the display encoding below, a mid grey of the
// scene comes out near the middle of the range.
constexpr double kSceneRange = 32.0;

// Keeps dense < base inside 0..255 with at least kMinSpan between them; a
// level that is no number at all becomes the end of the range.
inline void MakeUsable(float& dense, float& base) {
    if (!std::isfinite(dense))
        dense = 0.0f;
    if (!std::isfinite(base))
        base = 255.0f;
    dense = std::max(dense, kMinDense);
    base = std::min(base, 255.0f);
    if (base - dense < kMinSpan) {
        const float middle = std::clamp((dense + base) / 2.0f, kMinDense + kMinSpan / 2.0f,
                                        255.0f - kMinSpan / 2.0f);
        dense = middle - kMinSpan / 2.0f;
        base = middle + kMinSpan / 2.0f;
    }
}


inline double DisplayEncoded(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
}

inline double DisplayDecoded(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Where an encoded positive level (0..1) lies on the negative's curve, 0 at
// the base .. 1 at the densest tones: the inverse of NegativeCurves.
inline double CurveShare(double encoded, double cast) {
    const double light = DisplayDecoded(std::clamp(encoded / cast, 0.0, 1.0));
    return std::log(1.0 + (kSceneRange - 1.0) * light) / std::log(kSceneRange);
}

// Reads pixels as red, green, blue.
struct Picture {
    const std::uint8_t* bgrx;
    int width, height;
    std::ptrdiff_t stride;
    void At(int x, int y, int rgb[3]) const {
        const std::uint8_t* p = bgrx + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
    }
};

// Per-channel high or low percentiles of an area's samples, gathered as the
// picture's rows arrive (see FilmAnalysis.cpp): a JPEG being decoded is
// sampled while its rows are in the cache, before they are processed.
class AreaSampler {
public:
    explicit AreaSampler(const FilmRect& area);
    // Rows 0 .. available - 1 of `picture` hold their levels; samples every
    // block of the area within them not taken yet. The last kRowsStillRead
    // of them may be read again by the next Add: they must keep their levels
    // until then.
    void Add(const Picture& picture, int available);
    static constexpr int kRowsStillRead = 2;
    // Each channel's level with a small share of the samples beyond it.
    std::array<float, 3> Percentile(bool fromTop) const;

private:
    FilmRect area_;
    bool blocks_ = false;
    int block_ = 1, kept_ = 1, step_ = 1;
    int nextRow_ = 0;
    long long count_ = 0;
    std::vector<std::array<std::uint32_t, 3>> histogram_;
};

// The same, of a whole picture at once.
std::array<float, 3> AreaPercentile(const Picture& picture, const FilmRect& area, bool fromTop);

// Levels under the film's base from the densest tones (MeasureFilmLevels).
FilmLevels LevelsUnderBase(const std::array<float, 3>& base, std::array<float, 3> dense);
// The levels of the film behind a firmware's positive from its brightest
// tones, when known (FirmwareFilmLevels).
FilmLevels LevelsUnderFirmware(const std::optional<std::array<float, 3>>& brightest,
                               bool firmwareCast);

} // namespace film_internal
