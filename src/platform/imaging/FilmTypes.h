#pragma once

#include <array>

// The values film processing works with.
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

