#pragma once

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

// Film processing in software, for scanners whose firmware cannot be told the
// film type: a negative is turned into the positive the scanner's firmware
// would make, and the picture settings (gain, brightness, contrast, gamma,
// saturation) are applied to that positive with the firmware's meaning.
//
// Pixels are RGB32 as QImage::Format_RGB32 and DirectShow's RGB32 lay them out
// on this platform: bytes B, G, R, X. The X byte is never changed. Between
// the 8-bit input and the 8-bit output every stage is computed in floating
// point and carried in 16 bits, so the inversion's steep curve does not turn
// smooth tones into bands.

enum class FilmMode {
    Slide,    // the picture as it is
    Negative, // colour negative: mask removed, each channel inverted, sRGB-encoded
    Grey,     // the inverted negative as neutral luminance: R = G = B
};

// What the device sends: the film as the sensor sees it, or the positive its
// firmware already made of a negative (a firmware that cannot be told the
// film type and inverts).
enum class FilmSource {
    Film,
    Positive,
};

// The scanner firmware's picture settings, in its own units. The defaults
// change nothing.
struct FilmPictureSettings {
    int brightness = 0;   // -64..64, two levels a step
    int contrast = 50;    // 0..100: the tones around the middle scaled by 0.5..1.5
    int saturation = 50;  // 0..100: 0 grey, 50 as it is, 100 twice the colour
    int gamma = 300;      // 100..500: 300 linear
    int red = 128, green = 128, blue = 128; // gains, 128 = 1
    bool Neutral() const { return *this == FilmPictureSettings{}; }
    friend bool operator==(const FilmPictureSettings&, const FilmPictureSettings&) = default;
};

// How one picture or stream is turned into what the user sees.
struct FilmRendering {
    FilmMode mode = FilmMode::Slide;
    FilmSource source = FilmSource::Film;
    FilmPictureSettings settings;
    // The scanner firmware's negative leaves a cool cast that the Negative
    // preset's colour gains (red 145, green 110, blue 100 of 128) take out;
    // a stand-in for that firmware leaves it too, so the presets mean the same.
    bool firmwareCast = false;
    friend bool operator==(const FilmRendering&, const FilmRendering&) = default;
};

// The cast of the firmware's negative, per channel (red, green, blue).
inline constexpr float kFirmwareNegativeCast[3] = {100.0f / 145.0f, 100.0f / 110.0f, 1.0f};

// Where each channel's tones lie on the film, in 0..255 sensor levels:
// `base` is the clear film with its mask (the thinnest part, the scene's
// black), `dense` the densest image tones (the scene's white). Index 0 = red,
// 1 = green, 2 = blue. A value type, so that a caller can blend it over frames.
struct FilmLevels {
    std::array<float, 3> base{255.0f, 255.0f, 255.0f};
    std::array<float, 3> dense{0.0f, 0.0f, 0.0f};
    friend bool operator==(const FilmLevels&, const FilmLevels&) = default;
};

// A rectangle of pixels; right and bottom are outside it.
struct FilmRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const FilmRect&, const FilmRect&) = default;
};

// What one picture shows of the film around the frame.
struct FilmAnalysis {
    // The frame: inside the unexposed film found beside it, or the picture
    // without its outer sixteenth on sides where none was found.
    FilmRect frame;
    // The unexposed film (rebate, gap between frames) next to the frame,
    // when the picture shows some: never the sprocket holes or the empty
    // holder, which let the lamp through unfiltered.
    std::optional<std::array<float, 3>> base;
    // Whether the picture is the raw film (the outer border, holes and
    // holder, brighter than any film) or a firmware's positive (the border
    // black); empty when the picture does not tell.
    std::optional<FilmSource> source;
};
FilmAnalysis AnalyseFilm(const std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride);
FilmAnalysis AnalyseFilm(const QImage& image);

// The film base of one film (one device, film type and film size), kept
// across its frames and refined as they show it. Thread-safe.
class FilmBaseRecord {
public:
    std::optional<std::array<float, 3>> Base() const;
    // A base seen in the rebate or a gap outweighs one guessed from a frame.
    void Refine(const std::array<float, 3>& measured, bool fromRebate);
    void Forget();

private:
    mutable std::mutex mutex_;
    std::optional<std::array<float, 3>> base_;
    bool fromRebate_ = false;
    int seen_ = 0;
};

// The densest tones of `area` (robust percentiles, so that dust and
// scratches do not set them) under `base`. The span between them is kept at
// least that of a frame with a full range of tones, so an under-exposed
// frame (thin all over) stays darker than a good one instead of being
// stretched. Always usable: dense < base, both finite.
FilmLevels MeasureFilmLevels(const std::array<float, 3>& base, const std::uint8_t* bgrx,
                             int width, int height, std::ptrdiff_t stride, const FilmRect& area);

// Levels from the picture alone: the base from the rebate where it shows,
// else from the frame's thinnest tones; the densest tones from the frame.
FilmLevels EstimateFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride);
FilmLevels EstimateFilmLevels(const QImage& image);

// The levels of the film a firmware's positive was made from, as far as the
// positive in `area` tells them: the base the firmware is calibrated to is
// not in it any more and is taken as a colour negative's usual mask; the span
// is the usual one, or the least one where the brightest tones stop short of
// white (a frame with little density).
FilmLevels FirmwareFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride, const FilmRect& area, bool firmwareCast);

// `previous` moved towards `measured` by `weight` (0 keeps previous, 1 takes
// measured).
FilmLevels BlendFilmLevels(const FilmLevels& previous, const FilmLevels& measured, float weight);

// Each channel's positive level (0..255, unrounded) for every input level.
using FilmCurves = std::array<std::array<float, 256>, 3>;
// A negative between `levels` to the positive, with the firmware's cast or not.
FilmCurves NegativeCurves(const FilmLevels& levels, bool firmwareCast);

// The per-channel tables of one rendering and one set of levels, with the
// picture settings and the saturation folded in, applied in one pass.
class FilmTables {
public:
    FilmTables() = default; // changes nothing
    static FilmTables Build(const FilmRendering& rendering, const FilmLevels& levels);
    static FilmTables Build(FilmMode mode, const FilmLevels& levels) {
        return Build(FilmRendering{mode, FilmSource::Film, {}, false}, levels);
    }

    bool Identity() const { return identity_; }

    // In place over `height` rows of `width` BGRX pixels, `stride` bytes apart.
    void Apply(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) const;
    // RGB32 and ARGB32 (alpha kept) are processed as they are; other formats
    // are converted to Format_RGB32 first. An identity leaves the image
    // untouched (not even detached from its copies).
    void Apply(QImage& image) const;

    // As Apply, for a picture worth the time (a still): the film arrives as
    // an 8-bit JPEG whose colour conversion and block coding leave steps of a
    // level or two, which a negative's steep curve would turn into bands
    // across a smooth sky. A pixel within `threshold` levels of the mean of
    // the square `radius` pixels around it, in every channel, is taken at
    // that mean, between two levels of the tables; edges and detail, further
    // off, are taken as they are.
    void ApplySmoothed(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                       int radius, float threshold) const;
    void ApplySmoothed(QImage& image, int radius, float threshold) const;

    // Each output channel (0 red .. 2 blue) of one input pixel, as Apply
    // makes it.
    std::array<int, 3> Output(int red, int green, int blue) const;

private:
    bool identity_ = true;
    // Each channel's output level in sixteenths for each input byte (red,
    // green, blue), whole and split into low and high bytes; the saturation
    // factor in 1/8192.
    std::array<std::array<std::uint16_t, 256>, 3> levels_{};
    std::array<std::array<std::uint8_t, 256>, 3> low_{};
    std::array<std::array<std::uint8_t, 256>, 3> high_{};
    int saturation_ = 1 << 13;
};

// The tables are applied 16 pixels at a time with AVX-512 (VBMI) where the
// processor has it, one at a time otherwise, with the same results. Allowing
// them (the default) or not applies to every later Apply in the process: a
// way to measure and test the plain path on any machine.
void AllowWideFilmTables(bool allowed);
bool WideFilmTablesInUse();

// The processor of one stream of live frames: finds the film's base and
// frame, follows the exposure slowly, applies the rendering. Starts afresh
// on a new mode or source, a new frame size and on Restart. Not
// thread-safe: one per stream.
class FilmProcessor {
public:
    explicit FilmProcessor(FilmMode mode = FilmMode::Slide);

    FilmMode Mode() const { return rendering_.mode; }
    void SetMode(FilmMode mode); // restarts when the mode changes
    // Restarts when the mode or source changes; new settings apply at once.
    void SetRendering(const FilmRendering& rendering);
    const FilmRendering& Rendering() const { return rendering_; }
    // The film's base is kept here; null: by the processor itself.
    void SetBaseRecord(FilmBaseRecord* record) { sharedBase_ = record; }
    void Restart(); // e.g. a new film size

    void ProcessFrame(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride);
    void ProcessFrame(QImage& image);

    // The levels the last frame was processed with.
    const FilmLevels& Levels() const { return levels_; }
    // What the last analysed frame showed.
    const FilmAnalysis& Analysis() const { return analysis_; }

private:
    FilmRendering rendering_;
    FilmBaseRecord ownBase_;
    FilmBaseRecord* sharedBase_ = nullptr;
    FilmAnalysis analysis_;
    FilmLevels levels_;
    bool started_ = false;
    FilmTables tables_;
    FilmRendering tablesRendering_;
    FilmLevels tablesLevels_;
    bool tablesValid_ = false;
    int width_ = 0;
    int height_ = 0;
    long long frames_ = 0; // since the last restart
};

// A single picture (a still): analysed on its own, the base taken from and
// given to `base` when one is passed, no smoothing.
void ProcessFilmPicture(QImage& image, const FilmRendering& rendering,
                        FilmBaseRecord* base = nullptr);
inline void ProcessFilmPicture(QImage& image, FilmMode mode) {
    ProcessFilmPicture(image, FilmRendering{mode, FilmSource::Film, {}, false});
}
