#include "platform/imaging/FilmAnalysis.h"

#include "platform/imaging/FilmInternal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <vector>

using namespace film_internal;

namespace {

// About this many samples (each the trimmed mean of a 3 x 3 block) are
// enough for a histogram that does not move with the sampling; more only
// costs time on every frame.
constexpr long long kHistogramSamples = 8192;
// Where no unexposed film shows beside the frame, a sixteenth of each side is
// left out: the holder's edge and the film's rebate sit there.
constexpr int kMarginDivisor = 16;
// Share of the samples allowed beyond each level: dust and scratches (dense
// specks) and pin holes or hot pixels (thin specks) stay below it.
constexpr double kOutlierShare = 0.005;
// The shortest span, in the natural logarithm of the level, that a frame's
// densest tones are given below the base (a sensor that encodes with a
// gamma compresses the film's span, so this is well below a linear sensor's
// usual 2 to 3): a frame with hardly any density (blank, or badly
// under-exposed film) keeps its thinness and stays dark, as a print of it
// would, instead of having its grain stretched over the whole range.
constexpr double kMinLogSpan = 0.9;
// Rows (or columns) of samples that unexposed film beside the frame must
// span at least, and the share of a row's samples that must be alike.
constexpr int kBandSamples = 3;
constexpr double kUniformShare = 0.9;
// Levels below this in every channel are black, whatever the picture.
constexpr int kBlack = 24;
// A firmware's positive taken back to the film: its inversion removed the
// base it is calibrated to, which the positive no longer shows, so a colour
// negative's usual orange mask (as a gamma-encoding sensor reads it through
// the lamp) stands in for it, with a negative's usual span of densities.
constexpr double kAssumedFirmwareBase[3] = {243.0, 170.0, 131.0};
constexpr double kAssumedLogSpan = 1.0;
// Where the positive's brightest tones (as a share of the inversion's curve)
// reach: from about this far short of white the firmware had given the frame
// the least span (an under-exposed frame), at white the usual one.
constexpr double kShortOfWhite = 0.85, kAtWhite = 0.95;
// The firmware's luminance shares, in 1/256.
constexpr double kShare[3] = {77.0 / 256.0, 151.0 / 256.0, 28.0 / 256.0};

float Tolerance(float level) {
    return 4.0f + 0.04f * level;
}

// One line of samples (a row or a column) summed up: its mean and whether
// its samples are alike (unexposed film is; a picture's line seldom is).
struct Line {
    float mean[3] = {0, 0, 0};
    bool uniform = false;
};

Line Summarise(const std::vector<std::array<int, 3>>& samples) {
    Line line;
    if (samples.empty())
        return line;
    for (const auto& s : samples)
        for (int c = 0; c < 3; ++c)
            line.mean[c] += static_cast<float>(s[c]);
    for (float& m : line.mean)
        m /= static_cast<float>(samples.size());
    std::size_t alike = 0;
    for (const auto& s : samples) {
        bool near = true;
        for (int c = 0; c < 3; ++c)
            near = near && std::abs(static_cast<float>(s[c]) - line.mean[c]) <=
                               Tolerance(line.mean[c]);
        alike += near ? 1 : 0;
    }
    line.uniform = static_cast<double>(alike) >= kUniformShare * static_cast<double>(samples.size());
    return line;
}

// A band of alike lines: its inner line (nearest the middle), its mean, and
// whether it reaches the picture's edge.
struct Band {
    int inner = 0;
    std::array<float, 3> level{};
    bool atEdge = false;
};

// From the middle outwards along one axis, every band of alike lines.
std::vector<Band> FindBands(const Picture& picture, bool rows, int direction, int step) {
    const int length = rows ? picture.height : picture.width;
    const int across = rows ? picture.width : picture.height;
    const int from = across / 5, to = across - across / 5;
    std::vector<Band> bands;
    std::vector<std::array<int, 3>> samples;
    int run = 0, runStart = 0;
    std::array<double, 3> sum{};
    auto close = [&](bool atEdge) {
        if (run >= kBandSamples) {
            Band band;
            band.inner = runStart;
            for (int c = 0; c < 3; ++c)
                band.level[c] = static_cast<float>(sum[c] / run);
            band.atEdge = atEdge;
            bands.push_back(band);
        }
        run = 0;
    };
    int i = length / 2;
    for (; i >= 0 && i < length; i += direction * step) {
        samples.clear();
        for (int j = from; j < to; j += step) {
            std::array<int, 3> rgb{};
            if (rows)
                picture.At(j, i, rgb.data());
            else
                picture.At(i, j, rgb.data());
            samples.push_back(rgb);
        }
        const Line line = Summarise(samples);
        if (!line.uniform) {
            close(false);
            continue;
        }
        if (run > 0) {
            // A band is one level: a line of another starts a new band.
            bool same = true;
            for (int c = 0; c < 3; ++c)
                same = same && std::abs(line.mean[c] - static_cast<float>(sum[c] / run)) <=
                                   Tolerance(line.mean[c]);
            if (!same)
                close(false);
        }
        if (run == 0) {
            runStart = i;
            sum = {};
        }
        ++run;
        for (int c = 0; c < 3; ++c)
            sum[c] += line.mean[c];
    }
    close(true);
    return bands;
}

float Luma(const std::array<float, 3>& rgb) {
    return static_cast<float>(kShare[0] * rgb[0] + kShare[1] * rgb[1] + kShare[2] * rgb[2]);
}

FilmRect Margins(int width, int height) {
    return {width / kMarginDivisor, height / kMarginDivisor, width - width / kMarginDivisor,
            height - height / kMarginDivisor};
}


} // namespace

namespace film_internal {

namespace {

// Each channel's sum over the 3 x 3 pixels from (x, y) on, less its lowest
// and highest level: red, green, blue.
#if defined(__SSE2__)
void TrimmedBlockSum(const Picture& picture, int x, int y, int trimmed[3]) {
    __m128i low = _mm_set1_epi8(-1), high = _mm_setzero_si128(), sum = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int dy = 0; dy < 3; ++dy) {
        const std::uint8_t* p =
            picture.bgrx + static_cast<std::ptrdiff_t>(y + dy) * picture.stride + x * 4;
        std::int32_t third;
        std::memcpy(&third, p + 8, 4);
        // Three pixels' bytes, B G R X each; the fourth pixel's bytes zero.
        const __m128i row = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                               _mm_cvtsi32_si128(third));
        low = _mm_min_epu8(low, row);
        high = _mm_max_epu8(high, row);
        sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_unpacklo_epi8(row, zero),
                                               _mm_unpackhi_epi8(row, zero)));
    }
    // Across the three pixels: the first pixel's lanes against the others'.
    low = _mm_min_epu8(low, _mm_min_epu8(_mm_srli_si128(low, 4), _mm_srli_si128(low, 8)));
    high = _mm_max_epu8(high, _mm_max_epu8(_mm_srli_si128(high, 4), _mm_srli_si128(high, 8)));
    // Words 0..3 held pixels 0 + 2, words 4..7 pixel 1: all three in 0..3.
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    const __m128i extremes =
        _mm_add_epi16(_mm_unpacklo_epi8(low, zero), _mm_unpacklo_epi8(high, zero));
    alignas(16) std::uint16_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_sub_epi16(sum, extremes));
    trimmed[0] = words[2];
    trimmed[1] = words[1];
    trimmed[2] = words[0];
}
#else
void TrimmedBlockSum(const Picture& picture, int x, int y, int trimmed[3]) {
    int sum[3] = {0, 0, 0}, low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    for (int dy = 0; dy < 3; ++dy)
        for (int dx = 0; dx < 3; ++dx) {
            int rgb[3];
            picture.At(x + dx, y + dy, rgb);
            for (int c = 0; c < 3; ++c) {
                sum[c] += rgb[c];
                low[c] = std::min(low[c], rgb[c]);
                high[c] = std::max(high[c], rgb[c]);
            }
        }
    for (int c = 0; c < 3; ++c)
        trimmed[c] = sum[c] - low[c] - high[c];
}
#endif

} // namespace


// A sample is the mean of a 3 x 3 block without its lightest and darkest
// pixel: a speck of dust or a pin hole is left out, and the film's grain,
// which would otherwise set the extreme levels (by more in a thin channel
// than in a thick one, so that greys would tint), is averaged down. The
// samples are spread evenly over the area.
AreaSampler::AreaSampler(const FilmRect& area) : area_(area) {
    blocks_ = area.right - area.left >= 3 && area.bottom - area.top >= 3;
    block_ = blocks_ ? 3 : 1;
    static_assert(kRowsStillRead == 3 - 1, "the rows of a block after its first");
    kept_ = blocks_ ? block_ * block_ - 2 : 1;
    histogram_.resize(static_cast<std::size_t>(256 * kept_));
    const long long pixels = area.Empty() ? 0
                                          : static_cast<long long>(area.right - area.left) *
                                                (area.bottom - area.top);
    step_ = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(pixels) /
                                                   kHistogramSamples)));
    nextRow_ = area.top;
}

void AreaSampler::Add(const Picture& picture, int available) {
    if (area_.Empty())
        return;
    const int last = std::min(available, area_.bottom);
    for (; nextRow_ + block_ <= last; nextRow_ += step_) {
        const int y = nextRow_;
        for (int x = area_.left; x + block_ <= area_.right; x += step_) {
            int trimmed[3];
            if (blocks_)
                TrimmedBlockSum(picture, x, y, trimmed);
            else
                picture.At(x, y, trimmed);
            for (int c = 0; c < 3; ++c)
                ++histogram_[static_cast<std::size_t>(trimmed[c])][c];
            ++count_;
        }
    }
}

std::array<float, 3> AreaSampler::Percentile(bool fromTop) const {
    std::array<float, 3> levels{};
    const int bins = static_cast<int>(histogram_.size());
    const auto allowed = static_cast<long long>(static_cast<double>(count_) * kOutlierShare);
    for (int c = 0; c < 3; ++c) {
        levels[c] = fromTop ? 255.0f : 0.0f;
        long long seen = 0;
        for (int i = 0; i < bins && count_ > 0; ++i) {
            const int bin = fromTop ? bins - 1 - i : i;
            seen += histogram_[static_cast<std::size_t>(bin)][c];
            if (seen > allowed) {
                levels[c] = static_cast<float>(bin) / static_cast<float>(kept_);
                break;
            }
        }
    }
    return levels;
}

std::array<float, 3> AreaPercentile(const Picture& picture, const FilmRect& area, bool fromTop) {
    AreaSampler sampler(area);
    sampler.Add(picture, picture.height);
    return sampler.Percentile(fromTop);
}

FilmLevels LevelsUnderBase(const std::array<float, 3>& base, std::array<float, 3> dense) {
    FilmLevels levels;
    levels.base = base;
    levels.dense = dense;
    for (int c = 0; c < 3; ++c)
        MakeUsable(levels.dense[c], levels.base[c]);
    double span = 0;
    for (int c = 0; c < 3; ++c)
        span += std::log(levels.base[c] / levels.dense[c]) / 3.0;
    if (span < kMinLogSpan) {
        // Stretched alike in every channel, so that the balance stays.
        const double factor = kMinLogSpan / span;
        for (int c = 0; c < 3; ++c) {
            levels.dense[c] = static_cast<float>(
                levels.base[c] * std::exp(-std::log(levels.base[c] / levels.dense[c]) * factor));
            MakeUsable(levels.dense[c], levels.base[c]);
        }
    }
    return levels;
}

FilmLevels LevelsUnderFirmware(const std::optional<std::array<float, 3>>& brightest,
                               bool firmwareCast) {
    double reach = 1.0;
    if (brightest) {
        reach = 0.0;
        for (int c = 0; c < 3; ++c)
            reach += CurveShare((*brightest)[c] / 255.0,
                                firmwareCast ? kFirmwareNegativeCast[c] : 1.0) / 3.0;
    }
    // A frame whose brightest tones stop short of white had so little
    // density that the firmware gave it the least span, as MeasureFilmLevels
    // does, to keep it dark; any other frame tells nothing of its span.
    const double atWhite = std::clamp((reach - kShortOfWhite) / (kAtWhite - kShortOfWhite), 0.0, 1.0);
    const double span = kMinLogSpan + (kAssumedLogSpan - kMinLogSpan) * atWhite;
    FilmLevels levels;
    for (int c = 0; c < 3; ++c) {
        levels.base[c] = static_cast<float>(kAssumedFirmwareBase[c]);
        levels.dense[c] = static_cast<float>(kAssumedFirmwareBase[c] * std::exp(-span));
        MakeUsable(levels.dense[c], levels.base[c]);
    }
    return levels;
}

} // namespace film_internal

FilmAnalysis AnalyseFilm(const std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) {
    FilmAnalysis analysis;
    if (!bgrx || width <= 0 || height <= 0) {
        analysis.frame = Margins(std::max(width, 0), std::max(height, 0));
        return analysis;
    }
    const Picture picture{bgrx, width, height, stride};
    const int step = std::max(1, std::min(width, height) / 240);
    // The frame's middle: what the film's image holds, with no border in it.
    const FilmRect middle{width / 4, height / 4, width - width / 4, height - height / 4};
    AreaSampler middleSampler(middle);
    middleSampler.Add(picture, height);
    const std::array<float, 3> thinnest = middleSampler.Percentile(true);
    const std::array<float, 3> densest = middleSampler.Percentile(false);

    // Unexposed film beside the frame: above, below, left and right. Film is
    // never thinner than its base, so the base is the thinnest band of film,
    // at least as thin as the frame's middle; a band at the picture's edge
    // may be the empty holder, lamp that passed no film, and is left out.
    struct Side {
        bool rows;
        int direction;
        std::vector<Band> bands;
    };
    Side sides[4] = {{true, -1, {}}, {true, 1, {}}, {false, -1, {}}, {false, 1, {}}};
    const Band* thinnestBand = nullptr;
    for (Side& side : sides) {
        side.bands = FindBands(picture, side.rows, side.direction, step);
        for (const Band& band : side.bands) {
            bool thin = !band.atEdge;
            for (int c = 0; c < 3 && thin; ++c)
                thin = band.level[c] >= thinnest[c] - Tolerance(thinnest[c]);
            if (thin && (!thinnestBand || Luma(band.level) > Luma(thinnestBand->level)))
                thinnestBand = &band;
        }
    }
    // The frame ends on each side where the first band of `level` begins;
    // the mean of those bands.
    FilmRect frame = Margins(width, height);
    auto bound = [&](const std::function<bool(const Band&)>& of) {
        std::array<double, 3> sum{};
        int count = 0;
        for (const Side& side : sides) {
            for (const Band& band : side.bands) {
                if (!of(band))
                    continue;
                const int inner = band.inner - side.direction * step;
                if (side.rows && side.direction < 0)
                    frame.top = inner + step;
                else if (side.rows)
                    frame.bottom = inner;
                else if (side.direction < 0)
                    frame.left = inner + step;
                else
                    frame.right = inner;
                for (int c = 0; c < 3; ++c)
                    sum[c] += band.level[c];
                ++count;
                break;
            }
        }
        std::array<float, 3> mean{};
        for (int c = 0; c < 3; ++c)
            mean[c] = static_cast<float>(sum[c] / std::max(count, 1));
        return mean;
    };
    if (thinnestBand) {
        const std::array<float, 3> base = thinnestBand->level;
        analysis.base = bound([&](const Band& band) {
            for (int c = 0; c < 3; ++c)
                if (std::abs(band.level[c] - base[c]) > Tolerance(base[c]))
                    return false;
            return true;
        });
    }
    if (frame.Empty())
        frame = Margins(width, height);
    analysis.frame = frame;

    // Raw film or a firmware's positive: the strip's outer border (lamp
    // through no film, and the rebate) is brighter than any of the frame in
    // raw film and black in a positive. A colour negative's orange mask tells
    // where the border does not.
    long long bright = 0, dark = 0, border = 0;
    const int borderRows = std::max(1, height * 3 / 100);
    for (int y = 0; y < height; y += step) {
        if (y >= borderRows && y < height - borderRows)
            continue;
        for (int x = 0; x < width; x += step) {
            int rgb[3];
            picture.At(x, y, rgb);
            bool above = true, below = true;
            for (int c = 0; c < 3; ++c) {
                above = above && rgb[c] >= thinnest[c] - Tolerance(thinnest[c]);
                below = below && rgb[c] <= densest[c] + Tolerance(densest[c]);
            }
            below = below || std::max({rgb[0], rgb[1], rgb[2]}) < kBlack;
            bright += above ? 1 : 0;
            dark += below ? 1 : 0;
            ++border;
        }
    }
    // Without a border: colour negative's thinnest tones carry the orange
    // mask, and none of its tones reach black; a positive's do.
    const bool orange = thinnest[2] < 0.9f * thinnest[0] && thinnest[1] < 0.97f * thinnest[0] &&
                        std::min({densest[0], densest[1], densest[2]}) >= 12.0f;
    if (border > 0 && bright * 2 > border && dark * 5 < border)
        analysis.source = FilmSource::Film;
    else if (border > 0 && dark * 2 > border && bright * 5 < border && !orange)
        analysis.source = FilmSource::Positive;
    else if (orange)
        analysis.source = FilmSource::Film;
    // In a firmware's positive the unexposed film and the holes are black
    // (no band is the film's base): the frame ends where the first black
    // band begins.
    if (analysis.source == FilmSource::Positive) {
        analysis.base.reset();
        frame = Margins(width, height);
        bound([](const Band& band) {
            return std::max({band.level[0], band.level[1], band.level[2]}) < kBlack;
        });
        if (!frame.Empty())
            analysis.frame = frame;
    }
    return analysis;
}

FilmAnalysis AnalyseFilm(const QImage& image) {
    if (image.isNull())
        return AnalyseFilm(nullptr, 0, 0, 0);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return AnalyseFilm(image.convertToFormat(QImage::Format_RGB32));
    return AnalyseFilm(image.constBits(), image.width(), image.height(), image.bytesPerLine());
}

std::optional<std::array<float, 3>> FilmBaseRecord::Base() const {
    std::lock_guard lock(mutex_);
    return base_;
}

void FilmBaseRecord::Refine(const std::array<float, 3>& measured, bool fromRebate) {
    std::lock_guard lock(mutex_);
    if (!base_ || (fromRebate && !fromRebate_)) {
        base_ = measured;
        fromRebate_ = fromRebate;
        seen_ = 1;
        return;
    }
    if (fromRebate != fromRebate_)
        return; // a guess from a frame does not move a base seen in the rebate
    if (fromRebate) {
        // The mean over the frames seen, the newest counting at least a
        // twentieth, so that a slowly changing lamp is followed.
        seen_ = std::min(seen_ + 1, 20);
        for (int c = 0; c < 3; ++c)
            (*base_)[c] += (measured[c] - (*base_)[c]) / static_cast<float>(seen_);
    } else {
        // Guessed from frames: the thinnest seen is the nearest to the base.
        for (int c = 0; c < 3; ++c)
            (*base_)[c] = std::max((*base_)[c], measured[c]);
    }
}

void FilmBaseRecord::Forget() {
    std::lock_guard lock(mutex_);
    base_.reset();
    fromRebate_ = false;
    seen_ = 0;
}

FilmLevels MeasureFilmLevels(const std::array<float, 3>& base, const std::uint8_t* bgrx,
                             int width, int height, std::ptrdiff_t stride, const FilmRect& area) {
    const FilmRect clipped{std::max(area.left, 0), std::max(area.top, 0),
                           std::min(area.right, width), std::min(area.bottom, height)};
    std::array<float, 3> dense{};
    if (bgrx && !clipped.Empty())
        dense = AreaPercentile(Picture{bgrx, width, height, stride}, clipped, false);
    return LevelsUnderBase(base, dense);
}

FilmLevels EstimateFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride) {
    if (!bgrx || width <= 0 || height <= 0) {
        FilmLevels levels;
        for (int c = 0; c < 3; ++c)
            MakeUsable(levels.dense[c], levels.base[c]);
        return levels;
    }
    const FilmAnalysis analysis = AnalyseFilm(bgrx, width, height, stride);
    const std::array<float, 3> base =
        analysis.base ? *analysis.base
                      : AreaPercentile(Picture{bgrx, width, height, stride}, analysis.frame, true);
    return MeasureFilmLevels(base, bgrx, width, height, stride, analysis.frame);
}

FilmLevels EstimateFilmLevels(const QImage& image) {
    if (image.isNull())
        return EstimateFilmLevels(nullptr, 0, 0, 0);
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        return EstimateFilmLevels(image.convertToFormat(QImage::Format_RGB32));
    return EstimateFilmLevels(image.constBits(), image.width(), image.height(),
                              image.bytesPerLine());
}

FilmLevels FirmwareFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride, const FilmRect& area, bool firmwareCast) {
    const FilmRect clipped{std::max(area.left, 0), std::max(area.top, 0),
                           std::min(area.right, width), std::min(area.bottom, height)};
    std::optional<std::array<float, 3>> brightest;
    if (bgrx && !clipped.Empty())
        brightest = AreaPercentile(Picture{bgrx, width, height, stride}, clipped, true);
    return LevelsUnderFirmware(brightest, firmwareCast);
}

FilmLevels BlendFilmLevels(const FilmLevels& previous, const FilmLevels& measured, float weight) {
    const float w = std::isfinite(weight) ? std::clamp(weight, 0.0f, 1.0f) : 1.0f;
    FilmLevels result;
    for (int c = 0; c < 3; ++c) {
        result.base[c] = previous.base[c] + (measured.base[c] - previous.base[c]) * w;
        result.dense[c] = previous.dense[c] + (measured.dense[c] - previous.dense[c]) * w;
        MakeUsable(result.dense[c], result.base[c]);
    }
    return result;
}
