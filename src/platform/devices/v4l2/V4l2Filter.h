#pragma once

#include "platform/devices/v4l2/V4l2Node.h"
#include "platform/media/MediaGraph.h"

// The capture filter of a V4L2 node: a capture pin and (when the device has
// MJPEG formats) a still pin, both with stream configuration; the extension
// units as KS properties on topology nodes; proc-amp, camera-control and
// the video control trigger. The node stays open as long as the filter.
ComPtr<IBaseFilter> CreateV4l2Filter(std::shared_ptr<V4l2Node> node);
