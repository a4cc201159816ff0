#pragma once

#include "platform/com.h"
#include "platform/media/MediaGraph.h"

#include <QString>

// The film-type firmware, in software, for devices that cannot be told the
// film type. The scanner's firmware takes the film type through the camera
// control's Roll (1: a negative, inverted; 0: the picture as it is) and
// applies its picture settings to the positive; most drivers do not pass Roll
// on. For such a device the stand-in sits between the device's capture filter
// and everything above the device model:
//
// - its camera control offers Roll (range 0..1, step 1, default 1, manual),
//   kept here and never sent to the device;
// - while it inverts, the picture settings (brightness, contrast, saturation,
//   gamma; the colour gains Pan, Tilt, Zoom) are kept here and applied after
//   the inversion with the firmware's meaning, and the device is held at its
//   own defaults, which capture the film's whole range; Get answers the
//   values set. Under Roll 0 the device gets them back and every later value
//   directly. Every other call goes to the device as it is;
// - it tells from the pictures (on every start and film-type change)
//   whether the device sends the raw film or its firmware's positive of a
//   negative: a positive is not inverted again, and under Roll 0 its
//   inversion is undone as far as the picture allows;
// - live frames are decoded and processed with the film's base (found beside
//   the frame, kept for the film type and film size) and an exposure that
//   follows the film slowly; its capture pin connects as RGB32 of the capture
//   format's size, so no decoder goes into the graph;
// - a still is decoded, processed with its own exposure and handed on as a
//   complete JPEG (quality 100, 4:4:4); raw film under Roll 0 is handed on
//   byte for byte;
// - the pins' stream configurations are the device's own (the same formats,
//   listed and set the same way), and triggers reach the device's still pin.
//
// A device whose camera control knows Roll gets nothing of this.

// `device` itself when its camera control answers Roll (or it has no camera
// control at all); otherwise the stand-in filter around it. Roll, the kept
// picture settings and the film's base are shared by every stand-in of the
// same device path alive at the time, as the firmware keeps them per device.
ComPtr<IBaseFilter> AttachFilmStandIn(const QString& devicePath, ComPtr<IBaseFilter> device);

// The device's own filter behind a stand-in; `filter` itself when nothing
// stands in for it. Lets a backend's own behaviour be examined.
ComPtr<IBaseFilter> FilmStandInDevice(IBaseFilter* filter);
