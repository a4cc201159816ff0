/*
 * Walks a USB descriptor dump and fills UvcDescriptors with the device's ids, the units of each
 * VideoControl interface and the formats and frames of each VideoStreaming interface. Run cuts the
 * input into descriptors by their length bytes and hands each to One, which dispatches by type.
 * Class-specific descriptors are read according to the context set by the last interface
 * descriptor. Parser keeps state from one descriptor to the next: the context, whether the
 * interface's header was seen, the format that new frames join and how many frames it still
 * announced. The first failure stops the walk and leaves its reason in error, and
 * ParseUvcDescriptors writes the result only when the whole walk succeeded.
 */
#include "platform/devices/v4l2/UvcDescriptors.h"

#include <cstring>

namespace {

// Descriptor type bytes, read at offset 1 of every descriptor.
constexpr std::uint8_t kTypeDevice = 0x01;
constexpr std::uint8_t kTypeConfiguration = 0x02;
constexpr std::uint8_t kTypeInterface = 0x04;
constexpr std::uint8_t kTypeClassInterface = 0x24;

// Interface class and subclass values, read at offsets 5 and 6 of an interface descriptor.
constexpr std::uint8_t kClassVideo = 0x0E;
constexpr std::uint8_t kSubclassControl = 0x01;
constexpr std::uint8_t kSubclassStreaming = 0x02;

// VideoControl descriptor subtypes.
constexpr std::uint8_t kVcHeader = 0x01;
constexpr std::uint8_t kVcInputTerminal = 0x02;
constexpr std::uint8_t kVcOutputTerminal = 0x03;
constexpr std::uint8_t kVcProcessingUnit = 0x05;
constexpr std::uint8_t kVcExtensionUnit = 0x06;
// Terminal type of a camera input terminal. Only such terminals carry the camera control bitmap.
constexpr std::uint16_t kCameraTerminalType = 0x0201;

// VideoStreaming descriptor subtypes.
constexpr std::uint8_t kVsInputHeader = 0x01;
constexpr std::uint8_t kVsStillImageFrame = 0x03;
constexpr std::uint8_t kVsFormatUncompressed = 0x04;
constexpr std::uint8_t kVsFrameUncompressed = 0x05;
constexpr std::uint8_t kVsFormatMjpeg = 0x06;
constexpr std::uint8_t kVsFrameMjpeg = 0x07;

// One descriptor: every read is checked against its own length, which is
// itself known to lie inside the input.
class Descriptor {
public:
    // The readers below do no bounds checking of their own. Each caller guards its reads with Has,
    // and length must already have been checked against the input.
    Descriptor(const std::uint8_t* bytes, std::size_t length) : bytes_(bytes), length_(length) {}
    std::size_t Length() const { return length_; }
    // Written so that offset + count is never formed, so a huge count cannot overflow. With length
    // 10, Has(8, 2) is true, Has(8, 3) is false, and Has(11, 0) is false because the offset lies
    // past the end.
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= length_ && count <= length_ - offset;
    }
    std::uint8_t U8(std::size_t offset) const { return bytes_[offset]; }
    // Little-endian: the bytes 0x34 0x12 give 0x1234.
    std::uint16_t U16(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    // Two little-endian halves, the lower first: the bytes 01 00 02 00 give 0x00020001.
    std::uint32_t U32(std::size_t offset) const {
        return static_cast<std::uint32_t>(U16(offset)) |
               (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
    }
    GUID Guid(std::size_t offset) const {
        GUID guid;
        std::memcpy(&guid, bytes_ + offset, sizeof guid); // little-endian fields, as sent
        return guid;
    }
    std::vector<std::uint8_t> Bytes(std::size_t offset, std::size_t count) const {
        return {bytes_ + offset, bytes_ + offset + count};
    }

private:
    const std::uint8_t* bytes_;
    std::size_t length_;
};

class Parser {
public:
    explicit Parser(UvcDescriptors* out) : out_(out) {}

    // The length byte covers the whole descriptor, its two header bytes included. With 5 bytes
    // left and a length of 9, the walk fails instead of reading past the end.
    bool Run(const std::uint8_t* data, std::size_t size) {
        std::size_t offset = 0;
        bool first = true;
        while (offset < size) {
            if (size - offset < 2)
                return Fail("truncated descriptor header");
            const std::size_t length = data[offset];
            // A length of 0 would leave offset where it is and loop forever. A length of 1 would
            // not cover the type byte.
            if (length < 2)
                return Fail("descriptor length below 2");
            if (length > size - offset)
                return Fail("descriptor runs past the end");
            const Descriptor d(data + offset, length);
            // Only the first descriptor's type is checked. The device descriptor must come first,
            // and later ones may be of any type.
            if (first && d.U8(1) != kTypeDevice)
                return Fail("does not start with a device descriptor");
            first = false;
            if (!One(d))
                return false;
            offset += length;
        }
        // If first is still set, the loop never ran, which means size was 0.
        if (first)
            return Fail("empty");
        return true;
    }

    std::string error;

private:
    // Names the interface that following class-specific descriptors belong to. It is None before
    // any interface and again after each configuration descriptor.
    enum class Context { None, Control, Streaming, Other };

    bool Fail(const char* reason) {
        error = reason;
        return false;
    }

    // A device descriptor needs 18 bytes, with the vendor and product ids at offsets 8 and 10. A
    // configuration descriptor resets the context, so a class descriptor that comes before the
    // next interface fails.
    bool One(const Descriptor& d) {
        switch (d.U8(1)) {
        case kTypeDevice:
            if (!d.Has(0, 18))
                return Fail("short device descriptor");
            out_->vendorId = d.U16(8);
            out_->productId = d.U16(10);
            return true;
        case kTypeConfiguration:
            context_ = Context::None;
            return true;
        case kTypeInterface:
            return Interface(d);
        case kTypeClassInterface:
            switch (context_) {
            case Context::None:
                return Fail("class descriptor before any interface");
            case Context::Control:
                return ControlDescriptor(d);
            case Context::Streaming:
                return StreamingDescriptor(d);
            case Context::Other:
                return true;
            }
            return true;
        default:
            return true; // endpoints, associations, strings of other kinds
        }
    }

    // Only alternate setting 0 of a video control or streaming interface opens a new record. Each
    // clears haveHeader_, so every interface needs its own header, and a streaming interface also
    // drops the previous format and frame count.
    bool Interface(const Descriptor& d) {
        if (!d.Has(0, 9))
            return Fail("short interface descriptor");
        const std::uint8_t number = d.U8(2);
        const std::uint8_t alternate = d.U8(3);
        const bool video = d.U8(5) == kClassVideo;
        if (video && d.U8(6) == kSubclassControl && alternate == 0) {
            out_->controls.push_back({});
            out_->controls.back().interfaceNumber = number;
            context_ = Context::Control;
            haveHeader_ = false;
        } else if (video && d.U8(6) == kSubclassStreaming && alternate == 0) {
            out_->streams.push_back({});
            out_->streams.back().interfaceNumber = number;
            context_ = Context::Streaming;
            haveHeader_ = false;
            format_ = nullptr;
            framesLeft_ = 0;
        } else if (video && alternate != 0) {
            // Alternate settings carry endpoints only; a class descriptor
            // there belongs to nothing we read.
            context_ = Context::Other;
        } else {
            context_ = Context::Other;
        }
        return true;
    }

    // Works on the last control record. The interface descriptor that set Context::Control pushed
    // it, so controls is not empty here.
    bool ControlDescriptor(const Descriptor& d) {
        if (!d.Has(0, 3))
            return Fail("short class descriptor");
        UvcControlInterface& vc = out_->controls.back();
        const std::uint8_t subtype = d.U8(2);
        if (subtype == kVcHeader) {
            if (haveHeader_)
                return Fail("second VideoControl header");
            if (!d.Has(0, 12))
                return Fail("short VideoControl header");
            // The count at offset 11 gives the number of streaming interfaces listed from offset
            // 12. A 13-byte header with a count of 2 fails, while a count of 1 lists one
            // interface.
            const std::size_t count = d.U8(11);
            if (!d.Has(12, count))
                return Fail("VideoControl header lists more interfaces than it holds");
            vc.uvcVersion = d.U16(3);
            vc.streamingInterfaces = d.Bytes(12, count);
            haveHeader_ = true;
            return true;
        }
        // Every terminal and unit must follow this interface's header.
        if (!haveHeader_)
            return Fail("VideoControl unit before the header");
        UvcUnit unit;
        switch (subtype) {
        case kVcInputTerminal: {
            if (!d.Has(0, 8))
                return Fail("short input terminal");
            unit.id = d.U8(3);
            unit.terminalType = d.U16(4);
            unit.kind = UvcUnitKind::InputTerminal;
            // Only camera terminals carry a control bitmap: its size is at offset 14 and the bits
            // follow from 15. Any other input terminal keeps the kind InputTerminal and has no
            // controls.
            if (unit.terminalType == kCameraTerminalType) {
                if (!d.Has(0, 15))
                    return Fail("short camera terminal");
                const std::size_t n = d.U8(14);
                if (!d.Has(15, n))
                    return Fail("camera terminal control bitmap runs past its descriptor");
                unit.kind = UvcUnitKind::CameraTerminal;
                unit.controls = d.Bytes(15, n);
            }
            break;
        }
        case kVcOutputTerminal:
            if (!d.Has(0, 9))
                return Fail("short output terminal");
            unit.kind = UvcUnitKind::OutputTerminal;
            unit.id = d.U8(3);
            unit.terminalType = d.U16(4);
            break;
        case kVcProcessingUnit: {
            if (!d.Has(0, 8))
                return Fail("short processing unit");
            // The processing unit has its source id at 4, the bitmap size at 7 and the bitmap from
            // 8.
            const std::size_t n = d.U8(7);
            if (!d.Has(8, n))
                return Fail("processing unit control bitmap runs past its descriptor");
            unit.kind = UvcUnitKind::Processing;
            unit.id = d.U8(3);
            unit.sourceId = d.U8(4);
            unit.controls = d.Bytes(8, n);
            break;
        }
        case kVcExtensionUnit: {
            if (!d.Has(0, 22))
                return Fail("short extension unit");
            // After the fixed 22 bytes, the fields move with the pin count. With 2 pins, the
            // sources sit at 22 and 23, the bitmap size at 24 and the bitmap from 25. Has(22, pins
            // + 1) covers the sources and the size byte together.
            const std::size_t pins = d.U8(21);
            if (!d.Has(22, pins + 1))
                return Fail("extension unit source list runs past its descriptor");
            const std::size_t n = d.U8(22 + pins);
            if (!d.Has(23 + pins, n))
                return Fail("extension unit control bitmap runs past its descriptor");
            unit.kind = UvcUnitKind::Extension;
            unit.id = d.U8(3);
            unit.guid = d.Guid(4);
            unit.numControls = d.U8(20);
            unit.sourceIds = d.Bytes(22, pins);
            unit.controls = d.Bytes(23 + pins, n);
            break;
        }
        default:
            if (!d.Has(0, 4))
                return Fail("short unit");
            unit.kind = UvcUnitKind::Other;
            unit.id = d.U8(3);
            break;
        }
        // Id 0 and duplicate ids within one control interface fail the parse, so an id names at
        // most one unit per interface.
        if (unit.id == 0)
            return Fail("unit id 0");
        for (const UvcUnit& other : vc.units)
            if (other.id == unit.id)
                return Fail("two units with one id");
        vc.units.push_back(std::move(unit));
        return true;
    }

    // Works on the last streaming record. haveHeader_ was cleared when that interface began, so
    // its input header must come before any of its formats.
    bool StreamingDescriptor(const Descriptor& d) {
        if (!d.Has(0, 3))
            return Fail("short class descriptor");
        UvcStreamingInterface& vs = out_->streams.back();
        const std::uint8_t subtype = d.U8(2);
        if (subtype == kVsInputHeader) {
            if (haveHeader_)
                return Fail("second VideoStreaming header");
            if (!d.Has(0, 13))
                return Fail("short VideoStreaming header");
            // Only the still capture method at offset 9 is kept. The rest of the 13 bytes is
            // checked for length but not read.
            vs.stillCaptureMethod = d.U8(9);
            haveHeader_ = true;
            return true;
        }
        if (!haveHeader_)
            return Fail("VideoStreaming descriptor before the header");
        switch (subtype) {
        case kVsFormatMjpeg:
        case kVsFormatUncompressed: {
            const bool mjpeg = subtype == kVsFormatMjpeg;
            // An MJPEG format needs 11 bytes. An uncompressed one needs 27, since its 16-byte GUID
            // starts at offset 5.
            if (!d.Has(0, mjpeg ? 11 : 27))
                return Fail("short format descriptor");
            // A new format fails while the previous one still owes frames, so frames cannot slip
            // from one format to the next.
            if (framesLeft_ != 0)
                return Fail("format before the frames of the previous one");
            UvcFormat format;
            format.kind = mjpeg ? UvcFormatKind::Mjpeg : UvcFormatKind::Uncompressed;
            format.index = d.U8(3);
            if (!mjpeg)
                format.guid = d.Guid(5);
            // The frame count at offset 4 is what the following frame descriptors are counted
            // against. A format that announces 0 frames accepts none.
            framesLeft_ = d.U8(4);
            vs.formats.push_back(std::move(format));
            // format_ points into vs.formats. It is set anew after every push_back there and
            // cleared when a new streaming interface begins.
            format_ = &vs.formats.back();
            // A frame must match its format's kind: an MJPEG frame after an uncompressed format
            // fails as a frame without its format.
            frameSubtype_ = mjpeg ? kVsFrameMjpeg : kVsFrameUncompressed;
            return true;
        }
        case kVsFrameMjpeg:
        case kVsFrameUncompressed: {
            if (!format_ || subtype != frameSubtype_)
                return Fail("frame descriptor without its format");
            if (framesLeft_ == 0)
                return Fail("more frames than the format announced");
            if (!d.Has(0, 26))
                return Fail("short frame descriptor");
            // The interval count at 25 is followed by 4-byte intervals. A count of 0 still needs
            // room for three of them, and 5 intervals need 26 + 20 = 46 bytes.
            const std::size_t intervals = d.U8(25);
            if (!d.Has(26, (intervals == 0 ? 3 : intervals) * 4))
                return Fail("frame intervals run past their descriptor");
            UvcFrame frame;
            frame.index = d.U8(3);
            frame.width = d.U16(5);
            frame.height = d.U16(7);
            // The default interval is in 100 ns units, so 333333 is about 30 frames a second.
            frame.defaultInterval = d.U32(21);
            format_->frames.push_back(frame);
            --framesLeft_;
            return true;
        }
        case kVsStillImageFrame: {
            // A still-image descriptor must come after all frames of the current format, and its
            // sizes are added to that format.
            if (!format_ || framesLeft_ != 0)
                return Fail("still-image frame descriptor out of place");
            if (!d.Has(0, 5))
                return Fail("short still-image frame descriptor");
            const std::size_t sizes = d.U8(4);
            // Sizes take 4 bytes each from offset 5, followed by one count byte for compressions.
            // With 2 sizes, that count sits at 13 and the compressions start at 14; they are
            // checked but not kept.
            if (!d.Has(5, sizes * 4 + 1))
                return Fail("still-image sizes run past their descriptor");
            const std::size_t compressions = d.U8(5 + sizes * 4);
            if (!d.Has(6 + sizes * 4, compressions))
                return Fail("still-image compressions run past their descriptor");
            for (std::size_t i = 0; i < sizes; ++i)
                format_->stillSizes.push_back({d.U16(5 + 4 * i), d.U16(7 + 4 * i)});
            return true;
        }
        default:
            // Colour matching and the formats we do not stream (frame-based,
            // DV, ...) are passed over; their frames must not be taken for ours.
            if (subtype != 0x0D) {
                format_ = nullptr;
                framesLeft_ = 0;
            }
            return true;
        }
    }

    UvcDescriptors* out_;
    Context context_ = Context::None;
    // Cleared at each control or streaming interface and set by its header. Both kinds share it,
    // since only one interface is being read at a time.
    bool haveHeader_ = false;
    UvcFormat* format_ = nullptr;
    // The frames the current format still expects. It must reach 0 before another format or a
    // still-image descriptor comes.
    std::size_t framesLeft_ = 0;
    std::uint8_t frameSubtype_ = 0;
};

} // namespace

// Follows the order of the header's list and skips numbers with no matching streaming interface.
// The pointers stay valid only while streams is left unchanged.
std::vector<const UvcStreamingInterface*>
UvcDescriptors::StreamsOf(const UvcControlInterface& control) const {
    std::vector<const UvcStreamingInterface*> result;
    for (const std::uint8_t number : control.streamingInterfaces)
        for (const UvcStreamingInterface& stream : streams)
            if (stream.interfaceNumber == number)
                result.push_back(&stream);
    return result;
}

// The parse fills a local object, so out is untouched on failure. out and error may each be null,
// and null data fails with "no data" whatever size is.
bool ParseUvcDescriptors(const std::uint8_t* data, std::size_t size, UvcDescriptors* out,
                         std::string* error) {
    UvcDescriptors parsed;
    Parser parser(&parsed);
    const bool ok = data && parser.Run(data, size);
    if (!ok) {
        if (error)
            *error = data ? parser.error : "no data";
        return false;
    }
    if (out)
        *out = std::move(parsed);
    return true;
}
