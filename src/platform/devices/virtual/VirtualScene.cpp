#include "platform/devices/virtual/VirtualScene.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <iterator>

QImage DrawFilmScene(int width, int height) {
    QImage scene(width, height, QImage::Format_RGB32);
    scene.fill(QColor(18, 18, 18));
    QPainter p(&scene);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width, h = height;
    // The frame window of the strip.
    const QRectF frame(w * 0.06, h * 0.12, w * 0.88, h * 0.76);
    QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
    sky.setColorAt(0.0, QColor(40, 110, 200));
    sky.setColorAt(0.55, QColor(170, 205, 235));
    sky.setColorAt(1.0, QColor(230, 220, 190));
    p.fillRect(frame, sky);
    p.setClipRect(frame);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 214, 80));
    p.drawEllipse(QPointF(frame.left() + frame.width() * 0.78, frame.top() + frame.height() * 0.22),
                  frame.height() * 0.09, frame.height() * 0.09);
    QPainterPath hills;
    hills.moveTo(frame.bottomLeft());
    hills.lineTo(frame.left(), frame.top() + frame.height() * 0.62);
    hills.cubicTo(frame.left() + frame.width() * 0.3, frame.top() + frame.height() * 0.45,
                  frame.left() + frame.width() * 0.55, frame.top() + frame.height() * 0.75,
                  frame.right(), frame.top() + frame.height() * 0.55);
    hills.lineTo(frame.bottomRight());
    hills.closeSubpath();
    p.setBrush(QColor(60, 140, 55));
    p.drawPath(hills);
    // A red house with a dark roof.
    const QRectF house(frame.left() + frame.width() * 0.2, frame.top() + frame.height() * 0.55,
                       frame.width() * 0.16, frame.height() * 0.2);
    p.setBrush(QColor(200, 40, 35));
    p.drawRect(house);
    QPolygonF roof;
    roof << QPointF(house.left() - house.width() * 0.1, house.top())
         << QPointF(house.center().x(), house.top() - house.height() * 0.55)
         << QPointF(house.right() + house.width() * 0.1, house.top());
    p.setBrush(QColor(70, 45, 40));
    p.drawPolygon(roof);
    // A grey scale and colour patches along the bottom edge.
    const QColor patches[] = {Qt::black,
                              QColor(64, 64, 64),
                              QColor(128, 128, 128),
                              QColor(192, 192, 192),
                              Qt::white,
                              Qt::red,
                              Qt::green,
                              Qt::blue,
                              Qt::yellow};
    const double pw = frame.width() / std::size(patches);
    for (std::size_t i = 0; i < std::size(patches); ++i) {
        p.setBrush(patches[i]);
        p.drawRect(QRectF(frame.left() + i * pw, frame.bottom() - frame.height() * 0.08, pw,
                          frame.height() * 0.08));
    }
    p.setClipping(false);
    p.end();

    // Expose it on the film: density grows with the logarithm of the
    // scene's light, each layer with its own contrast, on top of the orange
    // mask (the border of the strip is unexposed base).
    std::uint8_t exposure[3][256];
    for (int v = 0; v < 256; ++v) {
        const double encoded = v / 255.0;
        const double light = encoded <= 0.04045 ? encoded / 12.92
                                                : std::pow((encoded + 0.055) / 1.055, 2.4);
        const double t = std::log(1.0 + (kFilmSceneRange - 1.0) * light) / std::log(kFilmSceneRange);
        for (int c = 0; c < 3; ++c)
            exposure[c][v] = static_cast<std::uint8_t>(
                std::lround(255.0 * kFilmMask[c] * std::pow(kFilmDenseRatio[c], t)));
    }
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(scene.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb c = line[x];
            line[x] = qRgb(exposure[0][qRed(c)], exposure[1][qGreen(c)], exposure[2][qBlue(c)]);
        }
    }
    // Sprocket holes let the lamp through unfiltered.
    QPainter holes(&scene);
    holes.setPen(Qt::NoPen);
    holes.setBrush(QColor(250, 250, 250));
    // They stay within the outer sixteenth, where no level is measured.
    const double holeW = w * 0.035, holeH = h * 0.045;
    for (double x = w * 0.02; x < w; x += w * 0.075) {
        holes.drawRoundedRect(QRectF(x, h * 0.01, holeW, holeH), holeW * 0.2, holeW * 0.2);
        holes.drawRoundedRect(QRectF(x, h - h * 0.01 - holeH, holeW, holeH), holeW * 0.2,
                              holeW * 0.2);
    }
    return scene;
}
