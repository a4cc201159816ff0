/*
 * Converts dialog-template units to pixels using base units measured from a font, and scales those
 * units down when a dialog would not fit its room. DialogFont gives the font and
 * DialogBaseUnitsForFont measures it. The converters and MapDialogRect then turn template
 * coordinates into pixels, applying the scale that FitDialogBaseUnits may have set. At a scale of
 * exactly 1, conversion uses integer arithmetic; at any other scale it rounds a floating-point
 * product.
 */
#include "platform/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace {

// a * b / c rounded half away from zero, for the non-negative values used here.
int MulDivRounded(int a, int b, int c) {
    // The product is taken in 64 bits so that dlu times a base unit cannot overflow int. For
    // example, 10, 7, 4 gives (70 + 2) / 4 = 18, which is 17.5 rounded up.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

} // namespace

QFont DialogFont(int pointSize) {
    QFont font(QApplication::font().family());
    font.setPointSize(pointSize);
    return font;
}

QFont DialogFont(int pointSize, double scale) {
    QFont font = DialogFont(pointSize);
    // At scale 1 the integer point size is kept, so the font equals DialogFont(pointSize).
    if (scale != 1.0)
        font.setPointSizeF(pointSize * scale);
    return font;
}

DialogBaseUnits DialogBaseUnitsForFont(const QFont& font) {
    const QFontMetrics metrics(font);
    // The string's advance is divided by 26, which is twice the average truncated, then (n + 1) /
    // 2 halves it with rounding. An advance of 390 gives 15, then 8: the exact 7.5 rounded up.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The average of the 52 advances, rounded to a whole pixel.
    return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

int DialogUnitsToPixelsX(int dlu, DialogBaseUnits units) {
    // Exactly 1 takes the integer path. For example, dlu 10 with x 7 gives 70 / 4 = 17.5, which
    // becomes 18.
    if (units.scale == 1.0)
        return MulDivRounded(dlu, units.x, 4);
    return static_cast<int>(std::lround(dlu * units.x * units.scale / 4.0));
}

int DialogUnitsToPixelsY(int dlu, DialogBaseUnits units) {
    // For example, dlu 12 with y 13 gives 156 / 8 = 19.5, which becomes 20.
    if (units.scale == 1.0)
        return MulDivRounded(dlu, units.y, 8);
    return static_cast<int>(std::lround(dlu * units.y * units.scale / 8.0));
}

QRect MapDialogRect(const QRect& dluRect, DialogBaseUnits units) {
    const int left = DialogUnitsToPixelsX(dluRect.x(), units);
    const int top = DialogUnitsToPixelsY(dluRect.y(), units);
    // The right and bottom edges are mapped as coordinates rather than as a width, so the
    // rectangles at x 0 to 3 and x 3 to 6 share the pixel edge 5 when x is 7.
    const int right = DialogUnitsToPixelsX(dluRect.x() + dluRect.width(), units);
    const int bottom = DialogUnitsToPixelsY(dluRect.y() + dluRect.height(), units);
    return QRect(left, top, right - left, bottom - top);
}

DialogBaseUnits FitDialogBaseUnits(DialogBaseUnits natural, const QSize& dialogDlu,
                                   const QSize& room, double minScale) {
    const auto pixels = [&](DialogBaseUnits units) {
        return QSize(DialogUnitsToPixelsX(dialogDlu.width(), units),
                     DialogUnitsToPixelsY(dialogDlu.height(), units));
    };
    const QSize size = pixels(natural);
    if (size.width() <= room.width() && size.height() <= room.height())
        return natural;
    DialogBaseUnits units = natural;
    // The scale is the tighter of the two ratios. For example, 800x600 into 640x600 gives 0.8.
    // When minScale stops the scale, the result can still be larger than room.
    units.scale = std::max(minScale, std::min(double(room.width()) / size.width(),
                                              double(room.height()) / size.height()));
    // Rounding to whole pixels may overshoot by one: step down until it fits.
    for (QSize now = pixels(units); units.scale > minScale && (now.width() > room.width() ||
                                                              now.height() > room.height());
         now = pixels(units))
        units.scale = std::max(minScale, units.scale - 0.001);
    return units;
}
