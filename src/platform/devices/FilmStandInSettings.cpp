#include "platform/devices/FilmStandInSettings.h"

#include "platform/Logging.h"

namespace film_stand_in {

namespace {

// The picture settings that software applies while it inverts: the proc
// amp's brightness, contrast, saturation and gamma, the camera control's
// colour gains (Pan red, Tilt blue, Zoom green).
struct HeldProperty {
    int iface; // 0 proc amp, 1 camera control
    LONG property;
};
// DeviceProperties sends any iface other than 0 to the camera control, so 1 is the only other
// value used here.
constexpr HeldProperty kHeldProperties[] = {
    {0, VideoProcAmp_Brightness}, {0, VideoProcAmp_Contrast}, {0, VideoProcAmp_Saturation},
    {0, VideoProcAmp_Gamma},      {1, CameraControl_Pan},     {1, CameraControl_Tilt},
    {1, CameraControl_Zoom},
};

} // namespace

// A linear scan over the seven entries, done on each camera control Set before the device is
// reached.
bool IsHeld(int iface, LONG property) {
    for (const HeldProperty& held : kHeldProperties)
        if (held.iface == iface && held.property == property)
            return true;
    return false;
}

void FilmState::Decide(std::optional<FilmSource> seen, const DeviceProperties& device) {
    std::lock_guard lock(mutex_);
    // A picture that could not be judged changes nothing, and recheck_ stays set so that a later
    // picture is judged again.
    if (!seen)
        return;
    recheck_ = false;
    // The first verdict is logged even when it matches the initial Film source.
    if (*seen != source_ || !decided_)
        qCDebug(lcImaging).noquote()
            << "film stand-in:" << path_ << "the device sends"
            << (*seen == FilmSource::Film ? "the raw film: it is inverted here"
                                          : "its firmware's positive: it is not inverted again");
    decided_ = true;
    // The same source as before needs no reset, so the bases and the generation stay as they are.
    if (*seen == source_)
        return;
    source_ = *seen;
    // A base recorded under one source is dropped when the source changes, and the bumped
    // generation makes streams restart their processing. FollowFilmType runs again because holding
    // depends on the source.
    bases_.clear();
    ++generation_;
    FollowFilmType(device);
}

void FilmState::FollowFilmType(const DeviceProperties& device) {
    // Holding covers both inverting a negative and undoing the firmware's inversion of a positive.
    // Example: Roll 0 with source Film gives hold false, so the device keeps the program's values.
    const bool hold = roll_.load() == kRollNegative || source_ == FilmSource::Positive;
    // Repeated calls, such as Attach or SetRoll with an unchanged film type, leave the device and
    // held_ untouched.
    if (hold == holding_)
        return;
    if (hold) {
        // The program's values stay here; the device goes to its own
        // neutral values, which capture the film's whole range.
        held_.clear();
        for (const HeldProperty& p : kHeldProperties) {
            LONG min = 0, max = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
            // A property the device cannot range or read is left out of held_, so Hold later
            // returns false for it and its Set goes straight to the device.
            if (FAILED(device.GetRange(p.iface, p.property, &min, &max, &step, &def, &caps)) ||
                FAILED(device.Get(p.iface, p.property, &value, &flags)))
                continue;
            // The saved value is the device's current one, that is the program's last setting,
            // together with its flags.
            held_[{p.iface, p.property}] = {value, flags};
            // Only properties that are off their default are written.
            if (value != def)
                device.Set(p.iface, p.property, def, flags);
        }
        qCDebug(lcImaging).noquote() << "film stand-in:" << path_
                                     << "picture settings applied in software, the device"
                                        " kept at its defaults";
    } else {
        // The device gets the program's values back.
        for (const auto& [key, held] : held_) {
            LONG value = 0, flags = 0;
            // Writes back only what differs from the saved value, and also writes when the read
            // fails.
            if (FAILED(device.Get(key.first, key.second, &value, &flags)) ||
                value != held.first || flags != held.second)
                device.Set(key.first, key.second, held.first, held.second);
        }
        // Emptied so that Held and Settings answer nothing once the device owns the values again.
        held_.clear();
        qCDebug(lcImaging).noquote()
            << "film stand-in:" << path_ << "picture settings sent to the device";
    }
    holding_ = hold;
}

std::shared_ptr<FilmState> FilmStateOf(const QString& devicePath, bool* created) {
    static std::mutex mutex;
    static std::map<QString, std::weak_ptr<FilmState>> states;
    std::lock_guard lock(mutex);
    // Expired entries of every path are pruned on each lookup, so the map keeps only paths with a
    // live state and at most one slot being refilled.
    for (auto it = states.begin(); it != states.end();)
        it = it->second.expired() ? states.erase(it) : std::next(it);
    // operator[] makes an empty slot for a new path, and lock() on an empty or expired slot gives
    // null.
    std::weak_ptr<FilmState>& slot = states[devicePath];
    std::shared_ptr<FilmState> shared = slot.lock();
    *created = !shared;
    if (!shared) {
        shared = std::make_shared<FilmState>(devicePath);
        slot = shared;
    }
    return shared;
}

namespace {

// The camera control the program sees: Roll kept here, the colour gains here
// while software applies them, the rest the device's.
class StandInCameraControl : public ComObject<IAMCameraControl> {
public:
    StandInCameraControl(ComPtr<IBaseFilter> filter, ComPtr<IAMCameraControl> device,
                         ComPtr<IAMVideoProcAmp> procAmp, std::shared_ptr<FilmState> state,
                         QString path)
        : filter_(std::move(filter)), device_(std::move(device)), procAmp_(std::move(procAmp)),
          state_(std::move(state)), path_(std::move(path)) {}

    HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps) override {
        // Every property but Roll, held colour gains included, reports the device's own range,
        // which holding does not change.
        if (property != CameraControl_Roll)
            return device_->GetRange(property, min, max, step, def, caps);
        if (!min || !max || !step || !def || !caps)
            return E_POINTER;
        *min = 0;
        *max = 1;
        *step = 1;
        *def = kRollNegative;
        *caps = CameraControl_Flags_Manual;
        return S_OK;
    }
    HRESULT Set(LONG property, LONG value, LONG flags) override {
        if (property != CameraControl_Roll) {
            // While holding, a colour gain is checked against the device's range and kept in the
            // state, so the device stays at its default.
            if (IsHeld(1, property) && state_->Holding()) {
                const HRESULT hr = CheckRange(property, value);
                if (hr != S_OK)
                    return hr;
                if (state_->Hold(1, property, value, flags))
                    return S_OK;
            }
            // Reached when nothing is held, or when the property was not captured as holding
            // began; the device then takes the value.
            return device_->Set(property, value, flags);
        }
        // Manual only: no automatic film type.
        if (value < 0 || value > 1 || (flags & ~CameraControl_Flags_Manual) != 0)
            return E_INVALIDARG;
        // Values other than 0 and 1 are refused, as are flags with any bit besides Manual, such as
        // Auto; flags 0 passes. Both device interfaces are handed on because FollowFilmType
        // touches proc amp and camera control properties.
        state_->SetRoll(value, flags, {procAmp_.get(), device_.get()});
        qCDebug(lcImaging).noquote() << "film stand-in:" << path_ << "Roll" << value
                                     << (value == kRollNegative ? "(negative, inverted in software)"
                                                                : "(the picture as it is)");
        return S_OK;
    }
    HRESULT Get(LONG property, LONG* value, LONG* flags) override {
        if (property != CameraControl_Roll) {
            if (!value || !flags)
                return E_POINTER;
            // Held answers only while holding, so otherwise the device's own value is reported.
            if (const auto held = state_->Held(1, property)) {
                *value = held->first;
                *flags = held->second;
                return S_OK;
            }
            return device_->Get(property, value, flags);
        }
        if (!value || !flags)
            return E_POINTER;
        *value = state_->Roll();
        *flags = state_->RollFlags();
        return S_OK;
    }

protected:
    // Everything else is the filter's, as one object would answer.
    HRESULT QueryOtherInterface(REFIID iid, void** object) override {
        return filter_->QueryInterface(iid, object);
    }

private:
    // S_OK when the device would take the value; its answer otherwise.
    HRESULT CheckRange(LONG property, LONG value) {
        LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
        const HRESULT hr = device_->GetRange(property, &min, &max, &step, &def, &caps);
        if (FAILED(hr))
            return hr;
        // Only the bounds are checked, not the step. Example: a range of -100..100 and the value
        // 150 gives E_INVALIDARG.
        return value < min || value > max ? E_INVALIDARG : S_OK;
    }

    ComPtr<IBaseFilter> filter_;
    ComPtr<IAMCameraControl> device_;
    ComPtr<IAMVideoProcAmp> procAmp_;
    std::shared_ptr<FilmState> state_;
    QString path_;
};

} // namespace

ComPtr<IAMCameraControl> MakeStandInCameraControl(ComPtr<IBaseFilter> filter,
                                                  ComPtr<IAMCameraControl> device,
                                                  ComPtr<IAMVideoProcAmp> procAmp,
                                                  std::shared_ptr<FilmState> state, QString path) {
    return MakeCom<StandInCameraControl>(std::move(filter), std::move(device), std::move(procAmp),
                                         std::move(state), std::move(path));
}

} // namespace film_stand_in
