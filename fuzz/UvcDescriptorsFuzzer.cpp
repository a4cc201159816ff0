// The USB descriptors a UVC device hands out (sysfs "descriptors"): parsed,
// then used as the V4L2 backend uses them when it opens the node (formats,
// topology, the extension units' info blocks).

#include "FuzzSupport.h"

#include "platform/devices/v4l2/KernelInterface.h"
#include "platform/devices/v4l2/UvcDescriptors.h"
#include "platform/devices/v4l2/V4l2Node.h"

#include <cerrno>
#include <memory>

namespace {

// A device node whose descriptors are the input and that answers nothing
// else: every ioctl fails as on a device that went away.
class DescriptorKernel : public KernelInterface {
public:
    explicit DescriptorKernel(std::vector<std::uint8_t> descriptors)
        : descriptors_(std::move(descriptors)) {}

    int Open(const std::string&, int) override { return 3; }
    int Close(int) override { return 0; }
    int Ioctl(int, unsigned long, void*) override { return -EIO; }
    void* Mmap(std::size_t, int, off_t, int* error) override {
        *error = -ENODEV;
        return nullptr;
    }
    int Munmap(void*, std::size_t) override { return 0; }
    int Poll(pollfd*, std::size_t, int) override { return -ENODEV; }
    ssize_t Read(int, void*, std::size_t) override { return -ENODEV; }
    bool ReadFile(const std::string&, std::vector<std::uint8_t>* contents) override {
        *contents = descriptors_;
        return true;
    }
    std::string GroupOf(const std::string&) override { return {}; }
    std::vector<UdevNode> Enumerate(const std::string&) override { return {}; }
    int StartMonitor() override { return -ENODEV; }
    bool ReceiveEvent(UdevEvent*) override { return false; }

private:
    std::vector<std::uint8_t> descriptors_;
};

void CheckParsed(const UvcDescriptors& parsed) {
    for (const UvcControlInterface& vc : parsed.controls) {
        for (const UvcUnit& unit : vc.units)
            FUZZ_CHECK(unit.id != 0);
        for (const UvcStreamingInterface* vs : parsed.StreamsOf(vc))
            for (const UvcFormat& format : vs->formats)
                FUZZ_CHECK(format.frames.size() <= 255);
    }
}

// The info block of every extension unit the node shows, asked with a
// buffer too small and with one large enough, as the capture code asks.
void ReadInfoBlocks(V4l2Node& node, const UvcDescriptors& parsed) {
    for (DWORD index = 0; index < node.NodeCount(); ++index) {
        GUID type{};
        FUZZ_CHECK(node.NodeType(index, &type) == S_OK);
        if (!(type == KSNODETYPE_DEV_SPECIFIC))
            continue;
        for (const UvcControlInterface& vc : parsed.controls) {
            for (const UvcUnit& unit : vc.units) {
                if (unit.kind != UvcUnitKind::Extension)
                    continue;
                KSP_NODE block{};
                block.Property.Set = unit.guid;
                block.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
                block.NodeId = index;
                for (const ULONG length : {ULONG{16}, ULONG{64}, ULONG{1024}}) {
                    std::vector<std::uint8_t> info(length);
                    ULONG returned = 0;
                    const HRESULT hr = node.KsProperty(&block.Property, sizeof block, info.data(),
                                                       length, &returned);
                    FUZZ_CHECK(FAILED(hr) || returned <= length);
                }
                block.Property.Id = 1;
                block.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
                ULONG support = 0;
                node.KsProperty(&block.Property, sizeof block, &support, sizeof support, nullptr);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UvcDescriptors parsed;
    std::string error;
    const bool ok = ParseUvcDescriptors(data, size, &parsed, &error);
    FUZZ_CHECK(ok || !error.empty());
    if (!ok)
        return 0;
    CheckParsed(parsed);

    auto kernel = std::make_shared<DescriptorKernel>(std::vector<std::uint8_t>(data, data + size));
    UdevNode info;
    info.devnode = "/dev/video0";
    info.subsystem = "video4linux";
    info.usbSyspath = "/sys/devices/fuzz/1-2";
    info.usbInterface = size > 0 ? data[size - 1] % 4 : 0;
    HRESULT hr = E_FAIL;
    const std::shared_ptr<V4l2Node> node = V4l2Node::Open(kernel, info, &hr);
    FUZZ_CHECK(node && hr == S_OK);
    for (const V4l2Format& format : node->StillFormats())
        FUZZ_CHECK(format.fourcc != 0);
    ReadInfoBlocks(*node, parsed);
    return 0;
}
