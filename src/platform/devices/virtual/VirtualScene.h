#pragma once

#include <QImage>
#include <QRect>

#include <vector>

// The film the virtual scanner looks at: a roll of 135 colour negative with
// its orange mask. The holder shows one frame whole, the gaps to its
// neighbours and a slice of each neighbour, the rebate with its sprocket
// holes, and a little of the lamp past the strip's edges.

// Share of the sensor's range that the lamp fills seen through no film
// (holes, the empty holder).
inline constexpr double kLampLight = 0.96;
// The sensor hands out its light encoded with this gamma, as video devices do.
inline constexpr double kSensorGamma = 2.2;
// Red, green and blue transmission of the negative's unexposed base.
inline constexpr double kFilmMask[3] = {0.86, 0.62, 0.48};
// Transmission of each layer's densest tone (the scene's white at a normal
// exposure) relative to the base: the layers differ in contrast, as on real
// film.
inline constexpr double kFilmDenseRatio[3] = {0.12, 0.11, 0.10};
// Ratio of the scene's brightest to darkest light that the film's densities
// span at a normal exposure.
inline constexpr double kFilmSceneRange = 32.0;

// The sensor's level (0..255, unrounded) for light of that share of its range.
double SensorLevel(double light);
// The sensor's level of the unexposed film base in channel c (0 red .. 2 blue).
double FilmBaseLevel(int channel);

// Frames on the roll; frame numbers wrap around it.
int FilmRollLength();
// Exposure of the frame relative to a correct one (0.25: two stops under).
double FilmRollExposure(int frame);

// Where the frame in the holder lies in a picture of that size.
QRect FilmFrameArea(int width, int height);
// The scene's neutral patches (black, dark, mid and light grey, white) in a
// picture of that size, with the scene's sRGB level of each; every frame has
// them along its bottom edge.
struct FilmGreyPatch {
    QRect area;
    int level;
};
std::vector<FilmGreyPatch> FilmGreyPatches(int width, int height);

// What frame `frame` shows, as a positive of the frame's size (before it is
// exposed on the film).
QImage DrawFilmRollScene(int frame, int width, int height);

// The strip as the sensor sees it with frame `frame` in the holder, before
// any setting applies.
QImage DrawFilmRollFrame(int frame, int width, int height);
inline QImage DrawFilmScene(int width, int height) {
    return DrawFilmRollFrame(0, width, height);
}
