#pragma once

#include "platform/com.h"
#include "platform/hresult.h"

#include <QDateTime>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>

// Writing one still as a file at the fixed size of its film size and
// resolution, and the names of the files of one Save.

enum SaveFormat { kSaveJpg = 0, kSaveTiff = 1 };

// Output size before orientation, [filmSize][resolution]: 135 / 126 by
// Standard / High.
inline constexpr QSize OutputSizeTable[2][2] = {
    {QSize(2592, 1744), QSize(5184, 3480)},
    {QSize(2234, 2234), QSize(4245, 4245)},
};

// The table's row for a record; an empty size for values outside it.
QSize OutputSizeFor(int filmSize, int resolution);

// The frame a film size exposes, in millimetres, the long side across: 135
// film 36 × 24, 126 film 28 × 28. Empty for other values.
QSizeF FilmFrameMillimetres(int filmSize);

// The dots per inch across and down of an output that shows the whole frame
// of `filmSize`, turned when `rotation` is odd; (0, 0) for an unknown film
// size or an empty output.
QSizeF FrameDpi(int filmSize, int rotation, QSize output);

// What a saved file records about its still besides the pixels.
struct StillDetails {
    QDateTime saved;   // the Save's time stamp: the date digitised
    int filmSize = -1; // 0 = 135, 1 = 126; other values: no resolution
    int filmType = -1; // 0 = Slide, 1 = Negative, 2 = Black & White
};

// The short description a saved file carries: the film size with its frame
// and the film type, as far as they are known ("135 film (36 x 24 mm),
// Negative").
QString StillDescription(int filmSize, int filmType);

// Rows cut at the top and at the bottom when the oriented C × E picture is
// drawn onto a W × H output at its full width; negative when the picture is
// relatively taller than the output (black bands then), 0 for a square one.
int CropOffset(int c, int e, int w, int h);

// The platform encoder with exactly this MIME type: its position in the
// encoder list with its class id stored in `clsid`, or −1.
int FindEncoderClsid(const QString& mimeType, CLSID* clsid);

// Decodes the still, orients it, crops it to the output's shape and writes
// it outputWidth × outputHeight (swapped for an odd rotation) as JPEG
// (quality 100, full-resolution colour) or TIFF (8-bit RGB, lossless),
// replacing a file of that name. E_INVALIDARG for another format or a size
// that is not positive, writing nothing. A failed write leaves no file
// behind (a file that was there is kept) and returns the system's reason
// (SystemErrorMessage() gives its text). The file names the program and its
// version, declares its colours sRGB (EXIF and an ICC profile), and carries
// as much of `details` as is known: the date digitised, the frame's
// resolution, the film size and type.
HRESULT SaveImageFile(const std::uint8_t* bytes, int byteCount, int width, int height,
                      const QString& fileName, int outputWidth, int outputHeight, int mirrored,
                      int rotation, int format, const StillDetails& details = {});

// folder + "/" + yyyyMMddhhmmss + "_" + position (at least two digits) +
// ".jpg" or ".tif". The folder text is used as entered, so one ending in a
// separator gives a doubled one.
QString SaveFileName(const QString& folder, const QDateTime& time, int position, int format);
