#pragma once

// Shared by the film processing's own files (FilmAnalysis.cpp,
// FilmTables.cpp, FilmProcessor.cpp); not for use elsewhere.

#include "platform/imaging/FilmTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace film_internal {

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

// Per-channel high or low percentile of the samples of `area` (see
// FilmAnalysis.cpp).
std::array<float, 3> AreaPercentile(const Picture& picture, const FilmRect& area, bool fromTop);

} // namespace film_internal
