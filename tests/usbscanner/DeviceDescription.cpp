/*
 * Builds the description of the emulated film scanner and the ways to change it before it is
 * served. ScannerDescription gives the default chain of four units and one MJPEG format, and named
 * profiles and a JSON object then edit that value in place. Units sit in a vector and are found by
 * id or by kind through linear searches that return the first match. Sources link each unit to the
 * one before it, so removing or renumbering a unit also rewrites the sources that point at it.
 * Control values are raw little-endian byte vectors, written by LittleEndian and read back by
 * FromLittleEndian.
 */
#include "DeviceDescription.h"

#include "platform/devices/ScannerProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <linux/usb/video.h>

#include <algorithm>
#include <functional>

// Linear search in descriptor order: if two controls share a selector the first one wins, and
// nullptr means the unit lacks the selector.
const UnitControl* Unit::Find(std::uint8_t selector) const {
    for (const UnitControl& control : controls)
        if (control.selector == selector)
            return &control;
    return nullptr;
}

UnitControl* Unit::Find(std::uint8_t selector) {
    // The non-const overloads reuse the const search. The object is non-const here, so casting the
    // returned pointer back is allowed, and each loop exists only once.
    return const_cast<UnitControl*>(std::as_const(*this).Find(selector));
}

const Unit* DeviceDescription::FindUnit(std::uint8_t id) const {
    for (const Unit& unit : units)
        if (unit.id == id)
            return &unit;
    return nullptr;
}

Unit* DeviceDescription::FindUnit(std::uint8_t id) {
    return const_cast<Unit*>(std::as_const(*this).FindUnit(id));
}

// Returns the first unit of the kind. RemoveUnit, RenumberUnit, RemoveControl and the profiles all
// act on that first one.
const Unit* DeviceDescription::FindKind(UnitKind kind) const {
    for (const Unit& unit : units)
        if (unit.kind == kind)
            return &unit;
    return nullptr;
}

Unit* DeviceDescription::FindKind(UnitKind kind) {
    return const_cast<Unit*>(std::as_const(*this).FindKind(kind));
}

// Writes the two's-complement bits of value, lowest byte first. It truncates to length bytes, or
// pads with zeros past the eighth byte. For example, LittleEndian(-64, 2) gives C0 FF, and
// LittleEndian(300, 1) keeps only 2C.
std::vector<std::uint8_t> LittleEndian(std::int64_t value, std::uint16_t length) {
    std::vector<std::uint8_t> bytes(length);
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::uint16_t i = 0; i < length; ++i)
        bytes[i] = i < 8 ? static_cast<std::uint8_t>(bits >> (8 * i)) : 0;
    return bytes;
}

// Reads at most eight bytes, whatever the vector's size. For a signed value shorter than eight
// bytes, it copies the top bit of the last byte into all higher bits. So C0 FF reads as -64 when
// signed and as 65472 when unsigned.
std::int64_t FromLittleEndian(const std::vector<std::uint8_t>& bytes, bool isSigned) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 8);
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < n; ++i)
        bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    if (isSigned && n > 0 && n < 8 && (bytes[n - 1] & 0x80))
        bits |= ~0ull << (8 * n);
    return static_cast<std::int64_t>(bits);
}

// All four limits are encoded at the same length, and cur starts as a copy of def, so the device
// powers up at its default value.
UnitControl IntegerControl(std::string name, std::uint8_t selector, std::uint16_t length,
                           bool isSigned, std::int64_t min, std::int64_t max, std::int64_t res,
                           std::int64_t def) {
    UnitControl control;
    control.name = std::move(name);
    control.selector = selector;
    control.length = length;
    control.isSigned = isSigned;
    control.min = LittleEndian(min, length);
    control.max = LittleEndian(max, length);
    control.res = LittleEndian(res, length);
    control.def = LittleEndian(def, length);
    control.cur = control.def;
    return control;
}

namespace {

// Pan and tilt travel together in one control: two signed 32-bit values.
UnitControl PanTiltControl() {
    // Packs pan into the first four bytes and tilt into the next four, which gives the eight bytes
    // that length declares. pair(128, 128) gives 80 00 00 00 80 00 00 00.
    auto pair = [](std::int32_t pan, std::int32_t tilt) {
        std::vector<std::uint8_t> bytes = LittleEndian(pan, 4);
        const std::vector<std::uint8_t> second = LittleEndian(tilt, 4);
        bytes.insert(bytes.end(), second.begin(), second.end());
        return bytes;
    };
    UnitControl control;
    control.name = "pan_tilt";
    control.selector = UVC_CT_PANTILT_ABSOLUTE_CONTROL;
    control.length = 8;
    control.isSigned = true;
    control.min = pair(0, 0);
    control.max = pair(255, 255);
    control.res = pair(1, 1);
    control.def = pair(128, 128);
    control.cur = control.def;
    return control;
}

// Builds the extension unit with selectors 1 through kScannerExtensionControls, named xu1, xu2 and
// so on, and feeds it from source.
Unit ExtensionUnit(std::uint8_t id, std::uint8_t source) {
    Unit unit;
    unit.kind = UnitKind::Extension;
    unit.id = id;
    unit.source = source;
    unit.guid = kScannerExtensionUnitSet;
    for (int selector = 1; selector <= kScannerExtensionControls; ++selector) {
        const auto s = static_cast<std::uint8_t>(selector);
        const std::string name = "xu" + std::to_string(selector);
        // The identity command and answer controls are eight bytes wide. A max of -1 written in
        // eight bytes is all FF, the largest unsigned value. Info 3 lets the command be both read
        // and set, while info 1 makes the answer read-only.
        if (s == kIdentityCommandControl || s == kIdentityAnswerControl) {
            UnitControl control = IntegerControl(name, s, 8, false, 0, -1, 1, 0);
            control.info = s == kIdentityCommandControl ? 3 : 1;
            unit.controls.push_back(control);
        } else {
            // Every other selector is a two-byte unsigned value from 0 to 0xFFFF that starts at 0.
            unit.controls.push_back(IntegerControl(name, s, 2, false, 0, 0xFFFF, 1, 0));
        }
    }
    return unit;
}

std::vector<StreamFormat> ScannerFormats() {
    StreamFormat mjpeg;
    mjpeg.pixels = PixelFormat::Mjpeg;
    // Live at 15 frames a second, the still size at 5, the square one at
    // 10; one interval each, and the still sizes only, to stay within what
    // gadgetfs can send as a configuration.
    mjpeg.frames = {{1280, 960, {666666}}, {2592, 1944, {2000000}}, {1600, 1600, {1000000}}};
    // Each still size is also one of the frame sizes above.
    mjpeg.stillSizes = {{2592, 1944}, {1600, 1600}};
    return {mjpeg};
}

// Drops every unit of the kind and bridges the chain over the first one: units whose source was
// its id now take its source instead. On the scanner, removing extension 3 (source 2) leaves
// output 4 fed by 2. Nothing happens when the kind is absent.
void RemoveUnit(DeviceDescription& d, UnitKind kind) {
    const Unit* unit = d.FindKind(kind);
    if (!unit)
        return;
    // The id and source are copied before the erase, because the erase invalidates unit.
    const std::uint8_t id = unit->id;
    const std::uint8_t source = unit->source;
    for (Unit& other : d.units)
        if (other.source == id)
            other.source = source;
    d.units.erase(std::remove_if(d.units.begin(), d.units.end(),
                                 [kind](const Unit& u) { return u.kind == kind; }),
                  d.units.end());
}

// Gives the first unit of the kind a new id; a unit that already held that id takes the old one
// instead. Sources that pointed at the old id follow to the new id, and sources of other units
// that pointed at the new id now point at the old one. On the scanner, renumbering extension 3 to
// 6 finds no clash and sets output 4's source to 6.
void RenumberUnit(DeviceDescription& d, UnitKind kind, std::uint8_t id) {
    Unit* unit = d.FindKind(kind);
    if (!unit || unit->id == id)
        return;
    const std::uint8_t old = unit->id;
    // A unit already using the new id swaps with it.
    if (Unit* clash = d.FindUnit(id))
        clash->id = old;
    unit->id = id;
    for (Unit& other : d.units) {
        if (other.source == old)
            other.source = id;
        else if (other.source == id && &other != unit)
            other.source = old;
    }
}

// Erases every control with that selector from the first unit of the kind. Nothing happens when
// the unit or the selector is missing.
void RemoveControl(DeviceDescription& d, UnitKind kind, std::uint8_t selector) {
    if (Unit* unit = d.FindKind(kind))
        unit->controls.erase(std::remove_if(unit->controls.begin(), unit->controls.end(),
                                            [selector](const UnitControl& c) {
                                                return c.selector == selector;
                                            }),
                             unit->controls.end());
}

// A named change to the scanner description: apply edits it in place, and help is the text
// ProfileHelp prints.
struct Profile {
    const char* name;
    const char* help;
    std::function<void(DeviceDescription&)> apply;
};

const std::vector<Profile>& Profiles() {
    // Built once, on first use. The order here is the order of ProfileHelp's lines. The lambdas
    // that look up a unit or control do nothing when it is missing, so "raw-film" applied after
    // "no-roll" changes nothing further.
    static const std::vector<Profile> profiles = {
        {"scanner", "the film scanner as it is", [](DeviceDescription&) {}},
        {"webcam", "a plain webcam (046d:0825) without the extension unit, MJPEG and YUYV 640x480",
         [](DeviceDescription& d) {
             // Bridging the chain over the extension unit leaves the output terminal fed by the
             // processing unit.
             RemoveUnit(d, UnitKind::Extension);
             d.vendorId = 0x046d;
             d.productId = 0x0825;
             d.manufacturer = "Quillet test devices";
             d.product = "USB Webcam";
             d.serial = "WC0001";
             d.triggerSupport = false;
             // This MJPEG frame has two intervals, and the first is the default. In 100 ns units,
             // 333333 and 666666 are about 30 and 15 frames a second.
             StreamFormat mjpeg{PixelFormat::Mjpeg, {{640, 480, {333333, 666666}}}, {}};
             StreamFormat yuyv{PixelFormat::Yuyv, {{640, 480, {666666}}}, {}};
             d.formats = {mjpeg, yuyv};
         }},
        {"no-roll", "the camera terminal without Roll",
         [](DeviceDescription& d) {
             RemoveControl(d, UnitKind::CameraTerminal, UVC_CT_ROLL_ABSOLUTE_CONTROL);
         }},
        {"raw-film", "Roll powers up 0: the firmware passes the film as it is (no inversion)",
         [](DeviceDescription& d) {
             // The value is rewritten at the control's own length, so the power-up value stays two
             // bytes wide.
             if (Unit* ct = d.FindKind(UnitKind::CameraTerminal))
                 if (UnitControl* roll = ct->Find(UVC_CT_ROLL_ABSOLUTE_CONTROL))
                     roll->cur = LittleEndian(0, roll->length);
         }},
        {"unit-6", "the extension unit under id 6",
         [](DeviceDescription& d) { RenumberUnit(d, UnitKind::Extension, 6); }},
        {"reversed", "the frames listed in the opposite order",
         [](DeviceDescription& d) {
             // Only the frame order changes; the still sizes keep their order.
             for (StreamFormat& f : d.formats)
                 std::reverse(f.frames.begin(), f.frames.end());
         }},
        {"yuyv", "MJPEG 1280x960 and YUYV 1280x960 (no still sizes)",
         [](DeviceDescription& d) {
             // Replaces every format. Each format has one frame with one interval, and the empty
             // braces leave stillSizes empty.
             d.formats = {{PixelFormat::Mjpeg, {{1280, 960, {666666}}}, {}},
                          {PixelFormat::Yuyv, {{1280, 960, {2000000}}}, {}}};
         }},
        {"no-status", "no status interrupt endpoint (no button)",
         [](DeviceDescription& d) { d.statusEndpoint = false; }},
        {"slow-identity", "the identity answer control takes 400 ms to answer",
         [](DeviceDescription& d) {
             if (Unit* xu = d.FindKind(UnitKind::Extension))
                 if (UnitControl* c = xu->Find(kIdentityAnswerControl))
                     c->delayMs = 400;
         }},
        {"not-ready", "every extension-unit control answers 'not ready' three times first",
         [](DeviceDescription& d) {
             // The count is kept per control, so each of the eleven controls gives its own three
             // not-ready answers.
             if (Unit* xu = d.FindKind(UnitKind::Extension))
                 for (UnitControl& c : xu->controls)
                     c.notReadyAnswers = 3;
         }},
        {"lost-identity", "the first read of the identity answer stalls without an error code",
         [](DeviceDescription& d) {
             if (Unit* xu = d.FindKind(UnitKind::Extension))
                 if (UnitControl* c = xu->Find(kIdentityAnswerControl))
                     c->lostReads = 1;
         }},
        {"stall-identity", "the identity answer control stalls every request (invalid control)",
         [](DeviceDescription& d) {
             if (Unit* xu = d.FindKind(UnitKind::Extension))
                 if (UnitControl* c = xu->Find(kIdentityAnswerControl))
                     c->stallError = 6;
         }},
    };
    return profiles;
}

// Resolves the JSON unit field. A number is taken as an id as it stands, cut to eight bits, and
// the strings ct, pu and xu name the first unit of that kind. Any other string maps to
// OutputTerminal and is refused, as is a kind the description no longer has; *ok reports the
// outcome.
std::uint8_t UnitIdByName(const DeviceDescription& d, const QJsonValue& value, bool* ok) {
    *ok = true;
    if (value.isDouble())
        return static_cast<std::uint8_t>(value.toInt());
    const QString name = value.toString();
    const UnitKind kind = name == QLatin1String("ct")   ? UnitKind::CameraTerminal
                          : name == QLatin1String("pu") ? UnitKind::Processing
                          : name == QLatin1String("xu") ? UnitKind::Extension
                                                        : UnitKind::OutputTerminal;
    const Unit* unit = d.FindKind(kind);
    if (!unit || kind == UnitKind::OutputTerminal) {
        *ok = false;
        return 0;
    }
    return unit->id;
}

// Accepts both numbers and numeric strings. Base 0 lets a string such as "0x1f" be read as hex. A
// string that does not parse, and any value toInt cannot read as a whole number, give -1. That -1
// is refused by the maxPayload and extensionUnit.id checks, and a 16-bit id cast turns it into
// 0xFFFF.
int JsonInt(const QJsonValue& value) {
    if (value.isString()) {
        bool ok = false;
        const int parsed = value.toString().toInt(&ok, 0);
        return ok ? parsed : -1;
    }
    return value.toInt(-1);
}

} // namespace

// Links the chain by source: camera 1 has none, processing 2 reads from 1, extension 3 from 2, and
// output 4 from 3. The units vector lists them in that same order.
DeviceDescription ScannerDescription() {
    DeviceDescription d;

    Unit camera;
    camera.kind = UnitKind::CameraTerminal;
    camera.id = kScannerCameraId;
    // Roll is a signed two-byte value limited to 0 and 1 that powers up at 1. The "raw-film"
    // profile and the rollPowerUp key change only its current value.
    camera.controls = {
        IntegerControl("zoom", UVC_CT_ZOOM_ABSOLUTE_CONTROL, 2, false, 0, 255, 1, 128),
        PanTiltControl(),
        IntegerControl("roll", UVC_CT_ROLL_ABSOLUTE_CONTROL, 2, true, 0, 1, 1, 1),
    };

    Unit processing;
    processing.kind = UnitKind::Processing;
    processing.id = kScannerProcessingId;
    processing.source = kScannerCameraId;
    processing.controls = {
        IntegerControl("brightness", UVC_PU_BRIGHTNESS_CONTROL, 2, true, -64, 64, 1, 0),
        IntegerControl("contrast", UVC_PU_CONTRAST_CONTROL, 2, false, 0, 100, 1, 50),
        IntegerControl("hue", UVC_PU_HUE_CONTROL, 2, true, -180, 180, 1, 0),
        IntegerControl("saturation", UVC_PU_SATURATION_CONTROL, 2, false, 0, 100, 1, 50),
        IntegerControl("sharpness", UVC_PU_SHARPNESS_CONTROL, 2, false, 0, 7, 1, 2),
        IntegerControl("gamma", UVC_PU_GAMMA_CONTROL, 2, false, 100, 500, 1, 300),
    };

    Unit output;
    output.kind = UnitKind::OutputTerminal;
    output.id = kScannerOutputId;
    output.source = kScannerExtensionId;

    d.units = {camera, processing, ExtensionUnit(kScannerExtensionId, kScannerProcessingId),
               output};
    d.formats = ScannerFormats();
    return d;
}

// Applies the first profile with exactly that name. Returns false when none matches and leaves the
// description untouched.
bool ApplyProfile(const QString& name, DeviceDescription* description) {
    for (const Profile& profile : Profiles()) {
        if (name == QLatin1String(profile.name)) {
            profile.apply(*description);
            return true;
        }
    }
    return false;
}

// One line per profile: two spaces of indent, then the name and help, with the lines joined
// without a trailing newline.
QString ProfileHelp() {
    QStringList lines;
    for (const Profile& profile : Profiles())
        lines << QStringLiteral("  %1: %2").arg(QLatin1String(profile.name),
                                                QLatin1String(profile.help));
    return lines.join(QLatin1Char('\n'));
}

// Stops at the first bad key, sets error and returns false. Changes made by the keys before it
// stay in *d. Profiles run before every other key, so explicit keys win over them.
bool ApplyJson(const QByteArray& json, DeviceDescription* d, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Covers both malformed JSON, reported with Qt's parse error text, and valid JSON that is not
    // an object.
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not an object");
        return false;
    }
    const QJsonObject o = document.object();
    auto fail = [error](const QString& why) {
        *error = why;
        return false;
    };

    // Profiles run in array order. A non-string entry becomes an empty name and fails as an
    // unknown profile.
    if (o.contains(QLatin1String("profiles"))) {
        for (const QJsonValue& name : o.value(QLatin1String("profiles")).toArray())
            if (!ApplyProfile(name.toString(), d))
                return fail(QStringLiteral("unknown profile %1").arg(name.toString()));
    }
    // The cast keeps the low 16 bits, so 0x12345 becomes 0x2345.
    if (o.contains(QLatin1String("vendorId")))
        d->vendorId = static_cast<std::uint16_t>(JsonInt(o.value(QLatin1String("vendorId"))));
    if (o.contains(QLatin1String("productId")))
        d->productId = static_cast<std::uint16_t>(JsonInt(o.value(QLatin1String("productId"))));
    // Each pair couples a key with the string field it sets, so the three strings share one loop.
    for (auto [key, field] : {std::pair{"manufacturer", &d->manufacturer},
                              std::pair{"product", &d->product}, std::pair{"serial", &d->serial}})
        if (o.contains(QLatin1String(key)))
            *field = o.value(QLatin1String(key)).toString().toStdString();
    if (o.contains(QLatin1String("statusEndpoint")))
        d->statusEndpoint = o.value(QLatin1String("statusEndpoint")).toBool();
    // A value JsonInt cannot read comes back as -1 and is refused here along with every value
    // under 64.
    if (o.contains(QLatin1String("maxPayload"))) {
        const int payload = JsonInt(o.value(QLatin1String("maxPayload")));
        if (payload < 64)
            return fail(QStringLiteral("maxPayload below 64"));
        d->maxPayload = static_cast<std::uint32_t>(payload);
    }
    if (o.contains(QLatin1String("jpegQuality")))
        d->jpegQuality = std::clamp(JsonInt(o.value(QLatin1String("jpegQuality"))), 1, 100);
    // toBool gives false for anything that is not a JSON boolean, so any roll value other than
    // true, a number included, removes Roll.
    if (o.contains(QLatin1String("roll")) && !o.value(QLatin1String("roll")).toBool())
        RemoveControl(*d, UnitKind::CameraTerminal, UVC_CT_ROLL_ABSOLUTE_CONTROL);
    // Runs after the roll key, so an object that both removes Roll and sets its power-up value
    // fails.
    if (o.contains(QLatin1String("rollPowerUp"))) {
        const int film = JsonInt(o.value(QLatin1String("rollPowerUp")));
        Unit* ct = d->FindKind(UnitKind::CameraTerminal);
        UnitControl* roll = ct ? ct->Find(UVC_CT_ROLL_ABSOLUTE_CONTROL) : nullptr;
        if (!roll || (film != 0 && film != 1))
            return fail(QStringLiteral("rollPowerUp: 0 or 1, on a device with Roll"));
        roll->cur = LittleEndian(film, roll->length);
    }

    if (o.contains(QLatin1String("extensionUnit"))) {
        const QJsonValue xu = o.value(QLatin1String("extensionUnit"));
        // false removes the unit and an object renumbers it; any other value, true included, is
        // ignored.
        if (xu.isBool() && !xu.toBool()) {
            RemoveUnit(*d, UnitKind::Extension);
        } else if (xu.isObject()) {
            const int id = JsonInt(xu.toObject().value(QLatin1String("id")));
            if (id < 1 || id > 255)
                return fail(QStringLiteral("extensionUnit.id out of 1..255"));
            RenumberUnit(*d, UnitKind::Extension, static_cast<std::uint8_t>(id));
        }
    }

    // The array replaces every format, including those a profile set, and an empty array ends in
    // failure.
    if (o.contains(QLatin1String("formats"))) {
        d->formats.clear();
        for (const QJsonValue& fv : o.value(QLatin1String("formats")).toArray()) {
            const QJsonObject f = fv.toObject();
            StreamFormat format;
            const QString pixels = f.value(QLatin1String("pixels")).toString();
            // A missing pixels key reads as an empty string and means MJPEG.
            if (pixels == QLatin1String("yuyv"))
                format.pixels = PixelFormat::Yuyv;
            else if (pixels == QLatin1String("mjpeg") || pixels.isEmpty())
                format.pixels = PixelFormat::Mjpeg;
            else
                return fail(QStringLiteral("unknown pixels %1").arg(pixels));
            for (const QJsonValue& frv : f.value(QLatin1String("frames")).toArray()) {
                const QJsonArray fr = frv.toArray();
                // Values after the first two are intervals in 100 ns units, and the first of them
                // is the default.
                if (fr.size() < 3)
                    return fail(QStringLiteral("a frame is [width, height, interval, ...]"));
                FrameSize size{static_cast<std::uint16_t>(fr.at(0).toInt()),
                               static_cast<std::uint16_t>(fr.at(1).toInt()),
                               {}};
                for (qsizetype i = 2; i < fr.size(); ++i)
                    size.intervals.push_back(static_cast<std::uint32_t>(fr.at(i).toInt()));
                // YUYV packs two pixels into four bytes, so widths must be even. A non-number
                // reads as 0 through toInt and is refused like a zero.
                if (size.width == 0 || size.height == 0 || size.width % 2 != 0)
                    return fail(QStringLiteral("frame sizes must be positive, widths even"));
                format.frames.push_back(size);
            }
            // Still sizes are taken as given, without the checks that frames get.
            for (const QJsonValue& sv : f.value(QLatin1String("still")).toArray()) {
                const QJsonArray s = sv.toArray();
                format.stillSizes.push_back({static_cast<std::uint16_t>(s.at(0).toInt()),
                                             static_cast<std::uint16_t>(s.at(1).toInt())});
            }
            if (format.frames.empty())
                return fail(QStringLiteral("a format without frames"));
            d->formats.push_back(format);
        }
        if (d->formats.empty())
            return fail(QStringLiteral("no formats"));
    }

    // Each entry only sets the faults of a control that already exists. A missing controls key
    // gives an empty array, and nothing happens.
    for (const QJsonValue& cv : o.value(QLatin1String("controls")).toArray()) {
        const QJsonObject c = cv.toObject();
        bool ok = false;
        const std::uint8_t unitId = UnitIdByName(*d, c.value(QLatin1String("unit")), &ok);
        // A numeric unit must still exist here, because UnitIdByName reports ok for any number.
        Unit* unit = ok ? d->FindUnit(unitId) : nullptr;
        if (!unit)
            return fail(QStringLiteral("controls: no such unit"));
        UnitControl* control =
            unit->Find(static_cast<std::uint8_t>(JsonInt(c.value(QLatin1String("selector")))));
        if (!control)
            return fail(QStringLiteral("controls: no such selector"));
        if (c.contains(QLatin1String("notReady")))
            control->notReadyAnswers = c.value(QLatin1String("notReady")).toInt();
        if (c.contains(QLatin1String("stallError")))
            control->stallError =
                static_cast<std::uint8_t>(c.value(QLatin1String("stallError")).toInt());
        if (c.contains(QLatin1String("delayMs")))
            control->delayMs = c.value(QLatin1String("delayMs")).toInt();
    }
    return true;
}
