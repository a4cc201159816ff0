#pragma once

#include "platform/com.h"
#include "platform/media/MediaGraph.h"

#include <QString>

// The film-type firmware, in software, for devices that cannot be told the
// film type. The scanner's firmware takes the film type through the camera
// control's Roll (1: a negative, inverted; 0: the picture as it is); most
// drivers do not pass Roll on. For such a device the stand-in sits between
// the device's capture filter and everything above the device model:
//
// - its camera control offers Roll (range 0..1, step 1, default 1, manual),
//   kept here and never sent to the device; every other call goes to the
//   device as it is;
// - live frames are decoded and, under Roll 1, processed as a negative with
//   levels that follow the film slowly; its capture pin connects as RGB32 of
//   the capture format's size, so no decoder goes into the graph;
// - a still under Roll 1 is decoded, processed with its own levels and handed
//   on as a complete JPEG (quality 100, 4:4:4); under Roll 0 it is handed on
//   byte for byte;
// - the pins' stream configurations are the device's own (the same formats,
//   listed and set the same way), and triggers reach the device's still pin.
//
// A device whose camera control knows Roll gets nothing of this.

// `device` itself when its camera control answers Roll (or it has no camera
// control at all); otherwise the stand-in filter around it. Roll values are
// shared by every stand-in of the same device path alive at the time, as the
// firmware keeps one value per device.
ComPtr<IBaseFilter> AttachFilmStandIn(const QString& devicePath, ComPtr<IBaseFilter> device);

// The device's own filter behind a stand-in; `filter` itself when nothing
// stands in for it. Lets a backend's own behaviour be examined.
ComPtr<IBaseFilter> FilmStandInDevice(IBaseFilter* filter);
