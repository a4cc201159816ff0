/*
 * Answers the UVC class requests of an emulated video function. Handle routes each setup packet by
 * the low byte of wIndex to UnitRequest for the control interface or StreamingRequest for the
 * streaming interface, and returns a ControlReply with the IN data or a stall and its error code,
 * plus a delay and a record line. One mutex guards all state: control values inside the
 * description, the last request error, the probed and committed stream parameters, and two
 * generation counters that Settings and Committed hand to other threads. The stream observer is
 * copied under the lock and called after release, since std::mutex is not recursive and the
 * observer may call Committed.
 */
#include "UvcFunction.h"

#include "Descriptors.h"

#include "platform/devices/ScannerProtocol.h"

#include <linux/usb/video.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Request error codes of the video-control interface.
constexpr std::uint8_t kNotReady = 0x01;
constexpr std::uint8_t kOutOfRange = 0x04;
constexpr std::uint8_t kInvalidUnit = 0x05;
constexpr std::uint8_t kInvalidControl = 0x06;
constexpr std::uint8_t kInvalidRequest = 0x07;

// Length of the still probe and commit block: SET_CUR must send exactly this many bytes, and the
// defaults below write offsets 0, 1, 3 and 7 of it.
constexpr std::uint16_t kStillProbeLength = 11;

// Two lowercase digits per byte, high nibble first, so {0x0a, 0xff} gives "0aff"; no bytes give
// "-" so a record line never ends on an empty field.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s.empty() ? "-" : s;
}

// Little-endian: 0x12345678 at offset 4 puts 78 56 34 12 in bytes 4 to 7. The caller must leave
// four bytes of room past offset.
void Put32(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(b[offset + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
}

// The integer fields of a control: one for most, two 32-bit halves for pan/tilt.
std::vector<std::int64_t> Fields(const UnitControl& c, const std::vector<std::uint8_t>& bytes) {
    // An eight-byte pan_tilt splits into two signed 32-bit values, pan from bytes 0 to 3 and tilt
    // from 4 to 7, whatever isSigned says. Any other length, such as 3, gives no fields, so range
    // checks and value text skip that control.
    if (c.length == 8 && c.name == "pan_tilt") {
        return {FromLittleEndian({bytes.begin(), bytes.begin() + 4}, true),
                FromLittleEndian({bytes.begin() + 4, bytes.end()}, true)};
    }
    if (c.length == 1 || c.length == 2 || c.length == 4)
        return {FromLittleEndian(bytes, c.isSigned)};
    return {};
}

// Joins the fields with commas: pan -3600 and tilt 7200 give "-3600,7200"; a control without
// fields gives an empty string.
std::string ValueText(const UnitControl& c, const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::int64_t v : Fields(c, bytes)) {
        if (!text.empty())
            text += ',';
        text += std::to_string(v);
    }
    return text;
}

} // namespace

const char* RequestName(std::uint8_t request) {
    switch (request) {
    case UVC_SET_CUR: return "SET_CUR";
    case UVC_GET_CUR: return "GET_CUR";
    case UVC_GET_MIN: return "GET_MIN";
    case UVC_GET_MAX: return "GET_MAX";
    case UVC_GET_RES: return "GET_RES";
    case UVC_GET_LEN: return "GET_LEN";
    case UVC_GET_INFO: return "GET_INFO";
    case UVC_GET_DEF: return "GET_DEF";
    default: return "REQUEST";
    }
}

// probe_ starts as Negotiate offers for an empty request, so the description needs at least one
// format with at least one frame.
UvcFunction::UvcFunction(DeviceDescription description) : description_(std::move(description)) {
    probe_ = Negotiate({});
}

void UvcFunction::SetStreamObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    streamObserver_ = std::move(observer);
}

ControlReply UvcFunction::Handle(const SetupPacket& setup, const std::vector<std::uint8_t>& data) {
    ControlReply reply;
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // The high byte of wIndex, the entity id, is read by UnitRequest.
        const std::uint8_t interface = setup.index & 0xFF;
        if (interface == kControlInterface) {
            reply = UnitRequest(setup, data);
        } else if (interface == kStreamingInterface) {
            // A changed commit count means this request committed; only then is the observer
            // copied, to be called once the lock is released.
            const std::uint64_t before = commitGeneration_;
            reply = StreamingRequest(setup, data);
            if (commitGeneration_ != before)
                observer = streamObserver_;
        } else {
            reply = Stall(kInvalidUnit, "no interface " + std::to_string(interface));
        }
        // A GET never returns more than the host's wLength: a 34-byte probe block read with
        // wLength 26 is cut to 26 bytes.
        if (!reply.stall && reply.data.size() > setup.length)
            reply.data.resize(setup.length);
    }
    if (observer)
        observer();
    return reply;
}

// Every stall stores its error where the request error code control of entity 0 reads it back.
// Stall sets no delay; callers copy one in where needed.
ControlReply UvcFunction::Stall(std::uint8_t error, std::string record) {
    lastError_ = error;
    ControlReply reply;
    reply.stall = true;
    reply.error = error;
    reply.record = "STALL " + record + " error=" + std::to_string(error);
    return reply;
}

ControlReply UvcFunction::UnitRequest(const SetupPacket& setup,
                                      const std::vector<std::uint8_t>& data) {
    const std::uint8_t entity = setup.index >> 8;
    const std::uint8_t selector = setup.value >> 8;
    const char* name = RequestName(setup.request);
    std::string where = std::string(name) + " unit=" + std::to_string(entity) +
                        " sel=" + std::to_string(selector);
    ControlReply reply;

    if (entity == 0) {
        // The interface's own controls: the error code of the last request
        // and the power mode.
        if (selector == UVC_VC_REQUEST_ERROR_CODE_CONTROL) {
            // GET_INFO bits follow the same rule as control->info below: bit 0 allows GET and bit
            // 1 SET, so 1 is read-only and 3 read-write.
            if (setup.request == UVC_GET_CUR)
                reply.data = {lastError_};
            else if (setup.request == UVC_GET_INFO)
                reply.data = {1};
            else
                return Stall(kInvalidRequest, where);
        } else if (selector == UVC_VC_VIDEO_POWER_MODE_CONTROL) {
            if (setup.request == UVC_GET_CUR)
                reply.data = {0};
            else if (setup.request == UVC_GET_INFO)
                reply.data = {3};
            else if (setup.request != UVC_SET_CUR)
                return Stall(kInvalidRequest, where);
        } else {
            return Stall(kInvalidControl, where);
        }
        // Success clears the error. A GET_CUR of the error code copies lastError_ into the reply
        // first, so each stall's code reads once and then 0.
        lastError_ = 0;
        reply.record = where + " -> " + Hex(reply.data);
        return reply;
    }

    Unit* unit = description_.FindUnit(entity);
    // Output terminals are treated as having no controls and stall like unknown ids.
    if (!unit || unit->kind == UnitKind::OutputTerminal)
        return Stall(kInvalidUnit, where);
    UnitControl* control = unit->Find(selector);
    if (!control)
        return Stall(kInvalidControl, where);
    where += " name=" + control->name;
    reply.delayMs = control->delayMs;

    // Injected faults, checked in this order so a nonzero stallError hides the counters:
    // notReadyAnswers above 0 stalls with NotReady and counts down, below 0 stalls every time;
    // lostReads stalls only GET_CUR, with error 0, and counts down. With notReadyAnswers 2 the
    // first two requests of any kind stall and the third is answered.
    ControlReply stalled;
    if (control->stallError != 0) {
        stalled = Stall(control->stallError, where);
    } else if (control->notReadyAnswers != 0) {
        if (control->notReadyAnswers > 0)
            --control->notReadyAnswers;
        stalled = Stall(kNotReady, where);
    } else if (setup.request == UVC_GET_CUR && control->lostReads > 0) {
        --control->lostReads;
        stalled = Stall(0, where);
    }
    if (stalled.stall) {
        stalled.delayMs = control->delayMs;
        return stalled;
    }

    switch (setup.request) {
    case UVC_GET_CUR:
        // Only GET_CUR checks the info bit; MIN, MAX, RES and DEF return the stored bytes whatever
        // info says.
        if (!(control->info & 1))
            return Stall(kInvalidRequest, where);
        reply.data = control->cur;
        break;
    case UVC_GET_MIN: reply.data = control->min; break;
    case UVC_GET_MAX: reply.data = control->max; break;
    case UVC_GET_RES: reply.data = control->res; break;
    case UVC_GET_DEF: reply.data = control->def; break;
    case UVC_GET_LEN: reply.data = LittleEndian(control->length, 2); break;
    case UVC_GET_INFO: reply.data = {control->info}; break;
    case UVC_SET_CUR: {
        if (!(control->info & 2) || data.size() != control->length)
            return Stall(kInvalidRequest, where + " <- " + Hex(data));
        const auto value = Fields(*control, data);
        const auto low = Fields(*control, control->min);
        const auto high = Fields(*control, control->max);
        // Each field must lie within the matching fields of min and max: with brightness from -64
        // to 64, a write of 100 stalls OutOfRange and cur keeps its old value. Controls longer
        // than four bytes, other than pan_tilt, are stored without a range check.
        if (control->length <= 4 || control->name == "pan_tilt") {
            for (std::size_t i = 0; i < value.size(); ++i)
                if (value[i] < low[i] || value[i] > high[i])
                    return Stall(kOutOfRange, where + " <- " + Hex(data));
        }
        // A value written again as it was leaves the pictures drawn ahead
        // valid: hosts rewrite their settings on every stream start.
        const bool changed = control->cur != data;
        // Stored before RunIdentityCommand, which compares the command control's new bytes.
        control->cur = data;
        if (unit->kind == UnitKind::Extension && unit->guid == kScannerExtensionUnitSet &&
            selector == kIdentityCommandControl)
            RunIdentityCommand(*unit);
        // Writes to extension units never move the settings generation; other units move it only
        // when the bytes differ.
        if (unit->kind != UnitKind::Extension && changed)
            ++settingsGeneration_;
        lastError_ = 0;
        reply.record = where + " <- " + Hex(data);
        const std::string text = ValueText(*control, data);
        if (!text.empty())
            reply.record += " value=" + text;
        return reply;
    }
    default:
        return Stall(kInvalidRequest, where);
    }
    lastError_ = 0;
    reply.record = where + " -> " + Hex(reply.data);
    return reply;
}

// The chip's identity query: the command control selects what the answer
// control holds. A command control shorter than the command compares the
// bytes it has.
void UvcFunction::RunIdentityCommand(Unit& unit) {
    // Returns without change if the unit lacks either control. The answer is zeroed first, so any
    // other command leaves all zeros, and the known answer is copied only as far as the answer
    // control is long.
    UnitControl* command = unit.Find(kIdentityCommandControl);
    UnitControl* answer = unit.Find(kIdentityAnswerControl);
    if (!command || !answer)
        return;
    const std::vector<std::uint8_t> expected =
        LittleEndian(kIdentityCommand, static_cast<std::uint16_t>(command->cur.size()));
    std::fill(answer->cur.begin(), answer->cur.end(), 0);
    if (command->cur == expected) {
        const std::size_t n = std::min(answer->cur.size(), sizeof kIdentityAnswer);
        std::memcpy(answer->cur.data(), kIdentityAnswer, n);
    }
}

// Indexes are 1-based, so 0 and anything past the list give nullptr.
const FrameSize* UvcFunction::Frame(const StreamParameters& p) const {
    if (p.formatIndex < 1 || p.formatIndex > description_.formats.size())
        return nullptr;
    const StreamFormat& format = description_.formats[p.formatIndex - 1u];
    if (p.frameIndex < 1 || p.frameIndex > format.frames.size())
        return nullptr;
    return &format.frames[p.frameIndex - 1u];
}

// What the device offers for what the host asked: an unknown format or frame
// falls back to the first, an interval to the nearest one the frame has.
StreamParameters UvcFunction::Negotiate(const std::vector<std::uint8_t>& wanted) const {
    // Format index, frame index and interval sit at bytes 2, 3 and 4 to 7. A request shorter than
    // 8 bytes keeps format and frame 1 and interval 0, which, like an interval of 0 from the host,
    // picks the frame's first interval.
    StreamParameters p;
    if (wanted.size() >= 8) {
        p.formatIndex = wanted[2];
        p.frameIndex = wanted[3];
        p.interval = Get32(wanted, 4);
    } else {
        p.interval = 0;
    }
    if (p.formatIndex < 1 || p.formatIndex > description_.formats.size())
        p.formatIndex = 1;
    const StreamFormat& format = description_.formats[p.formatIndex - 1u];
    if (p.frameIndex < 1 || p.frameIndex > format.frames.size())
        p.frameIndex = 1;
    const FrameSize& frame = format.frames[p.frameIndex - 1u];
    if (!frame.intervals.empty()) {
        // Nearest wins and a tie keeps the earlier one: with 333333, 666666 and 1000000 offered,
        // 500000 gives 666666, which is 166666 away against 166667. A frame with no intervals
        // keeps what was asked.
        std::uint32_t best = frame.intervals.front();
        if (p.interval != 0)
            for (std::uint32_t i : frame.intervals)
                if (std::llabs(std::int64_t(i) - p.interval) <
                    std::llabs(std::int64_t(best) - p.interval))
                    best = i;
        p.interval = best;
    }
    p.maxFrameBytes = MaxFrameBytes(frame, format.pixels);
    p.maxPayload = description_.maxPayload;
    return p;
}

// Interval, largest frame size and payload size go in little-endian at offsets 4, 18 and 22 of a
// block that is zero everywhere not written.
std::vector<std::uint8_t> UvcFunction::ProbeBytes(const StreamParameters& p) const {
    std::vector<std::uint8_t> b(kProbeLength, 0);
    b[0] = 1; // bmHint: the frame interval is kept
    b[2] = p.formatIndex;
    b[3] = p.frameIndex;
    Put32(b, 4, p.interval);
    Put32(b, 18, p.maxFrameBytes);
    Put32(b, 22, p.maxPayload);
    Put32(b, 26, 48000000);
    b[30] = 3; // bmFramingInfo: FID required, EOF present
    b[31] = b[32] = b[33] = 1;
    return b;
}

ControlReply UvcFunction::StreamingRequest(const SetupPacket& setup,
                                           const std::vector<std::uint8_t>& data) {
    const std::uint8_t selector = setup.value >> 8;
    const std::string where = std::string(RequestName(setup.request)) + " stream sel=" +
                              std::to_string(selector);
    ControlReply reply;
    switch (selector) {
    case UVC_VS_PROBE_CONTROL:
    case UVC_VS_COMMIT_CONTROL: {
        const bool commit = selector == UVC_VS_COMMIT_CONTROL;
        switch (setup.request) {
        case UVC_SET_CUR: {
            // Any block from 26 bytes up to kProbeLength is accepted; Negotiate reads only its
            // first eight bytes.
            if (data.size() < 26 || data.size() > kProbeLength)
                return Stall(kInvalidRequest, where);
            const StreamParameters p = Negotiate(data);
            if (commit) {
                // A commit also becomes the probe, so a later probe GET_CUR reports the committed
                // values.
                committed_ = p;
                probe_ = p;
                ++commitGeneration_;
            } else {
                probe_ = p;
            }
            lastError_ = 0;
            reply.record = std::string(commit ? "COMMIT" : "PROBE") +
                           " format=" + std::to_string(p.formatIndex) +
                           " frame=" + std::to_string(p.frameIndex) +
                           " interval=" + std::to_string(p.interval);
            if (const FrameSize* f = Frame(p))
                reply.record += " size=" + std::to_string(f->width) + "x" +
                                std::to_string(f->height);
            return reply;
        }
        case UVC_GET_CUR:
            // Commit GET_CUR with nothing committed, at first or after Stop, reports the probe
            // instead.
            reply.data = ProbeBytes(commit && committed_ ? *committed_ : probe_);
            break;
        case UVC_GET_MIN:
        case UVC_GET_MAX:
        case UVC_GET_DEF: {
            // MIN, MAX and DEF all report the first format, frame and interval; MAX alone sets
            // wCompQuality to 10000, stored as 10 27 at offsets 12 and 13.
            reply.data = ProbeBytes(Negotiate({}));
            if (setup.request == UVC_GET_MAX)
                reply.data[12] = 10000 & 0xFF, reply.data[13] = 10000 >> 8; // wCompQuality
            break;
        }
        case UVC_GET_RES: reply.data.assign(kProbeLength, 0); break;
        case UVC_GET_LEN: reply.data = LittleEndian(kProbeLength, 2); break;
        case UVC_GET_INFO: reply.data = {3}; break;
        default: return Stall(kInvalidRequest, where);
        }
        break;
    }
    case UVC_VS_STILL_PROBE_CONTROL:
    case UVC_VS_STILL_COMMIT_CONTROL:
        switch (setup.request) {
        case UVC_SET_CUR:
            if (data.size() != kStillProbeLength)
                return Stall(kInvalidRequest, where);
            stillProbe_ = data;
            lastError_ = 0;
            reply.record = where + " <- " + Hex(data);
            return reply;
        case UVC_GET_CUR:
        case UVC_GET_MIN:
        case UVC_GET_MAX:
        case UVC_GET_DEF:
            // Only a GET_CUR after a still SET_CUR returns the stored block; MIN, MAX and DEF
            // always build the default, with the current probe's frame size and the description's
            // payload size at offsets 3 and 7.
            if (stillProbe_.empty() || setup.request != UVC_GET_CUR) {
                reply.data.assign(kStillProbeLength, 0);
                reply.data[0] = 1;
                reply.data[1] = 1;
                Put32(reply.data, 3, probe_.maxFrameBytes);
                Put32(reply.data, 7, description_.maxPayload);
            } else {
                reply.data = stillProbe_;
            }
            break;
        case UVC_GET_LEN: reply.data = LittleEndian(kStillProbeLength, 2); break;
        case UVC_GET_INFO: reply.data = {3}; break;
        default: return Stall(kInvalidRequest, where);
        }
        break;
    case UVC_VS_STILL_IMAGE_TRIGGER_CONTROL:
        // Any one-byte trigger is accepted and only recorded; nothing is kept, so GET_CUR still
        // reads 0.
        if (setup.request == UVC_SET_CUR && data.size() == 1) {
            lastError_ = 0;
            reply.record = where + " <- " + Hex(data) + " still trigger";
            return reply;
        }
        if (setup.request == UVC_GET_CUR)
            reply.data = {0};
        else if (setup.request == UVC_GET_INFO)
            reply.data = {3};
        else if (setup.request == UVC_GET_LEN)
            reply.data = LittleEndian(1, 2);
        else
            return Stall(kInvalidRequest, where);
        break;
    case UVC_VS_STREAM_ERROR_CODE_CONTROL:
        if (setup.request == UVC_GET_CUR)
            reply.data = {0};
        else if (setup.request == UVC_GET_INFO)
            reply.data = {1};
        else
            return Stall(kInvalidRequest, where);
        break;
    default:
        return Stall(kInvalidControl, where);
    }
    lastError_ = 0;
    reply.record = where + " -> " + Hex(reply.data);
    return reply;
}

// Each value comes from the first unit of the given kind and its control's current bytes; a
// missing unit, control or field leaves the PictureSettings default.
PictureSettings UvcFunction::Settings(std::uint64_t* generation) const {
    std::lock_guard lock(mutex_);
    PictureSettings s;
    auto value = [this](UnitKind kind, std::uint8_t selector, LONG* out, int field = 0) {
        const Unit* unit = description_.FindKind(kind);
        const UnitControl* c = unit ? unit->Find(selector) : nullptr;
        if (!c)
            return;
        const auto fields = Fields(*c, c->cur);
        if (static_cast<std::size_t>(field) < fields.size())
            *out = static_cast<LONG>(fields[static_cast<std::size_t>(field)]);
    };
    value(UnitKind::Processing, UVC_PU_BRIGHTNESS_CONTROL, &s.brightness);
    value(UnitKind::Processing, UVC_PU_CONTRAST_CONTROL, &s.contrast);
    value(UnitKind::Processing, UVC_PU_SATURATION_CONTROL, &s.saturation);
    value(UnitKind::Processing, UVC_PU_GAMMA_CONTROL, &s.gamma);
    // The scanner carries its colour gains on pan (red), zoom (green) and
    // tilt (blue), and the film type on roll.
    value(UnitKind::CameraTerminal, UVC_CT_PANTILT_ABSOLUTE_CONTROL, &s.red, 0);
    value(UnitKind::CameraTerminal, UVC_CT_PANTILT_ABSOLUTE_CONTROL, &s.blue, 1);
    value(UnitKind::CameraTerminal, UVC_CT_ZOOM_ABSOLUTE_CONTROL, &s.green);
    value(UnitKind::CameraTerminal, UVC_CT_ROLL_ABSOLUTE_CONTROL, &s.filmType);
    // Read under the same lock as the values, so the number always matches the settings returned
    // with it.
    if (generation)
        *generation = settingsGeneration_;
    return s;
}

std::optional<StreamParameters> UvcFunction::Committed(std::uint64_t* generation) const {
    std::lock_guard lock(mutex_);
    if (generation)
        *generation = commitGeneration_;
    return committed_;
}

void UvcFunction::Stop() {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // With nothing committed, Stop neither moves the generation nor calls the observer, so
        // repeated stops notify once.
        if (!committed_)
            return;
        committed_.reset();
        ++commitGeneration_;
        observer = streamObserver_;
    }
    if (observer)
        observer();
}

std::vector<std::uint8_t> UvcFunction::CurrentValue(std::uint8_t unitId,
                                                    std::uint8_t selector) const {
    std::lock_guard lock(mutex_);
    const Unit* unit = description_.FindUnit(unitId);
    const UnitControl* c = unit ? unit->Find(selector) : nullptr;
    return c ? c->cur : std::vector<std::uint8_t>{};
}
