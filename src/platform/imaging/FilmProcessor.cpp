#include "platform/imaging/FilmProcessor.h"

#include "platform/Logging.h"
#include "platform/imaging/FilmInternal.h"
#include "platform/imaging/FilmSmoothing.h"
#include "platform/imaging/Jpeg.h"
#include "platform/imaging/JpegRowDecoder.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace film_internal;

namespace {

// How far off the mean of its neighbourhood, in input levels, a still's pixel
// may be to be taken at that mean (the film JPEG's own error, not a detail of
// the film).
constexpr float kSmoothThreshold = 2.0f;
// The exposure follows live frames by this share per frame.
constexpr float kExposureWeight = 0.08f;
// Live frames are analysed for their film base and frame at the start and
// then every this many frames; the base is kept for the film anyway.
constexpr long long kAnalyseEvery = 8;
// Live levels are logged at the start and then every this many frames.
constexpr long long kLogEveryFrames = 150;
void LogLevels(const char* what, const FilmLevels& levels) {
    qCDebug(lcImaging, "film %s levels: base R %.1f G %.1f B %.1f, dense R %.1f G %.1f B %.1f",
            what, levels.base[0], levels.base[1], levels.base[2], levels.dense[0],
            levels.dense[1], levels.dense[2]);
}

const char* SourceName(const std::optional<FilmSource>& source) {
    if (!source)
        return "undecided";
    return *source == FilmSource::Film ? "raw film" : "a firmware's positive";
}


} // namespace

FilmProcessor::FilmProcessor(FilmMode mode) {
    rendering_.mode = mode;
}

void FilmProcessor::SetMode(FilmMode mode) {
    FilmRendering rendering = rendering_;
    rendering.mode = mode;
    SetRendering(rendering);
}

void FilmProcessor::SetRendering(const FilmRendering& rendering) {
    const bool restart =
        rendering.mode != rendering_.mode || rendering.source != rendering_.source;
    rendering_ = rendering;
    if (restart)
        Restart();
}

void FilmProcessor::Restart() {
    started_ = false;
    frames_ = 0;
    tablesValid_ = false;
    ownBase_.Forget();
}

bool FilmProcessor::Untouched() const {
    return rendering_.mode == FilmMode::Slide && rendering_.source == FilmSource::Film;
}

float FilmProcessor::SmoothThreshold() const {
    // A firmware's positive was not made steeper: its steps are its own.
    return rendering_.source == FilmSource::Film ? kSmoothThreshold : 0.0f;
}

void FilmProcessor::Resize(int width, int height) {
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        Restart();
    }
}

void FilmProcessor::Analyse(const std::uint8_t* bgrx, std::ptrdiff_t stride) {
    analysis_ = AnalyseFilm(bgrx, width_, height_, stride);
    if (rendering_.source != FilmSource::Film)
        return;
    FilmBaseRecord& record = sharedBase_ ? *sharedBase_ : ownBase_;
    if (analysis_.base)
        record.Refine(*analysis_.base, true);
    else
        record.Refine(AreaPercentile(Picture{bgrx, width_, height_, stride}, analysis_.frame, true),
                      false);
}

FilmRect FilmProcessor::MeasuredArea() const {
    const FilmRect& frame = analysis_.frame;
    return {std::max(frame.left, 0), std::max(frame.top, 0), std::min(frame.right, width_),
            std::min(frame.bottom, height_)};
}

void FilmProcessor::Follow(const AreaSampler& sampler) {
    if (rendering_.source == FilmSource::Film) {
        const FilmBaseRecord& record = sharedBase_ ? *sharedBase_ : ownBase_;
        const std::array<float, 3> base = record.Base().value_or(levels_.base);
        const FilmLevels measured = LevelsUnderBase(
            base, MeasuredArea().Empty() ? std::array<float, 3>{} : sampler.Percentile(false));
        if (!started_) {
            levels_ = measured;
        } else {
            // The base is the film's; only the exposure follows the frames.
            FilmLevels moved = levels_;
            moved.base = measured.base;
            levels_ = BlendFilmLevels(moved, measured, kExposureWeight);
        }
        started_ = true;
    } else if (rendering_.mode == FilmMode::Slide) {
        std::optional<std::array<float, 3>> brightest;
        if (!MeasuredArea().Empty())
            brightest = sampler.Percentile(true);
        const FilmLevels measured = LevelsUnderFirmware(brightest, rendering_.firmwareCast);
        levels_ = started_ ? BlendFilmLevels(levels_, measured, kExposureWeight) : measured;
        started_ = true;
    }
    if (frames_++ % kLogEveryFrames == 0) {
        LogLevels(rendering_.mode == FilmMode::Grey ? "grey live" : "live", levels_);
        qCDebug(lcImaging, "film live frame %dx%d: %s, frame area %d,%d-%d,%d, base %s", width_,
                height_, SourceName(analysis_.source), analysis_.frame.left, analysis_.frame.top,
                analysis_.frame.right, analysis_.frame.bottom,
                analysis_.base ? "seen beside the frame" : "not seen, taken from the frame");
    }
}

void FilmProcessor::UpdateTables() {
    // Levels that moved by less than a twentieth of a level change nothing one
    // could see: the tables are kept.
    bool moved = false;
    for (int c = 0; c < 3; ++c)
        moved = moved || std::abs(tablesLevels_.base[c] - levels_.base[c]) > 0.05f ||
                std::abs(tablesLevels_.dense[c] - levels_.dense[c]) > 0.05f;
    if (!tablesValid_ || !(tablesRendering_ == rendering_) || moved) {
        tables_ = FilmTables::Build(rendering_, levels_);
        tablesRendering_ = rendering_;
        tablesLevels_ = levels_;
        tablesValid_ = true;
    }
}

void FilmProcessor::ProcessFrame(std::uint8_t* bgrx, int width, int height,
                                 std::ptrdiff_t stride) {
    if (Untouched() || !bgrx || width <= 0 || height <= 0)
        return;
    Resize(width, height);
    if (frames_ % kAnalyseEvery == 0)
        Analyse(bgrx, stride);
    AreaSampler sampler(MeasuredArea());
    sampler.Add(Picture{bgrx, width, height, stride}, height);
    Follow(sampler);
    UpdateTables();
    FilmRowPipeline(&tables_, bgrx, width, height, stride, SmoothThreshold())
        .Advance(height);
}

QImage FilmProcessor::DecodeFrame(const std::uint8_t* data, std::size_t size) {
    if (Untouched())
        return DecodeJpeg(data, size);
    int width = 0, height = 0;
    if (!ReadJpegSize(data, size, &width, &height))
        return {};
    Resize(width, height);
    // A frame due for analysis (and the first) needs the whole picture before
    // anything is processed. Any other is processed as it is decoded, with
    // the levels followed up to the frame before; its own are measured on
    // its rows as they come, before they are processed, for the next.
    const bool byRows = started_ && tablesValid_ && tablesRendering_ == rendering_ &&
                        frames_ % kAnalyseEvery != 0;
    if (!byRows) {
        QImage frame = DecodeJpeg(data, size);
        ProcessFrame(frame);
        return frame;
    }
    AreaSampler sampler(MeasuredArea());
    std::optional<FilmRowPipeline> pipeline;
    QImage frame = DecodeJpegRows(data, size, [&](QImage& picture, int rows) {
        if (!pipeline)
            pipeline.emplace(&tables_, picture.bits(), picture.width(), picture.height(),
                             picture.bytesPerLine(), SmoothThreshold());
        sampler.Add(Picture{picture.constBits(), picture.width(), picture.height(),
                            picture.bytesPerLine()},
                    rows);
        // The rows the sampler may still read stay as they came until the
        // next rows arrive.
        pipeline->Advance(rows < height ? rows - AreaSampler::kRowsStillRead : rows);
    });
    if (frame.isNull() || frame.width() != width_ || frame.height() != height_)
        return {};
    Follow(sampler);
    UpdateTables();
    return frame;
}

void FilmProcessor::ProcessFrame(QImage& image) {
    if ((rendering_.mode == FilmMode::Slide && rendering_.source == FilmSource::Film) ||
        image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    ProcessFrame(image.bits(), image.width(), image.height(), image.bytesPerLine());
}

void ProcessFilmPicture(QImage& image, const FilmRendering& rendering, FilmBaseRecord* base) {
    if ((rendering.mode == FilmMode::Slide && rendering.source == FilmSource::Film) ||
        image.isNull())
        return;
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    FilmLevels levels;
    if (rendering.source == FilmSource::Film) {
        const std::uint8_t* bits = image.constBits();
        const FilmAnalysis analysis =
            AnalyseFilm(bits, image.width(), image.height(), image.bytesPerLine());
        FilmBaseRecord own;
        FilmBaseRecord& record = base ? *base : own;
        if (analysis.base)
            record.Refine(*analysis.base, true);
        else
            record.Refine(AreaPercentile(Picture{bits, image.width(), image.height(),
                                                 image.bytesPerLine()},
                                         analysis.frame, true),
                          false);
        levels = MeasureFilmLevels(record.Base().value_or(levels.base), bits, image.width(),
                                   image.height(), image.bytesPerLine(), analysis.frame);
        LogLevels(rendering.mode == FilmMode::Grey ? "grey still" : "still", levels);
    } else if (rendering.mode == FilmMode::Slide) {
        const FilmAnalysis analysis = AnalyseFilm(image);
        levels = FirmwareFilmLevels(image.constBits(), image.width(), image.height(),
                                    image.bytesPerLine(), analysis.frame, rendering.firmwareCast);
        LogLevels("slide still from a positive", levels);
    }
    const FilmTables tables = FilmTables::Build(rendering, levels);
    if (rendering.source == FilmSource::Film)
        tables.ApplySmoothed(image, kSmoothThreshold);
    else
        tables.Apply(image); // a positive's steps were not made steeper
}
