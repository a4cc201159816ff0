#pragma once

#include <QImage>

// The film the virtual scanner looks at: a colour negative with its orange
// mask, inside a strip with sprocket holes.

// Red, green and blue transmission of the negative's unexposed base.
inline constexpr double kFilmMask[3] = {1.0, 0.72, 0.45};
// Transmission of each layer's densest tone (the scene's white) relative to
// the base: the layers differ in contrast, as on real film.
inline constexpr double kFilmDenseRatio[3] = {0.08, 0.075, 0.07};
// Ratio of the scene's brightest to darkest light that the film's densities span.
inline constexpr double kFilmSceneRange = 32.0;

// The strip as the sensor sees it at that size, before any setting applies.
QImage DrawFilmScene(int width, int height);
