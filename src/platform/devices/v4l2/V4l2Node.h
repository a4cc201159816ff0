#pragma once

#include "platform/devices/DeviceModel.h"
#include "platform/devices/v4l2/KernelInterface.h"
#include "platform/devices/v4l2/UvcDescriptors.h"
#include "platform/media/MediaTypes.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One stream format as the driver knows it.
struct V4l2Format {
    std::uint32_t fourcc = 0; // V4L2_PIX_FMT_MJPEG or V4L2_PIX_FMT_YUYV
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t interval = 0; // 100 ns units, 0: unknown
    friend bool operator==(const V4l2Format& a, const V4l2Format& b) {
        return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height;
    }
    // MJPEG frames leave as MJPEG; YUYV frames are converted and leave as RGB32.
    MediaType ToMediaType() const;
};

// HRESULTs for errno values of the driver.
HRESULT HresultFromErrno(int negativeErrno);
constexpr HRESULT kSharingViolation = static_cast<HRESULT>(0x80070020u);

// An open video node of a UVC device: its file handle (kept open while the
// node lives, so the driver keeps the button's input device), the parsed
// descriptors, the extension units reached through UVCIOC_CTRL_QUERY, and
// the V4L2 controls behind the proc-amp and camera-control indexes.
class V4l2Node {
public:
    // Opens the node; the failure as an HRESULT otherwise.
    static std::shared_ptr<V4l2Node> Open(std::shared_ptr<KernelInterface> kernel,
                                          const UdevNode& node, HRESULT* result);
    ~V4l2Node();
    V4l2Node(const V4l2Node&) = delete;
    V4l2Node& operator=(const V4l2Node&) = delete;

    KernelInterface& Kernel() const { return *kernel_; }
    const std::shared_ptr<KernelInterface>& KernelPtr() const { return kernel_; }
    int Fd() const { return fd_; }
    const UdevNode& Info() const { return info_; }

    // The pins' formats: capture from the MJPEG and YUYV frames, still from
    // the still-image sizes that the stream can deliver, else the MJPEG
    // frames largest first.
    const std::vector<V4l2Format>& CaptureFormats() const { return captureFormats_; }
    const std::vector<V4l2Format>& StillFormats() const { return stillFormats_; }

    // Topology and extension units.
    DWORD NodeCount() const { return static_cast<DWORD>(nodes_.size()); }
    HRESULT NodeType(DWORD index, GUID* type) const;
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned);

    // Picture properties: interface 0 proc amp, 1 camera control.
    HRESULT GetRange(int iface, LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps);
    HRESULT Get(int iface, LONG property, LONG* value, LONG* flags);
    HRESULT Set(int iface, LONG property, LONG value, LONG flags);

private:
    V4l2Node(std::shared_ptr<KernelInterface> kernel, UdevNode info, int fd);
    void ReadDescriptors();
    void ReadFormatsFromDriver();
    void LogControls();
    int XuQuery(std::uint8_t unit, std::uint8_t selector, std::uint8_t query, std::uint16_t size,
                std::uint8_t* data);
    int ControlLength(std::uint8_t unit, std::uint8_t selector, std::uint16_t* length);
    static HRESULT XuQueryResult(const UvcUnit& unit, std::uint8_t selector, int negativeErrno);

    struct TopologyNode {
        GUID type;
        const UvcUnit* unit;
    };

    std::shared_ptr<KernelInterface> kernel_;
    UdevNode info_;
    int fd_;
    UvcDescriptors descriptors_;
    const UvcControlInterface* control_ = nullptr;
    std::vector<TopologyNode> nodes_;
    std::vector<V4l2Format> captureFormats_;
    std::vector<V4l2Format> stillFormats_;
    std::mutex mutex_; // property traffic comes from the UI thread and the tests
};
