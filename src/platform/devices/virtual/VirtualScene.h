#pragma once

#include <QImage>

// The film the virtual scanner looks at: a colour negative with its orange
// mask, inside a strip with sprocket holes.

// Red, green and blue transmission of the negative's unexposed base.
inline constexpr double kFilmMask[3] = {1.0, 0.72, 0.45};

// The strip as the sensor sees it at that size, before any setting applies.
QImage DrawFilmScene(int width, int height);
