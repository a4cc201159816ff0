#pragma once

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>

// Film processing in software, for scanners whose firmware cannot be told the
// film type: a negative is turned into a positive from its own histogram, a
// black-and-white picture into neutral grey, a slide is left alone.
//
// Pixels are RGB32 as QImage::Format_RGB32 and DirectShow's RGB32 lay them out
// on this platform: bytes B, G, R, X. The X byte is never changed.

enum class FilmMode {
    Slide,    // the picture as it is: nothing is read or written
    Negative, // colour negative: mask removed, each channel inverted, sRGB-encoded
    Grey,     // the inverted negative as neutral luminance: R = G = B
};

// Where each channel's tones lie on the film, in 0..255 sensor levels:
// `base` is the clear film with its mask (the thinnest part, the scene's
// black), `dense` the densest image tones (the scene's white). Index 0 = red,
// 1 = green, 2 = blue. A value type, so that a caller can blend it over frames.
struct FilmLevels {
    std::array<float, 3> base{255.0f, 255.0f, 255.0f};
    std::array<float, 3> dense{0.0f, 0.0f, 0.0f};
    friend bool operator==(const FilmLevels&, const FilmLevels&) = default;
};

// Measures the levels from a subsampled histogram of the picture, away from
// its edges (a holder's edge or the rebate must not set the levels), with
// robust percentiles so that dust, scratches and hot pixels do not either.
// Always returns usable levels: dense < base, both finite, also for a flat,
// tiny or empty picture.
FilmLevels EstimateFilmLevels(const std::uint8_t* bgrx, int width, int height,
                              std::ptrdiff_t stride);
FilmLevels EstimateFilmLevels(const QImage& image);

// `previous` moved towards `measured` by `weight` (0 keeps previous, 1 takes
// measured).
FilmLevels BlendFilmLevels(const FilmLevels& previous, const FilmLevels& measured, float weight);

// Levels that follow the film slowly over live frames, so that the picture
// keeps a steady look instead of pumping with every frame's content.
class FilmLevelSmoother {
public:
    explicit FilmLevelSmoother(float weight = 0.08f) : weight_(weight) {}

    // Forget the film: the next Update takes its measurement as it is. For a
    // new film type or film size.
    void Restart() { started_ = false; }

    const FilmLevels& Update(const FilmLevels& measured);
    bool Started() const { return started_; }
    const FilmLevels& Levels() const { return levels_; }

private:
    float weight_;
    bool started_ = false;
    FilmLevels levels_;
};

// The per-channel lookup tables for one mode and one set of levels, applied in
// one pass over the pixels.
class FilmTables {
public:
    FilmTables() = default; // Slide: applying changes nothing
    static FilmTables Build(FilmMode mode, const FilmLevels& levels);

    FilmMode Mode() const { return mode_; }

    // In place over `height` rows of `width` BGRX pixels, `stride` bytes apart.
    void Apply(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride) const;
    // RGB32 and ARGB32 (alpha kept) are processed as they are; other formats
    // are converted to Format_RGB32 first.
    // For Slide the image is not touched (not even detached from its copies).
    void Apply(QImage& image) const;

    // The output level of one input level of a channel (0 = red, 1 = green,
    // 2 = blue); for Grey the channel's share of the luminance is not applied.
    std::uint8_t Curve(int channel, int level) const { return curve_[channel][level]; }

private:
    FilmMode mode_ = FilmMode::Slide;
    std::array<std::array<std::uint8_t, 256>, 3> curve_{};
    // Ready-shifted words (Negative) or 16.16 luminance shares (Grey), indexed
    // by the input byte: red, green, blue.
    std::array<std::array<std::uint32_t, 256>, 3> words_{};
};

// The processor of one stream of live frames: measures every frame, smooths
// the levels, and applies them. Starts afresh on a new mode, on a new frame
// size and on Restart. Not thread-safe: one per stream.
class FilmProcessor {
public:
    explicit FilmProcessor(FilmMode mode = FilmMode::Slide);

    FilmMode Mode() const { return mode_; }
    void SetMode(FilmMode mode); // restarts when the mode changes
    void Restart();              // e.g. a new film size

    void ProcessFrame(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride);
    void ProcessFrame(QImage& image);

    // The levels the last frame was processed with.
    const FilmLevels& Levels() const { return smoother_.Levels(); }

private:
    FilmMode mode_;
    FilmLevelSmoother smoother_;
    FilmTables tables_;
    int width_ = 0;
    int height_ = 0;
    long long frames_ = 0; // since the last restart, for throttled logging
};

// A single picture (a still): its own levels, no smoothing.
void ProcessFilmPicture(QImage& image, FilmMode mode);
