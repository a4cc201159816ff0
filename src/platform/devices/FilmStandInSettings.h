#pragma once

// The film stand-in's settings side (see FilmStandIn.h): what the firmware
// would keep for a device (its film type, the picture settings while software
// applies them, raw film or positive, the film's base) and the camera control
// the program sees. Used by FilmStandIn.cpp only.

#include "platform/com.h"
#include "platform/devices/DeviceModel.h"
#include "platform/imaging/FilmProcessor.h"
#include "platform/media/MediaGraph.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace film_stand_in {

// The Roll the firmware would hold: 1 a negative, 0 the picture as it is.
constexpr LONG kRollNegative = 1;

// Whether software keeps `property` of interface `iface` (0 proc amp, 1
// camera control) while it inverts: brightness, contrast, saturation, gamma
// and the colour gains.
bool IsHeld(int iface, LONG property);

// The device's two property interfaces, as one stand-in reaches them.
struct DeviceProperties {
    IAMVideoProcAmp* procAmp = nullptr;
    IAMCameraControl* camera = nullptr;

    HRESULT GetRange(int iface, LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps) const {
        if (iface == 0)
            return procAmp ? procAmp->GetRange(property, min, max, step, def, caps) : E_NOINTERFACE;
        return camera ? camera->GetRange(property, min, max, step, def, caps) : E_NOINTERFACE;
    }
    HRESULT Get(int iface, LONG property, LONG* value, LONG* flags) const {
        if (iface == 0)
            return procAmp ? procAmp->Get(property, value, flags) : E_NOINTERFACE;
        return camera ? camera->Get(property, value, flags) : E_NOINTERFACE;
    }
    HRESULT Set(int iface, LONG property, LONG value, LONG flags) const {
        if (iface == 0)
            return procAmp ? procAmp->Set(property, value, flags) : E_NOINTERFACE;
        return camera ? camera->Set(property, value, flags) : E_NOINTERFACE;
    }
};

// What the firmware would keep for one device: its film type, and while
// software inverts, the picture settings the program set (the device itself
// is kept at its own neutral values then); whether the device sends raw film
// or its firmware's positive; the film base of each film.
class FilmState {
public:
    explicit FilmState(QString path) : path_(std::move(path)) {}

    LONG Roll() const { return roll_.load(); }
    LONG RollFlags() const { return rollFlags_.load(); }

    // The device's properties follow the film type: held at their defaults
    // while software processes the film, the program's values otherwise.
    void SetRoll(LONG value, LONG flags, const DeviceProperties& device) {
        std::lock_guard lock(mutex_);
        rollFlags_ = flags;
        roll_ = value;
        recheck_ = true; // a new film type: look at the pictures again
        bases_.clear();
        ++generation_;
        FollowFilmType(device);
    }

    // Brings the device in line with the film type before it streams (binding
    // alone changes nothing on the device).
    void Attach(const DeviceProperties& device) {
        std::lock_guard lock(mutex_);
        FollowFilmType(device);
    }

    // The program's value of a held property while software applies it; the
    // device answers otherwise.
    std::optional<std::pair<LONG, LONG>> Held(int iface, LONG property) const {
        std::lock_guard lock(mutex_);
        if (!holding_)
            return std::nullopt;
        auto it = held_.find({iface, property});
        if (it == held_.end())
            return std::nullopt;
        return it->second;
    }
    // Keeps the value if software applies it now (true); false: the caller
    // sends it to the device.
    bool Hold(int iface, LONG property, LONG value, LONG flags) {
        std::lock_guard lock(mutex_);
        if (!holding_ || !held_.count({iface, property}))
            return false;
        held_[{iface, property}] = {value, flags};
        return true;
    }

    // The picture settings software applies now (neutral when it applies none).
    FilmPictureSettings Settings() const {
        std::lock_guard lock(mutex_);
        FilmPictureSettings s;
        if (!holding_)
            return s;
        auto value = [&](int iface, LONG property, int fallback) {
            auto it = held_.find({iface, property});
            return it == held_.end() ? fallback : static_cast<int>(it->second.first);
        };
        s.brightness = value(0, VideoProcAmp_Brightness, s.brightness);
        s.contrast = value(0, VideoProcAmp_Contrast, s.contrast);
        s.saturation = value(0, VideoProcAmp_Saturation, s.saturation);
        s.gamma = value(0, VideoProcAmp_Gamma, s.gamma);
        s.red = value(1, CameraControl_Pan, s.red);
        s.blue = value(1, CameraControl_Tilt, s.blue);
        s.green = value(1, CameraControl_Zoom, s.green);
        return s;
    }

    bool Holding() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    // Counts the changes after which a stream's processing starts afresh.
    unsigned Generation() const { return generation_.load(); }

    FilmSource Source() const {
        std::lock_guard lock(mutex_);
        return source_;
    }
    bool NeedsCheck() const {
        std::lock_guard lock(mutex_);
        return recheck_;
    }
    void Recheck() {
        std::lock_guard lock(mutex_);
        recheck_ = true;
    }
    // What a picture showed; an undecided one leaves the last decision.
    void Decide(std::optional<FilmSource> seen, const DeviceProperties& device);

    // The base of the film now in the scanner: one per film type and film
    // size (told apart by the picture's shape).
    std::shared_ptr<FilmBaseRecord> BaseFor(int width, int height) {
        std::lock_guard lock(mutex_);
        const long shape = height > 0 ? std::lround(100.0 * width / height) : 0;
        auto& record = bases_[{roll_.load(), shape}];
        if (!record)
            record = std::make_shared<FilmBaseRecord>();
        return record;
    }

    FilmRendering Rendering() const {
        FilmRendering rendering;
        rendering.mode = Roll() == kRollNegative ? FilmMode::Negative : FilmMode::Slide;
        rendering.source = Source();
        rendering.settings = Settings();
        rendering.firmwareCast = true;
        return rendering;
    }

private:
    // Under the lock.
    void FollowFilmType(const DeviceProperties& device);

    const QString path_;
    std::atomic<LONG> roll_{kRollNegative};
    std::atomic<LONG> rollFlags_{0};
    std::atomic<unsigned> generation_{0};
    mutable std::mutex mutex_; // guards the fields below
    bool holding_ = false;
    std::map<std::pair<int, LONG>, std::pair<LONG, LONG>> held_;
    FilmSource source_ = FilmSource::Film;
    bool decided_ = false;
    bool recheck_ = true;
    std::map<std::pair<LONG, long>, std::shared_ptr<FilmBaseRecord>> bases_;
};

// One state per device path for as long as a stand-in of it lives, so that
// every filter bound to the device sees the values the program set.
std::shared_ptr<FilmState> FilmStateOf(const QString& devicePath, bool* created);

// The camera control the program sees on the stand-in `filter`: Roll kept in
// `state`, the colour gains there while software applies them, the rest the
// device's.
ComPtr<IAMCameraControl> MakeStandInCameraControl(ComPtr<IBaseFilter> filter,
                                                  ComPtr<IAMCameraControl> device,
                                                  ComPtr<IAMVideoProcAmp> procAmp,
                                                  std::shared_ptr<FilmState> state, QString path);

} // namespace film_stand_in
