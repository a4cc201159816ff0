#pragma once

#include "platform/devices/DeviceModel.h"
#include "platform/media/FilterBase.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class VirtualScannerDevice;
class VirtualStreamPin;

// The capture filter a virtual scanner's moniker binds to: a capture pin
// streaming live frames and a still pin answering triggers, each on its own
// streaming thread, plus the device's property faces (extension unit,
// topology, proc amp, camera control, video control).
class VirtualScannerFilter : public BaseFilter,
                             public IKsControl,
                             public IKsTopologyInfo,
                             public IAMVideoProcAmp,
                             public IAMVideoControl {
public:
    QUILLET_FORWARD_IUNKNOWN(BaseFilter)

    explicit VirtualScannerFilter(std::shared_ptr<VirtualScannerDevice> device);
    ~VirtualScannerFilter() override;

    // Called by the device (under its lock) when a test asks for a frame or
    // it is unplugged.
    void Wake(bool frame);
    bool Streaming() const;

    // Pins.
    HRESULT CheckMediaType(BasePin* pin, const AM_MEDIA_TYPE& type) override;
    HRESULT ProposeMediaType(BasePin* pin, int index, MediaType* type) override;

    // IKsControl
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned) override;

    // IKsTopologyInfo
    HRESULT get_NumNodes(DWORD* count) override;
    HRESULT get_NodeType(DWORD index, GUID* type) override;

    // IAMVideoProcAmp. IAMCameraControl has the same signatures, so it is
    // answered by a small forwarding object instead.
    HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def,
                     LONG* caps) override;
    HRESULT Set(LONG property, LONG value, LONG flags) override;
    HRESULT Get(LONG property, LONG* value, LONG* flags) override;

    // IAMVideoControl
    HRESULT SetMode(IPin* pin, LONG mode) override;

protected:
    HRESULT QueryOtherInterface(REFIID iid, void** object) override;
    HRESULT OnRun() override;
    void OnStop() override;
    HRESULT OnGetState(DWORD milliseconds) override;

private:
    // Which of this filter's output pins a video-control call is about.
    enum class PinRole { Still, Capture, Foreign };
    PinRole RoleOf(IPin* pin) const;

    // Streaming threads (VirtualStreaming.cpp).
    bool WaitForStart(std::stop_token& stop);
    void CaptureLoop(std::stop_token stop);
    void StillLoop(std::stop_token stop);
    bool Push(VirtualStreamPin* pin, int quality, REFERENCE_TIME& time);

    std::shared_ptr<VirtualScannerDevice> device_;
    VirtualStreamPin* capture_ = nullptr;
    VirtualStreamPin* still_ = nullptr;
    StreamingThread captureThread_;
    StreamingThread stillThread_;

    // Set by OnRun before the threads start.
    std::chrono::steady_clock::time_point startAt_{};
    bool failAfterStart_ = false;

    // Work handed to the streaming threads.
    std::mutex streamMutex_;
    std::condition_variable_any streamWake_;
    int frameRequests_ = 0;
    int triggers_ = 0;

    // Owned by the capture thread.
    int liveFrame_ = 0;
    REFERENCE_TIME frameTime_ = 0;
    // Owned by the still thread.
    REFERENCE_TIME stillTime_ = 0;
};
