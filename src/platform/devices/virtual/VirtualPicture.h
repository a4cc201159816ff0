#pragma once

#include "platform/com.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

// The picture pipeline: the drawn film with the device's settings applied,
// as the sensor and the bridge chip would hand it out.

struct PictureSettings {
    LONG brightness = 0, contrast = 50, saturation = 50, gamma = 300;
    LONG red = 128, green = 128, blue = 128;
    // The film type (Roll): 1 the firmware turns the colour negative into a
    // positive, 0 the film is passed on as it is.
    LONG filmType = 1;
};

// The firmware's negative processing: the film base it is calibrated to (the
// lamp through the film's mask), the exposure measured over the frame in its
// holder, the film processor's colour-negative curves with the chip's cast.
QImage InvertNegative(const QImage& film);

// Applies the picture settings to what the film stage made: one table per
// channel for gain, brightness, contrast and gamma, then the saturation blend.
QImage ApplyPictureSettings(const QImage& source, const PictureSettings& settings);

// Frame `frame` of the virtual roll at that size, as the firmware hands it out
// with those settings (under film type 1 inverted, then the settings). Usable
// on its own, by anything that needs the virtual scanner's picture.
QImage RenderFilmRoll(int frame, QSize size, const PictureSettings& settings);

// The finished pictures of the last few sizes, kept while the settings do
// not change (`generation` names a set of settings). Thread-safe: the
// streaming threads of both pins and tests ask at the same time.
class VirtualPicturePipeline {
public:
    QImage Picture(int frame, QSize size, const PictureSettings& settings,
                   std::uint64_t generation);
    // The picture as a JPEG file; a still's bytes are encoded once per picture.
    QByteArray Jpeg(int frame, QSize size, const PictureSettings& settings,
                    std::uint64_t generation, int quality);

private:
    struct CachedPicture {
        QSize size;
        std::uint64_t generation;
        QImage picture;
        QByteArray jpeg;
    };

    // The film as the sensor sees it, and as the firmware inverts it (made
    // when first asked for): neither depends on the settings.
    struct CachedFilm {
        int frame;
        QSize size;
        QImage film;
        QImage positive;
    };

    std::mutex mutex_;
    std::deque<CachedFilm> films_;
    std::deque<CachedPicture> pictures_;
};
