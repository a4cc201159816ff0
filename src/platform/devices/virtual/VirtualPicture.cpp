/*
 * Turns a drawn film frame into the picture the device hands out. InvertNegative maps a colour
 * negative to a positive through curves measured over the frame window. ApplyPictureSettings then
 * runs per-channel lookup tables and a saturation blend, and RenderFilmRoll chains the two with no
 * caching. VirtualPicturePipeline does the same under one mutex with two small queues: drawn films
 * keyed by frame and size, each with its positive made when first needed, and finished pictures
 * keyed by size and settings generation. Jpeg reuses the cached picture and stores its encoded
 * bytes with it.
 */
#include "platform/devices/virtual/VirtualPicture.h"

#include "platform/devices/virtual/VirtualScene.h"
#include "platform/imaging/FilmProcessor.h"
#include "platform/imaging/Jpeg.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Entries kept in each queue; the push that makes a fourth drops the oldest.
constexpr std::size_t kCachedSizes = 3;

} // namespace

QImage InvertNegative(const QImage& film) {
    QImage positive = film.convertToFormat(QImage::Format_RGB32);
    const QRect window = FilmFrameArea(positive.width(), positive.height());
    const std::array<float, 3> base = {static_cast<float>(FilmBaseLevel(0)),
                                       static_cast<float>(FilmBaseLevel(1)),
                                       static_cast<float>(FilmBaseLevel(2))};
    // The window goes in as left and top plus one past right and bottom, since QRect's right() and
    // bottom() name the last pixel inside.
    const FilmLevels levels =
        MeasureFilmLevels(base, positive.constBits(), positive.width(), positive.height(),
                          positive.bytesPerLine(),
                          {window.left(), window.top(), window.right() + 1, window.bottom() + 1});
    const FilmCurves curves = NegativeCurves(levels, true);
    // The float curves become 256-entry byte tables, rounded and clamped to 0..255, so each pixel
    // costs three lookups.
    std::uint8_t table[3][256];
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            table[c][v] = static_cast<std::uint8_t>(std::lround(std::clamp(curves[c][v], 0.0f, 255.0f)));
    // Works in place on the RGB32 copy, whose scanlines are 32-bit QRgb values.
    for (int y = 0; y < positive.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(positive.scanLine(y));
        for (int x = 0; x < positive.width(); ++x)
            line[x] = qRgb(table[0][qRed(line[x])], table[1][qGreen(line[x])],
                           table[2][qBlue(line[x])]);
    }
    return positive;
}

QImage ApplyPictureSettings(const QImage& source, const PictureSettings& s) {
    const QImage film = source.convertToFormat(QImage::Format_RGB32);
    std::uint8_t table[3][256];
    const LONG gains[3] = {s.red, s.green, s.blue};
    // The exponent is 300 divided by the setting: 300 gives 1 (no change), 150 gives 2 (darker
    // mid-tones), 500 gives 0.6; the max keeps zero or negative gamma from dividing by zero.
    const double gamma = 300.0 / std::max<LONG>(1, s.gamma);
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            // A gain of 128 is unity: v 200 with gain 64 gives 100.
            double x = v * gains[c] / 128.0;
            x += s.brightness * 2.0;
            // Contrast 0..100 scales the tones around the middle by 0.5..1.5.
            x = (x - 128.0) * (s.contrast + 50) / 100.0 + 128.0;
            // Clamped before pow so its base stays in 0..1.
            x = std::clamp(x, 0.0, 255.0);
            x = 255.0 * std::pow(x / 255.0, gamma);
            table[c][v] = static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 255.0)));
        }
    }
    QImage out(film.size(), QImage::Format_RGB32);
    // Saturation 50 keeps the colours; the blend factor in 1/256 steps.
    const int sat = static_cast<int>(std::max<LONG>(0, s.saturation)) * 256 / 50;
    for (int y = 0; y < film.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(film.constScanLine(y));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < film.width(); ++x) {
            const int r = table[0][qRed(in[x])];
            const int g = table[1][qGreen(in[x])];
            const int b = table[2][qBlue(in[x])];
            // The weights add up to 256, so the shift divides by it: white stays 255.
            const int grey = (r * 77 + g * 151 + b * 28) >> 8;
            // Above 256 the blend can overshoot past 0 or 255, hence the clamp.
            auto blend = [&](int v) { return std::clamp(grey + (((v - grey) * sat) >> 8), 0, 255); };
            line[x] = qRgb(blend(r), blend(g), blend(b));
        }
    }
    return out;
}

// Draws and inverts afresh on each call, sharing nothing with the pipeline's caches.
QImage RenderFilmRoll(int frame, QSize size, const PictureSettings& settings) {
    const QImage film = DrawFilmRollFrame(frame, size.width(), size.height());
    return ApplyPictureSettings(settings.filmType != 0 ? InvertNegative(film) : film, settings);
}

QImage VirtualPicturePipeline::Picture(int frame, QSize size, const PictureSettings& settings,
                                       std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    // A hit compares only size and generation, not frame or settings, so the caller must change
    // generation whenever either changes.
    for (const auto& entry : pictures_)
        if (entry.size == size && entry.generation == generation)
            return entry.picture;
    auto cached = std::find_if(films_.begin(), films_.end(), [&](const CachedFilm& entry) {
        return entry.size == size && entry.frame == frame;
    });
    // On a miss the film is drawn and appended, the oldest evicted, and the iterator taken after
    // the eviction.
    if (cached == films_.end()) {
        films_.push_back({frame, size, DrawFilmRollFrame(frame, size.width(), size.height()), {}});
        if (films_.size() > kCachedSizes)
            films_.pop_front();
        cached = std::prev(films_.end());
    }
    const bool negative = settings.filmType != 0;
    // The positive is made once per cached film, and only when a negative is asked for.
    if (negative && cached->positive.isNull())
        cached->positive = InvertNegative(cached->film);
    const QImage& film = negative ? cached->positive : cached->film;
    QImage picture = ApplyPictureSettings(film, settings);
    // The stored QImage shares its pixels with the one returned, which Jpeg relies on.
    pictures_.push_back({size, generation, picture, {}});
    if (pictures_.size() > kCachedSizes)
        pictures_.pop_front();
    return picture;
}

QByteArray VirtualPicturePipeline::Jpeg(int frame, QSize size, const PictureSettings& settings,
                                        std::uint64_t generation, int quality) {
    const QImage picture = Picture(frame, size, settings, generation);
    std::lock_guard lock(mutex_);
    for (auto& entry : pictures_) {
        // Found by pixel pointer; if another thread evicted the entry between the two locks, the
        // picture is encoded without caching. Quality is not part of the key, so cached bytes keep
        // the first quality asked for.
        if (entry.picture.constBits() == picture.constBits()) {
            if (entry.jpeg.isEmpty())
                entry.jpeg = EncodeJpeg(picture, quality);
            return entry.jpeg;
        }
    }
    return EncodeJpeg(picture, quality);
}
