#include "platform/imaging/Scaling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {
// Where one target column (or row) samples the source: two neighbours and
// the weight of the second in 1/256.
struct Tap {
    int first;
    int second;
    std::uint32_t weight;
};

// Taps for target positions [begin, end) of a target span `targetStart`,
// `targetLength` mapped onto the source span `sourceStart`, `sourceLength`
// of a picture `size` wide. `valid` receives the first and one past the
// last position whose centre lies inside the picture.
std::vector<Tap> MakeTaps(int begin, int end, int targetStart, int targetLength,
                          double sourceStart, double sourceLength, int size, int* validBegin,
                          int* validEnd) {
    std::vector<Tap> taps;
    taps.reserve(static_cast<std::size_t>(std::max(0, end - begin)));
    *validBegin = end;
    *validEnd = begin;
    const double step = sourceLength / targetLength;
    for (int i = begin; i < end; ++i) {
        const double centre = sourceStart + (i - targetStart + 0.5) * step;
        if (!(centre >= 0.0 && centre < size)) {
            taps.push_back({0, 0, 0});
            continue;
        }
        *validBegin = std::min(*validBegin, i);
        *validEnd = std::max(*validEnd, i + 1);
        const double position = std::clamp(centre - 0.5, 0.0, static_cast<double>(size - 1));
        int first = static_cast<int>(std::floor(position));
        auto weight = static_cast<std::uint32_t>(std::lround((position - first) * 256.0));
        if (weight == 256) {
            ++first;
            weight = 0;
        }
        first = std::min(first, size - 1);
        taps.push_back({first, std::min(first + 1, size - 1), weight});
    }
    return taps;
}

// (a × (256 − w) + b × w) / 256 per channel, two channels per multiply.
inline std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb =
        (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
    const std::uint32_t g = (((a & 0x0000FF00u) * v + (b & 0x0000FF00u) * w + 0x00008000u) >> 8) &
                            0x0000FF00u;
    return 0xFF000000u | rb | g;
}
} // namespace

void DrawImageBilinear(const QImage& source, const QRectF& sourceRect, QImage* target,
                       const QRect& targetRect) {
    if (!target || target->isNull() || source.isNull() || targetRect.width() <= 0 ||
        targetRect.height() <= 0 || sourceRect.width() <= 0 || sourceRect.height() <= 0)
        return;
    const QImage rgb = source.format() == QImage::Format_RGB32
                           ? source
                           : source.convertToFormat(QImage::Format_RGB32);
    const QRect clip = targetRect & target->rect();
    if (clip.isEmpty())
        return;

    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const std::vector<Tap> columns =
        MakeTaps(clip.left(), clip.right() + 1, targetRect.left(), targetRect.width(),
                 sourceRect.x(), sourceRect.width(), rgb.width(), &x0, &x1);
    const std::vector<Tap> rows =
        MakeTaps(clip.top(), clip.bottom() + 1, targetRect.top(), targetRect.height(),
                 sourceRect.y(), sourceRect.height(), rgb.height(), &y0, &y1);
    if (x0 >= x1 || y0 >= y1)
        return;

    // Source rows resampled across, kept for the next target row: a scale-up
    // reads each source row for several target rows.
    const auto span = static_cast<std::size_t>(x1 - x0);
    std::vector<std::uint32_t> upper(span), lower(span);
    int upperRow = -1, lowerRow = -1;
    const Tap* tapBase = columns.data() + (x0 - clip.left());
    auto resample = [&](int sourceRow, std::vector<std::uint32_t>& out) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(rgb.constScanLine(sourceRow));
        for (std::size_t i = 0; i < span; ++i) {
            const Tap& t = tapBase[i];
            out[i] = Blend(line[t.first], line[t.second], t.weight);
        }
    };

    for (int y = y0; y < y1; ++y) {
        const Tap& r = rows[static_cast<std::size_t>(y - clip.top())];
        if (upperRow != r.first) {
            if (lowerRow == r.first) {
                std::swap(upper, lower);
                std::swap(upperRow, lowerRow);
            } else {
                resample(r.first, upper);
                upperRow = r.first;
            }
        }
        auto* out = reinterpret_cast<std::uint32_t*>(target->scanLine(y)) + x0;
        if (r.weight == 0 || r.second == r.first) {
            std::copy(upper.begin(), upper.end(), out);
            continue;
        }
        if (lowerRow != r.second) {
            resample(r.second, lower);
            lowerRow = r.second;
        }
        for (std::size_t i = 0; i < span; ++i)
            out[i] = Blend(upper[i], lower[i], r.weight);
    }
}
