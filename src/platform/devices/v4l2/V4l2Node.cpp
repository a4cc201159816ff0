/*
 * Wraps one opened V4L2 video node and presents it in the shapes of Windows kernel streaming and
 * DirectShow. It reads the UVC descriptors of the USB interface to list capture and still formats,
 * topology nodes and extension units, and falls back to the driver's frame-size enumeration when
 * there are no capture formats. Proc-amp and camera-control properties map through two tables onto
 * V4L2 controls and their automatic switches. Extension-unit KS properties map onto UVC extension
 * queries. Every kernel call goes through the injected KernelInterface and returns negative errno
 * values, which become HRESULTs; control calls are serialised by one mutex.
 */
#include "platform/devices/v4l2/V4l2Node.h"

#include "platform/Logging.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u); // ERROR_NOT_FOUND

HRESULT Win32(std::uint32_t error) {
    return HRESULT_FROM_WIN32(error);
}

// Picture properties: the index's V4L2 control and, where there is one, the
// control that switches it to automatic (with its on and off values).
struct PropertyControl {
    // index is the property number callers pass, looked up by FindProperty.
    LONG index;
    std::uint32_t id;
    // autoId 0 means the property has no automatic mode; autoOn and autoOff are the values read
    // from or written to autoId.
    std::uint32_t autoId;
    std::int32_t autoOn;
    std::int32_t autoOff;
};

// Indices 6 and 10–12 have no entry, so those proc-amp properties report not found.
constexpr PropertyControl kProcAmp[] = {
    {0, V4L2_CID_BRIGHTNESS, 0, 0, 0},
    {1, V4L2_CID_CONTRAST, 0, 0, 0},
    {2, V4L2_CID_HUE, V4L2_CID_HUE_AUTO, 1, 0},
    {3, V4L2_CID_SATURATION, 0, 0, 0},
    {4, V4L2_CID_SHARPNESS, 0, 0, 0},
    {5, V4L2_CID_GAMMA, 0, 0, 0},
    {7, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, 1, 0},
    {8, V4L2_CID_BACKLIGHT_COMPENSATION, 0, 0, 0},
    {9, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, 1, 0},
    {13, V4L2_CID_POWER_LINE_FREQUENCY, 0, 0, 0}, // KS power-line frequency index
};

// No Roll (2): the stock driver does not expose the camera terminal's roll.
constexpr PropertyControl kCameraControl[] = {
    {0, V4L2_CID_PAN_ABSOLUTE, 0, 0, 0},
    {1, V4L2_CID_TILT_ABSOLUTE, 0, 0, 0},
    {3, V4L2_CID_ZOOM_ABSOLUTE, 0, 0, 0},
    {4, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY,
     V4L2_EXPOSURE_MANUAL},
    {5, V4L2_CID_IRIS_ABSOLUTE, 0, 0, 0},
    {6, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, 1, 0},
};

// Iface 0 searches the proc-amp table and any other value the camera-control table. For example,
// proc-amp property 7 returns the white-balance entry, while property 6 returns null.
const PropertyControl* FindProperty(int iface, LONG property) {
    auto find = [property](const auto& table) -> const PropertyControl* {
        for (const PropertyControl& p : table)
            if (p.index == property)
                return &p;
        return nullptr;
    };
    return iface == 0 ? find(kProcAmp) : find(kCameraControl);
}

// Units mapped to GUID_NULL are left out of nodes_, so topology node numbers count only the
// recognised units.
GUID NodeTypeOf(UvcUnitKind kind) {
    switch (kind) {
    case UvcUnitKind::CameraTerminal:
        return KSNODETYPE_VIDEO_CAMERA_TERMINAL;
    case UvcUnitKind::Processing:
        return KSNODETYPE_VIDEO_PROCESSING;
    case UvcUnitKind::Extension:
        return KSNODETYPE_DEV_SPECIFIC;
    case UvcUnitKind::OutputTerminal:
        return KSNODETYPE_VIDEO_STREAMING;
    default:
        return GUID_NULL;
    }
}

// Formats a GUID in the usual braced form for the log.
QString GuidText(const GUID& g) {
    return QString::asprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                             g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                             g.Data4[5], g.Data4[6], g.Data4[7]);
}

constexpr GUID kYuy2Guid = MEDIASUBTYPE_YUY2;

} // namespace

// A format without an interval takes the 666666 fallback. Every non-MJPEG format is advertised as
// RGB32, because the filter converts YUYV frames to images before delivering them.
MediaType V4l2Format::ToMediaType() const {
    const REFERENCE_TIME frameInterval = interval ? interval : 666666;
    return MediaType::Video(fourcc == V4L2_PIX_FMT_MJPEG ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_RGB32,
                            static_cast<LONG>(width), static_cast<LONG>(height), frameInterval);
}

// Takes the negative value that kernel calls return; for example, -EBUSY becomes not ready. Codes
// not listed become a general failure.
HRESULT HresultFromErrno(int negativeErrno) {
    switch (-negativeErrno) {
    case 0:
        return S_OK;
    case ENODEV:
    case ENXIO:
        return Win32(ERROR_DEVICE_NOT_CONNECTED);
    case EBUSY:
    case EAGAIN:
        return Win32(ERROR_NOT_READY);
    case ENOENT:
    case EINVAL:
        return Win32(ERROR_NOT_FOUND);
    case EBADRQC:
        return Win32(ERROR_NOT_SUPPORTED);
    case ENOBUFS:
        return Win32(ERROR_INSUFFICIENT_BUFFER);
    case EACCES:
    case EPERM:
        return Win32(5); // ERROR_ACCESS_DENIED
    case ENOMEM:
        return E_OUTOFMEMORY;
    case ETIMEDOUT:
        return Win32(ERROR_SEM_TIMEOUT);
    default:
        return Win32(ERROR_GEN_FAILURE);
    }
}

std::shared_ptr<V4l2Node> V4l2Node::Open(std::shared_ptr<KernelInterface> kernel,
                                         const UdevNode& node, HRESULT* result) {
    // Opened non-blocking; on failure fd holds the negative errno, which is logged as a positive
    // number and turned into *result when result is given.
    const int fd = kernel->Open(node.devnode, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        qCDebug(lcDevices) << "cannot open" << node.devnode.c_str() << "errno" << -fd;
        if (result)
            *result = HresultFromErrno(fd);
        return nullptr;
    }
    // From here the node owns fd; the destructor closes it.
    std::shared_ptr<V4l2Node> opened(new V4l2Node(std::move(kernel), node, fd));
    if (result)
        *result = S_OK;
    return opened;
}

// Descriptors are read first; only when they yield no capture format does the driver enumeration
// fill both lists.
V4l2Node::V4l2Node(std::shared_ptr<KernelInterface> kernel, UdevNode info, int fd)
    : kernel_(std::move(kernel)), info_(std::move(info)), fd_(fd) {
    ReadDescriptors();
    if (captureFormats_.empty())
        ReadFormatsFromDriver();
    if (lcDevices().isDebugEnabled())
        LogControls();
}

// Runs only when debug logging is on, probing indices 0–13 of both tables; each index with an
// entry costs real control queries.
void V4l2Node::LogControls() {
    for (int iface = 0; iface < 2; ++iface) {
        for (LONG index = 0; index < 14; ++index) {
            const PropertyControl* p = FindProperty(iface, index);
            if (!p)
                continue;
            LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
            const HRESULT hr = GetRange(iface, index, &min, &max, &step, &def, &caps);
            if (SUCCEEDED(hr))
                qCDebug(lcDevices)
                    << info_.devnode.c_str() << (iface == 0 ? ": proc-amp" : ": camera control")
                    << index << "range" << min << max << "step" << step << "default" << def
                    << (caps & 1 ? "with automatic" : "");
            else
                qCDebug(lcDevices)
                    << info_.devnode.c_str() << (iface == 0 ? ": proc-amp" : ": camera control")
                    << index << "absent";
        }
    }
}

V4l2Node::~V4l2Node() {
    kernel_->Close(fd_);
}

void V4l2Node::ReadDescriptors() {
    std::vector<std::uint8_t> bytes;
    // Reads the raw descriptor blob of the USB interface; without a sysfs path or a readable file,
    // the node has no topology and relies on the driver's formats.
    if (info_.usbSyspath.empty() || !kernel_->ReadFile(info_.usbSyspath + "/descriptors", &bytes)) {
        qCDebug(lcDevices) << info_.devnode.c_str() << ": no USB descriptors to read";
        return;
    }
    std::string error;
    if (!ParseUvcDescriptors(bytes.data(), bytes.size(), &descriptors_, &error)) {
        qCDebug(lcDevices) << info_.devnode.c_str() << ": descriptors rejected:" << error.c_str();
        // A parse error clears any partial result so that later lookups see nothing.
        descriptors_ = {};
        return;
    }
    // control_ ends as the last control interface whose number matches this node's USB interface,
    // or as the first one when none matches.
    for (const UvcControlInterface& vc : descriptors_.controls)
        if (!control_ || vc.interfaceNumber == info_.usbInterface)
            control_ = &vc;
    if (!control_)
        return;
    // nodes_ keeps pointers into descriptors_, so descriptors_ must not change after this loop.
    for (const UvcUnit& unit : control_->units) {
        const GUID type = NodeTypeOf(unit.kind);
        if (type != GUID_NULL)
            nodes_.push_back({type, &unit});
        if (unit.kind == UvcUnitKind::Extension)
            qCDebug(lcDevices) << info_.devnode.c_str() << ": extension unit" << unit.id
                               << GuidText(unit.guid) << "controls" << unit.numControls;
    }

    std::vector<V4l2Format> mjpeg;
    std::vector<V4l2Format> yuyv;
    std::vector<UvcSize> stillSizes;
    // Only the first streaming interface of the chosen control interface is read, and formats
    // other than MJPEG and YUY2 are skipped.
    for (const UvcStreamingInterface* vs : descriptors_.StreamsOf(*control_)) {
        for (const UvcFormat& format : vs->formats) {
            const bool isMjpeg = format.kind == UvcFormatKind::Mjpeg;
            if (!isMjpeg && format.guid != kYuy2Guid)
                continue;
            for (const UvcFrame& frame : format.frames)
                (isMjpeg ? mjpeg : yuyv)
                    .push_back({isMjpeg ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV, frame.width,
                                frame.height, frame.defaultInterval});
            if (isMjpeg)
                stillSizes.insert(stillSizes.end(), format.stillSizes.begin(),
                                  format.stillSizes.end());
        }
        break; // one stream per video node
    }
    // MJPEG entries come before YUYV, so the default (index 0) is the first MJPEG frame whenever
    // there is one.
    captureFormats_ = mjpeg;
    captureFormats_.insert(captureFormats_.end(), yuyv.begin(), yuyv.end());
    // The driver streams video frames only: a still size is usable when the
    // stream has it too.
    for (const UvcSize& size : stillSizes) {
        // A still size of 1280x720 is kept only if an MJPEG video frame is 1280x720; the kept
        // entry carries that frame's interval.
        auto it = std::find_if(mjpeg.begin(), mjpeg.end(), [&](const V4l2Format& f) {
            return f.width == size.width && f.height == size.height;
        });
        if (it != mjpeg.end())
            stillFormats_.push_back(*it);
        else
            qCDebug(lcDevices) << info_.devnode.c_str() << ": still size" << size.width << "x"
                               << size.height << "has no video frame; not offered";
    }
    // With no usable still size, every MJPEG frame becomes a still, largest area first. The stable
    // sort keeps descriptor order among equal areas, and the 64-bit product cannot overflow.
    if (stillFormats_.empty()) {
        stillFormats_ = mjpeg;
        std::stable_sort(stillFormats_.begin(), stillFormats_.end(),
                         [](const V4l2Format& a, const V4l2Format& b) {
                             return std::uint64_t(a.width) * a.height >
                                    std::uint64_t(b.width) * b.height;
                         });
    }
    for (const V4l2Format& f : captureFormats_)
        qCDebug(lcDevices) << info_.devnode.c_str() << ": capture format"
                           << (f.fourcc == V4L2_PIX_FMT_MJPEG ? "MJPEG" : "YUYV") << f.width << "x"
                           << f.height;
    for (const V4l2Format& f : stillFormats_)
        qCDebug(lcDevices) << info_.devnode.c_str() << ": still format" << f.width << "x"
                           << f.height;
}

// Without readable descriptors the driver's own lists stand in (no stills
// of their own, no extension units).
void V4l2Node::ReadFormatsFromDriver() {
    // Asks for up to 64 sizes per pixel format. The loop stops at the first failing index, or at a
    // stepwise or continuous size, whose ranges are not listed.
    for (const std::uint32_t fourcc : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
        for (std::uint32_t i = 0; i < 64; ++i) {
            v4l2_frmsizeenum size{};
            size.index = i;
            size.pixel_format = fourcc;
            if (kernel_->Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) < 0 ||
                size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break;
            // Interval 0 means none; ToMediaType and the filter substitute their fallback.
            captureFormats_.push_back({fourcc, size.discrete.width, size.discrete.height, 0});
            if (fourcc == V4L2_PIX_FMT_MJPEG)
                stillFormats_.push_back(captureFormats_.back());
        }
    }
    // Largest area first, as on the descriptor path.
    std::stable_sort(
        stillFormats_.begin(), stillFormats_.end(), [](const V4l2Format& a, const V4l2Format& b) {
            return std::uint64_t(a.width) * a.height > std::uint64_t(b.width) * b.height;
        });
}

HRESULT V4l2Node::NodeType(DWORD index, GUID* type) const {
    if (!type)
        return E_POINTER;
    // Index counts only the recognised units in nodes_.
    if (index >= nodes_.size())
        return E_INVALIDARG;
    *type = nodes_[index].type;
    return S_OK;
}

// data must hold size bytes; the driver reads or fills them depending on the query.
int V4l2Node::XuQuery(std::uint8_t unit, std::uint8_t selector, std::uint8_t query,
                      std::uint16_t size, std::uint8_t* data) {
    uvc_xu_control_query q{};
    q.unit = unit;
    q.selector = selector;
    q.query = query;
    q.size = size;
    q.data = data;
    return kernel_->Ioctl(fd_, UVCIOC_CTRL_QUERY, &q);
}

// UVC reports the length in two little-endian bytes: 0x10, 0x00 gives 16.
int V4l2Node::ControlLength(std::uint8_t unit, std::uint8_t selector, std::uint16_t* length) {
    std::uint8_t bytes[2] = {};
    const int r = XuQuery(unit, selector, UVC_GET_LEN, 2, bytes);
    if (r < 0)
        return r;
    *length = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return 0;
}

// uvcvideo learns an extension-unit control on its first query by asking
// the chip for the control's info and length. A chip that is not ready yet
// stalls that; the query then fails with ENOENT and the control stays
// unlearned, so the next query asks the chip again. For a control the unit's
// descriptor lists, ENOENT therefore means "not ready", and the caller's
// waiting and retrying applies, not "no such control".
HRESULT V4l2Node::XuQueryResult(const UvcUnit& unit, std::uint8_t selector, int negativeErrno) {
    // controls is the descriptor's bitmap, with bit 0 of byte 0 for selector 1: selector 10 gives
    // bit 9, which is byte 1, mask 0x02. The test on selector > 0 keeps the unsigned wrap of 0 − 1
    // from being read.
    const unsigned bit = selector - 1u;
    const bool listed = selector > 0 && bit / 8 < unit.controls.size() &&
                        (unit.controls[bit / 8] & (1u << (bit % 8)));
    if (negativeErrno == -ENOENT && listed) {
        qCDebug(lcDevices) << "extension-unit control" << selector
                           << "not learned by the driver yet (the chip refused its info or length)";
        return Win32(ERROR_NOT_READY);
    }
    return HresultFromErrno(negativeErrno);
}

// Handles only topology requests addressed to an extension-unit node whose GUID equals the
// property set; anything else reports the set as not found. Id 0 returns the info block, and ids
// 1–255 are control selectors.
HRESULT V4l2Node::KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data,
                             ULONG dataLength, ULONG* bytesReturned) {
    if (bytesReturned)
        *bytesReturned = 0;
    if (!property)
        return E_POINTER;
    if (propertyLength < sizeof(KSP_NODE) || !(property->Flags & KSPROPERTY_TYPE_TOPOLOGY))
        return Win32(ERROR_SET_NOT_FOUND);
    const auto* block = reinterpret_cast<const KSP_NODE*>(property);
    if (block->NodeId >= nodes_.size() ||
        nodes_[block->NodeId].unit->kind != UvcUnitKind::Extension)
        return Win32(ERROR_SET_NOT_FOUND);
    const UvcUnit& unit = *nodes_[block->NodeId].unit;
    if (property->Set != unit.guid)
        return Win32(ERROR_SET_NOT_FOUND);
    const ULONG op = property->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    const ULONG id = property->Id;
    // One lock covers all control traffic on the node for the whole request.
    std::lock_guard lock(mutex_);

    // Set support is answered yes for any id once the set matches.
    if (op == KSPROPERTY_TYPE_SETSUPPORT)
        return S_OK;
    // Id 0 can only be read.
    if (id == 0) {
        if (op != KSPROPERTY_TYPE_GET)
            return E_INVALIDARG;
        // The info block, as the Windows driver builds it from the descriptor.
        std::vector<std::uint8_t> info(sizeof(GUID));
        std::memcpy(info.data(), &unit.guid, sizeof(GUID));
        info.push_back(unit.numControls);
        info.push_back(static_cast<std::uint8_t>(unit.sourceIds.size()));
        info.insert(info.end(), unit.sourceIds.begin(), unit.sourceIds.end());
        info.push_back(static_cast<std::uint8_t>(unit.controls.size()));
        info.insert(info.end(), unit.controls.begin(), unit.controls.end());
        // The needed size is reported even when the buffer is too small, so a caller can ask
        // without a buffer to learn it.
        if (bytesReturned)
            *bytesReturned = static_cast<ULONG>(info.size());
        if (!data || dataLength < info.size())
            return Win32(ERROR_MORE_DATA);
        std::memcpy(data, info.data(), info.size());
        return S_OK;
    }
    // Selectors fit in one byte.
    if (id > 255)
        return Win32(ERROR_NOT_FOUND);
    const auto selector = static_cast<std::uint8_t>(id);

    // In the UVC info byte, bit 0 means the control supports GET and bit 1 means SET; they become
    // the matching KS flags.
    if (op == KSPROPERTY_TYPE_BASICSUPPORT) {
        if (!data || dataLength < sizeof(ULONG))
            return E_INVALIDARG;
        std::uint8_t info = 0;
        const int r = XuQuery(unit.id, selector, UVC_GET_INFO, 1, &info);
        if (r < 0)
            return XuQueryResult(unit, selector, r);
        const ULONG flags =
            ((info & 1) ? KSPROPERTY_TYPE_GET : 0) | ((info & 2) ? KSPROPERTY_TYPE_SET : 0);
        std::memcpy(data, &flags, sizeof flags);
        if (bytesReturned)
            *bytesReturned = sizeof flags;
        return S_OK;
    }
    if (op != KSPROPERTY_TYPE_GET && op != KSPROPERTY_TYPE_SET)
        return E_INVALIDARG;

    // The control's length is asked from the device on each request; a zero length leaves nothing
    // to transfer, so it counts as not found.
    std::uint16_t length = 0;
    int r = ControlLength(unit.id, selector, &length);
    if (r < 0)
        return XuQueryResult(unit, selector, r);
    if (length == 0)
        return Win32(ERROR_NOT_FOUND);
    if (bytesReturned)
        *bytesReturned = length;
    // A short buffer still reports the needed length through bytesReturned.
    if (!data || dataLength < length)
        return Win32(op == KSPROPERTY_TYPE_GET ? ERROR_MORE_DATA : ERROR_INVALID_PARAMETER);
    std::vector<std::uint8_t> bytes(length);
    if (op == KSPROPERTY_TYPE_SET)
        std::memcpy(bytes.data(), data, length);
    r = XuQuery(unit.id, selector, op == KSPROPERTY_TYPE_GET ? UVC_GET_CUR : UVC_SET_CUR, length,
                bytes.data());
    // A failed transfer reports no bytes. Unlike the info and length queries, ENOENT here is not
    // read as not ready.
    if (r < 0) {
        if (bytesReturned)
            *bytesReturned = 0;
        return HresultFromErrno(r);
    }
    if (op == KSPROPERTY_TYPE_GET)
        std::memcpy(data, bytes.data(), length);
    return S_OK;
}

// caps always has 2 (manual); 1 (automatic) is added when the auto control exists and is enabled.
// A missing or disabled main control is reported as not found.
HRESULT V4l2Node::GetRange(int iface, LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                           LONG* caps) {
    if (!min || !max || !step || !def || !caps)
        return E_POINTER;
    const PropertyControl* p = FindProperty(iface, property);
    if (!p)
        return kNotFound;
    std::lock_guard lock(mutex_);
    v4l2_queryctrl q{};
    q.id = p->id;
    const int r = kernel_->Ioctl(fd_, VIDIOC_QUERYCTRL, &q);
    if (r == -EINVAL || (r == 0 && (q.flags & V4L2_CTRL_FLAG_DISABLED)))
        return kNotFound;
    if (r < 0)
        return HresultFromErrno(r);
    *min = q.minimum;
    *max = q.maximum;
    *step = q.step;
    *def = q.default_value;
    *caps = 2; // manual
    if (p->autoId) {
        v4l2_queryctrl a{};
        a.id = p->autoId;
        if (kernel_->Ioctl(fd_, VIDIOC_QUERYCTRL, &a) == 0 && !(a.flags & V4L2_CTRL_FLAG_DISABLED))
            *caps |= 1;
    }
    return S_OK;
}

// The value is read in every case. flags is 1 when the auto control currently holds autoOn, and 2
// otherwise, including when the auto control cannot be read.
HRESULT V4l2Node::Get(int iface, LONG property, LONG* value, LONG* flags) {
    if (!value || !flags)
        return E_POINTER;
    const PropertyControl* p = FindProperty(iface, property);
    if (!p)
        return kNotFound;
    std::lock_guard lock(mutex_);
    v4l2_control c{p->id, 0};
    const int r = kernel_->Ioctl(fd_, VIDIOC_G_CTRL, &c);
    if (r < 0)
        return r == -EINVAL ? kNotFound : HresultFromErrno(r);
    *value = c.value;
    *flags = 2;
    if (p->autoId) {
        v4l2_control a{p->autoId, 0};
        if (kernel_->Ioctl(fd_, VIDIOC_G_CTRL, &a) == 0 && a.value == p->autoOn)
            *flags = 1;
    }
    return S_OK;
}

// With flag 1 the property switches to automatic and value is ignored. Otherwise value must lie
// within the control's queried range, so a range of 0–255 rejects 300 before anything is written.
// Flag bits above the first two are rejected.
HRESULT V4l2Node::Set(int iface, LONG property, LONG value, LONG flags) {
    const PropertyControl* p = FindProperty(iface, property);
    if (!p)
        return kNotFound;
    if (flags & ~3)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    v4l2_queryctrl q{};
    q.id = p->id;
    int r = kernel_->Ioctl(fd_, VIDIOC_QUERYCTRL, &q);
    if (r == -EINVAL || (r == 0 && (q.flags & V4L2_CTRL_FLAG_DISABLED)))
        return kNotFound;
    if (r < 0)
        return HresultFromErrno(r);
    if (flags & 1) {
        if (!p->autoId)
            return E_INVALIDARG;
        v4l2_control a{p->autoId, p->autoOn};
        r = kernel_->Ioctl(fd_, VIDIOC_S_CTRL, &a);
        return r < 0 ? (r == -EINVAL ? E_INVALIDARG : HresultFromErrno(r)) : S_OK;
    }
    if (value < q.minimum || value > q.maximum)
        return E_INVALIDARG;
    if (p->autoId) {
        // A manual value needs the automatic mode off first (the driver
        // refuses the value otherwise).
        v4l2_control a{p->autoId, 0};
        // The switch is written only when it reads back as something other than autoOff.
        if (kernel_->Ioctl(fd_, VIDIOC_G_CTRL, &a) == 0 && a.value != p->autoOff) {
            a.value = p->autoOff;
            kernel_->Ioctl(fd_, VIDIOC_S_CTRL, &a);
        }
    }
    v4l2_control c{p->id, value};
    r = kernel_->Ioctl(fd_, VIDIOC_S_CTRL, &c);
    // EINVAL or ERANGE from the driver mean the value was refused.
    return r < 0 ? (r == -EINVAL || r == -ERANGE ? E_INVALIDARG : HresultFromErrno(r)) : S_OK;
}
