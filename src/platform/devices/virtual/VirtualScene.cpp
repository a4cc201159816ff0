/*
 * Renders the virtual scanner's film: a roll of four scenes, each drawn in sRGB with a row of
 * reference patches, then turned into what a sensor sees through exposed negative lit by the lamp.
 * DrawFilmRollFrame lays out the held frame and its two neighbours, maps each scene pixel through
 * a per-frame exposure table, then paints lamp light beyond the strip and the perforations. All
 * geometry is in millimetres of film scaled by picture height, so every size shows the same 36 mm
 * of view. The base level, frame area and grey patches are exposed in the same pixel terms.
 */
#include "platform/devices/virtual/VirtualScene.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

// The holder's view, in millimetres of film: the strip (35 mm) and half a
// millimetre of lamp past each edge fill the picture's height.
constexpr double kViewHeightMm = 36.0;
constexpr double kStripHeightMm = 35.0;
constexpr double kFrameWidthMm = 36.0, kFrameHeightMm = 24.0;
// 38 mm is exactly eight hole pitches (8 × 4.75), which keeps the perforations in the same place
// relative to every frame.
constexpr double kFramePitchMm = 38.0; // frame and gap
// Perforations: 4.75 mm apart, 2.8 mm along the strip and 2 mm across it,
// 2 mm in from each edge; eight to a frame.
constexpr double kHolePitchMm = 4.75, kHoleLengthMm = 2.8, kHoleWidthMm = 2.0,
                 kHoleInsetMm = 2.0;

enum class Scene { Landscape, Chart, Portrait, Beach };

struct RollFrame {
    Scene scene;
    double exposure;
};

// A landscape and a test chart correctly exposed, a portrait two stops under
// and a beach a stop and a half over.
constexpr RollFrame kRoll[] = {
    {Scene::Landscape, 1.0},
    {Scene::Chart, 1.0},
    {Scene::Portrait, 0.25},
    {Scene::Beach, 2.8},
};
constexpr int kRollLength = static_cast<int>(std::size(kRoll));

const RollFrame& FrameOf(int frame) {
    // Wraps any frame number, negatives included, onto the roll: -1 gives ((-1 % 4) + 4) % 4 = 3,
    // the beach, and 5 gives 1, the chart.
    return kRoll[((frame % kRollLength) + kRollLength) % kRollLength];
}

double PixelsPerMm(int height) {
    // The scale comes from the height alone: 480 px over 36 mm is about 13.33 px/mm, so the width
    // only decides how much of the strip shows sideways.
    return height / kViewHeightMm;
}

// The patches every frame carries along its bottom edge: a grey scale, then
// the primaries and yellow.
const QColor kPatches[] = {Qt::black,          QColor(64, 64, 64), QColor(128, 128, 128),
                           QColor(192, 192, 192), Qt::white,       Qt::red,
                           Qt::green,          Qt::blue,           Qt::yellow};
// The first five patches are the grey scale, black to white; FilmGreyPatches reports only these.
constexpr int kGreyPatches = 5;
constexpr double kPatchRowShare = 0.08;

QRectF PatchRect(const QRectF& frame, int index) {
    // Frame width is split evenly among the nine patches: a 360 px frame gives 40 px patches,
    // patch 2 starting at left + 80, in a row on the bottom edge 8% of the height tall.
    const double pw = frame.width() / std::size(kPatches);
    return QRectF(frame.left() + index * pw, frame.bottom() - frame.height() * kPatchRowShare, pw,
                  frame.height() * kPatchRowShare);
}

// Every shape is placed as a fraction of the frame, so the scene scales with it, and shapes have
// no outline because the caller set NoPen.
void DrawLandscape(QPainter& p, const QRectF& frame) {
    QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
    sky.setColorAt(0.0, QColor(40, 110, 200));
    sky.setColorAt(0.55, QColor(170, 205, 235));
    sky.setColorAt(1.0, QColor(230, 220, 190));
    p.fillRect(frame, sky);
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
}

void DrawChart(QPainter& p, const QRectF& frame) {
    p.fillRect(frame, QColor(118, 118, 118));
    // A smooth grey ramp across the top, then two rows of everyday colours.
    QLinearGradient ramp(frame.topLeft(), frame.topRight());
    ramp.setColorAt(0.0, QColor(20, 20, 20));
    ramp.setColorAt(1.0, QColor(235, 235, 235));
    p.fillRect(QRectF(frame.left() + frame.width() * 0.05, frame.top() + frame.height() * 0.08,
                      frame.width() * 0.9, frame.height() * 0.2),
               ramp);
    const QColor colours[] = {QColor(115, 82, 68),  QColor(194, 150, 130), QColor(98, 122, 157),
                              QColor(87, 108, 67),  QColor(133, 128, 177), QColor(103, 189, 170),
                              QColor(214, 126, 44), QColor(80, 91, 166),   QColor(193, 90, 99),
                              QColor(94, 60, 108),  QColor(157, 188, 64),  QColor(224, 163, 46)};
    const double cw = frame.width() * 0.9 / 6, ch = frame.height() * 0.22;
    // i % 6 picks the column and i / 6 the row; rows are 1.1 swatch heights apart, and each swatch
    // fills 88% of its column after a 6% gap.
    for (int i = 0; i < 12; ++i) {
        p.setBrush(colours[i]);
        p.drawRect(QRectF(frame.left() + frame.width() * 0.05 + (i % 6) * cw + cw * 0.06,
                          frame.top() + frame.height() * 0.34 + (i / 6) * ch * 1.1, cw * 0.88,
                          ch));
    }
}

void DrawPortrait(QPainter& p, const QRectF& frame) {
    QLinearGradient backdrop(frame.topLeft(), frame.bottomRight());
    backdrop.setColorAt(0.0, QColor(150, 110, 80));
    backdrop.setColorAt(1.0, QColor(205, 175, 135));
    p.fillRect(frame, backdrop);
    const QPointF face(frame.center().x(), frame.top() + frame.height() * 0.38);
    p.setBrush(QColor(40, 60, 120)); // a blue coat
    // The shapes are drawn back to front, coat, hair, then face; the hair ellipse sits 0.04 of the
    // height higher and is larger than the face, so it shows around it.
    p.drawEllipse(QPointF(face.x(), frame.bottom()), frame.width() * 0.28, frame.height() * 0.42);
    p.setBrush(QColor(60, 40, 30)); // hair
    p.drawEllipse(face - QPointF(0, frame.height() * 0.04), frame.height() * 0.2,
                  frame.height() * 0.22);
    p.setBrush(QColor(225, 180, 150));
    p.drawEllipse(face, frame.height() * 0.16, frame.height() * 0.2);
}

void DrawBeach(QPainter& p, const QRectF& frame) {
    QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
    sky.setColorAt(0.0, QColor(120, 170, 220));
    sky.setColorAt(0.45, QColor(200, 225, 240));
    p.fillRect(frame, sky);
    // The picture is in bands: sky to 45% of the height, sea to 65%, sand below, with the sail
    // resting on the horizon.
    p.fillRect(QRectF(frame.left(), frame.top() + frame.height() * 0.45, frame.width(),
                      frame.height() * 0.2),
               QColor(30, 100, 140));
    p.fillRect(QRectF(frame.left(), frame.top() + frame.height() * 0.65, frame.width(),
                      frame.height() * 0.35),
               QColor(220, 200, 160));
    QPolygonF sail;
    sail << QPointF(frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.45)
         << QPointF(frame.left() + frame.width() * 0.66, frame.top() + frame.height() * 0.18)
         << QPointF(frame.left() + frame.width() * 0.7, frame.top() + frame.height() * 0.45);
    p.setBrush(QColor(250, 250, 250));
    p.drawPolygon(sail);
}

// The film's response: each channel's sensor level for each sRGB level of
// the scene at that exposure. Density grows with the logarithm of the light,
// each layer with its own contrast, on top of the orange mask; film takes
// some over-exposure before it stops getting denser.
std::array<std::array<std::uint8_t, 256>, 3> ExposureTable(double exposure) {
    std::array<std::array<std::uint8_t, 256>, 3> table{};
    for (int v = 0; v < 256; ++v) {
        const double encoded = v / 255.0;
        // The standard sRGB curve decodes the level to linear light: level 128 is 0.502 encoded,
        // about 0.216 linear.
        const double light = encoded <= 0.04045 ? encoded / 12.92
                                                : std::pow((encoded + 0.055) / 1.055, 2.4);
        // t is 0 for no light and 1 when light × exposure reaches 1; over-exposure pushes t past 1
        // up to the 1.35 cap, where density stops growing.
        const double t = std::min(
            1.35, std::log(1.0 + (kFilmSceneRange - 1.0) * light * exposure) /
                      std::log(kFilmSceneRange));
        for (int c = 0; c < 3; ++c)
            table[c][v] = static_cast<std::uint8_t>(std::lround(
                SensorLevel(kLampLight * kFilmMask[c] * std::pow(kFilmDenseRatio[c], t))));
    }
    return table;
}

// Frame `offset` is placed relative to the holder, with 0 centred and each step 38 mm along: at
// 640×480, frame 0 spans x 80 to 560 and y 80 to 400, and frame 1 starts at about 586.7.
QRectF FrameRectF(int width, int height, int offset) {
    const double k = PixelsPerMm(height);
    return QRectF(width / 2.0 + (offset * kFramePitchMm - kFrameWidthMm / 2) * k,
                  height / 2.0 - kFrameHeightMm / 2 * k, kFrameWidthMm * k, kFrameHeightMm * k);
}

QRect PixelRect(const QRectF& r) {
    // Each edge is rounded to the nearest pixel and the right and bottom become inclusive, as
    // QRect counts them: the span 80 to 560 becomes left 80, right 559, width 480.
    return QRect(QPoint(static_cast<int>(std::lround(r.left())),
                        static_cast<int>(std::lround(r.top()))),
                 QPoint(static_cast<int>(std::lround(r.right())) - 1,
                        static_cast<int>(std::lround(r.bottom())) - 1));
}

} // namespace

double SensorLevel(double light) {
    // Light is clamped to 0..1 before the gamma, so light 1 or more gives 255 and 0 or less gives
    // 0.
    return 255.0 * std::pow(std::clamp(light, 0.0, 1.0), 1.0 / kSensorGamma);
}

double FilmBaseLevel(int channel) {
    return SensorLevel(kLampLight * kFilmMask[channel]);
}

int FilmRollLength() {
    return kRollLength;
}

double FilmRollExposure(int frame) {
    return FrameOf(frame).exposure;
}

QRect FilmFrameArea(int width, int height) {
    return PixelRect(FrameRectF(width, height, 0));
}

std::vector<FilmGreyPatch> FilmGreyPatches(int width, int height) {
    const QRect frame = FilmFrameArea(width, height);
    std::vector<FilmGreyPatch> patches;
    for (int i = 0; i < kGreyPatches; ++i)
        patches.push_back({PixelRect(PatchRect(QRectF(frame), i).translated(0.5, 0.5)),
                           kPatches[i].red()});
    return patches;
}

QImage DrawFilmRollScene(int frame, int width, int height) {
    // Sizes below 1 are raised to 1, so the image always has pixels.
    QImage scene(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    scene.fill(Qt::black);
    QPainter p(&scene);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF area(0, 0, scene.width(), scene.height());
    p.setClipRect(area);
    switch (FrameOf(frame).scene) {
    case Scene::Landscape:
        DrawLandscape(p, area);
        break;
    case Scene::Chart:
        DrawChart(p, area);
        break;
    case Scene::Portrait:
        DrawPortrait(p, area);
        break;
    case Scene::Beach:
        DrawBeach(p, area);
        break;
    }
    // The patch row is painted over each scene, so every frame carries the same greys and colours.
    for (std::size_t i = 0; i < std::size(kPatches); ++i) {
        p.setBrush(kPatches[i]);
        p.drawRect(PatchRect(area, static_cast<int>(i)));
    }
    return scene;
}

QImage DrawFilmRollFrame(int frame, int width, int height) {
    width = std::max(1, width);
    // Clamping before the scale is worked out keeps k above 0.
    height = std::max(1, height);
    const double k = PixelsPerMm(height);
    QImage film(width, height, QImage::Format_RGB32);
    // Unexposed base everywhere on the strip, the lamp past its edges.
    film.fill(qRgb(static_cast<int>(std::lround(FilmBaseLevel(0))),
                   static_cast<int>(std::lround(FilmBaseLevel(1))),
                   static_cast<int>(std::lround(FilmBaseLevel(2)))));
    const int lamp = static_cast<int>(std::lround(SensorLevel(kLampLight)));
    const double stripTop = height / 2.0 - kStripHeightMm / 2 * k;
    const double stripBottom = height / 2.0 + kStripHeightMm / 2 * k;
    // The frame in the holder and its neighbours, each with its own exposure.
    for (int offset = -1; offset <= 1; ++offset) {
        const QRect area = PixelRect(FrameRectF(width, height, offset));
        const QRect visible = area.intersected(film.rect());
        if (visible.isEmpty())
            continue;
        // The scene is drawn at the frame's full, unclipped size, so a partly visible neighbour
        // shows the right part of it; the reads below are shifted by area.top and area.left.
        const QImage scene = DrawFilmRollScene(frame + offset, area.width(), area.height());
        // frame + offset goes through FrameOf, so the neighbours of frame 0 wrap round the roll.
        const auto table = ExposureTable(FrameOf(frame + offset).exposure);
        for (int y = visible.top(); y <= visible.bottom(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(scene.constScanLine(y - area.top()));
            auto* out = reinterpret_cast<QRgb*>(film.scanLine(y));
            for (int x = visible.left(); x <= visible.right(); ++x) {
                const QRgb c = in[x - area.left()];
                out[x] = qRgb(table[0][qRed(c)], table[1][qGreen(c)], table[2][qBlue(c)]);
            }
        }
    }
    QPainter p(&film);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(lamp, lamp, lamp));
    // Outside the 35 mm strip the sensor sees the lamp directly: at 480 px high that is about 6.67
    // px at the top and the bottom.
    p.drawRect(QRectF(0, 0, width, stripTop));
    p.drawRect(QRectF(0, stripBottom, width, height - stripBottom));
    // Perforations, in step with the frames: the film is advanced by them.
    const double first = width / 2.0 - kFrameWidthMm / 2 * k + kHolePitchMm / 2 * k -
                         kHoleLengthMm / 2 * k;
    const double pitch = kHolePitchMm * k;
    // Stepping back whole pitches keeps the holes aligned with the held frame and starts at or
    // left of 0, so a hole cut by the left edge is still drawn: 93 − 2 × 63.33 = −33.67.
    double x = first - std::ceil(first / pitch) * pitch;
    for (; x < width; x += pitch) {
        // One row of holes sits 2 mm inside the strip's top edge and the other 2 mm inside its
        // bottom edge, each hole 2 mm tall with 0.5 mm rounded corners.
        for (double y : {stripTop + kHoleInsetMm * k,
                         stripBottom - (kHoleInsetMm + kHoleWidthMm) * k}) {
            p.drawRoundedRect(QRectF(x, y, kHoleLengthMm * k, kHoleWidthMm * k), 0.5 * k,
                              0.5 * k);
        }
    }
    return film;
}
