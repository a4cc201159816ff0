#include "platform/imaging/Scaling.h"

#include <algorithm>
#include <cmath>

namespace {
// (a × (256 − w) + b × w + 128) / 256 channel by channel in 16 bits: the
// sum stays below 65536 as the weights add up to 256, so the compiler
// vectorizes these loops with 16-bit multiplies.
void BlendRows(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
               std::size_t count, std::uint32_t w) {
    const auto* __restrict pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* __restrict pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* __restrict po = reinterpret_cast<std::uint8_t*>(out);
    const auto wb = static_cast<std::uint16_t>(w);
    const auto wa = static_cast<std::uint16_t>(256 - w);
    for (std::size_t i = 0; i < count * 4; ++i)
        po[i] = static_cast<std::uint8_t>(
            static_cast<std::uint16_t>(pa[i] * wa + pb[i] * wb + 128) >> 8);
}

// The same with a weight per channel (`w` holds count × 4 weights).
void BlendRowsWeighted(const std::uint32_t* a, const std::uint32_t* b, const std::uint16_t* w,
                       std::uint32_t* out, std::size_t count) {
    const auto* __restrict pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* __restrict pb = reinterpret_cast<const std::uint8_t*>(b);
    const std::uint16_t* __restrict pw = w;
    auto* __restrict po = reinterpret_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < count * 4; ++i)
        po[i] = static_cast<std::uint8_t>(
            static_cast<std::uint16_t>(pa[i] * static_cast<std::uint16_t>(256 - pw[i]) +
                                       pb[i] * pw[i] + 128) >>
            8);
}
} // namespace

// Taps for `count` target positions mapped onto the source span
// `sourceStart`, `sourceLength` of a picture `size` long. `valid` receives
// the first and one past the last position whose centre lies inside the
// picture.
std::vector<BilinearScaler::Tap> BilinearScaler::MakeTaps(int count, double sourceStart,
                                                          double sourceLength, int size,
                                                          int* validBegin, int* validEnd) {
    std::vector<Tap> taps(static_cast<std::size_t>(std::max(0, count)), Tap{0, 0, 0});
    *validBegin = count;
    *validEnd = 0;
    const double step = sourceLength / count;
    for (int i = 0; i < count; ++i) {
        const double centre = sourceStart + (i + 0.5) * step;
        if (!(centre >= 0.0 && centre < size))
            continue;
        *validBegin = std::min(*validBegin, i);
        *validEnd = i + 1;
        const double position = std::clamp(centre - 0.5, 0.0, static_cast<double>(size - 1));
        int first = static_cast<int>(position);
        auto weight = static_cast<std::uint32_t>((position - first) * 256.0 + 0.5);
        if (weight == 256) {
            ++first;
            weight = 0;
        }
        first = std::min(first, size - 1);
        taps[static_cast<std::size_t>(i)] = {first, std::min(first + 1, size - 1), weight};
    }
    return taps;
}

BilinearScaler::BilinearScaler(const QImage& source, const QRectF& sourceRect, QSize targetSize)
    : source_(source.format() == QImage::Format_RGB32
                  ? source
                  : source.convertToFormat(QImage::Format_RGB32)),
      targetSize_(targetSize) {
    if (source_.isNull() || targetSize.isEmpty() || sourceRect.width() <= 0 ||
        sourceRect.height() <= 0)
        return;
    columns_ = MakeTaps(targetSize.width(), sourceRect.x(), sourceRect.width(), source_.width(),
                        &x0_, &x1_);
    rows_ = MakeTaps(targetSize.height(), sourceRect.y(), sourceRect.height(), source_.height(),
                     &y0_, &y1_);
    const auto span = static_cast<std::size_t>(std::max(0, x1_ - x0_));
    for (auto& row : cache_)
        row.resize(span);
    firsts_.resize(span);
    seconds_.resize(span);
    columnWeights_.reserve(span * 4);
    for (std::size_t i = 0; i < span; ++i)
        columnWeights_.insert(columnWeights_.end(), 4,
                              static_cast<std::uint16_t>(columns_[x0_ + i].weight));
}

// Source row resampled across the target's columns; the last two are kept,
// as a scale-up reads each source row for several target rows. `keep` is
// a row whose resampling must stay valid.
const std::vector<std::uint32_t>& BilinearScaler::Resampled(int sourceRow, int keep) {
    for (int i = 0; i < 2; ++i)
        if (cacheRow_[i] == sourceRow)
            return cache_[i];
    // Never the slot of the row the caller still holds.
    const int slot = cacheRow_[0] == keep ? 1 : cacheRow_[1] == keep ? 0 : cacheNext_;
    cacheNext_ = slot ^ 1;
    std::vector<std::uint32_t>& out = cache_[slot];
    cacheRow_[slot] = sourceRow;
    // Gather the two neighbours of every column, then blend them in one
    // vectorized pass.
    const auto* line = reinterpret_cast<const std::uint32_t*>(source_.constScanLine(sourceRow));
    const Tap* taps = columns_.data() + x0_;
    for (std::size_t i = 0; i < out.size(); ++i) {
        firsts_[i] = line[taps[i].first];
        seconds_[i] = line[taps[i].second];
    }
    BlendRowsWeighted(firsts_.data(), seconds_.data(), columnWeights_.data(), out.data(),
                      out.size());
    return out;
}

bool BilinearScaler::CoversTarget() const {
    return !targetSize_.isEmpty() && x0_ == 0 && x1_ == targetSize_.width() && y0_ == 0 &&
           y1_ == targetSize_.height();
}

void BilinearScaler::Draw(QImage* image, QPoint origin) {
    if (!image || image->isNull() || image->format() != QImage::Format_RGB32)
        return;
    const int left = std::max(x0_, -origin.x());
    const int right = std::min(x1_, image->width() - origin.x());
    const int begin = std::max(y0_, -origin.y());
    const int end = std::min(y1_, image->height() - origin.y());
    if (left >= right)
        return;
    const auto skip = static_cast<std::size_t>(left - x0_);
    const auto count = static_cast<std::size_t>(right - left);
    uchar* const bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    for (int y = begin; y < end; ++y) {
        const Tap& r = rows_[static_cast<std::size_t>(y)];
        auto* out = reinterpret_cast<std::uint32_t*>(bits + (y + origin.y()) * stride) +
                    (left + origin.x());
        const std::uint32_t* upper = Resampled(r.first, -1).data() + skip;
        if (r.weight == 0 || r.second == r.first) {
            std::copy(upper, upper + count, out);
            continue;
        }
        const std::uint32_t* lower = Resampled(r.second, r.first).data() + skip;
        BlendRows(upper, lower, out, count, r.weight);
    }
}

void DrawImageBilinear(const QImage& source, const QRectF& sourceRect, QImage* target,
                       const QRect& targetRect) {
    if (!target || targetRect.isEmpty())
        return;
    BilinearScaler(source, sourceRect, targetRect.size()).Draw(target, targetRect.topLeft());
}
