#pragma once

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>

// A still with the detail of a film scan: soft gradients, shapes and fine
// grain, so encoder and decoder work as on real pictures.
inline QImage FilmLikePicture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
            const int r = static_cast<int>(128 + 90 * std::sin(6.0 * fx + 2.0 * fy)) + grain;
            const int g = static_cast<int>(110 + 70 * std::cos(9.0 * fy - 3.0 * fx)) + grain;
            const int b = static_cast<int>(100 + 60 * std::sin(14.0 * fx * fy)) + grain;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}
