// Writes the seed corpus of the fuzz targets: a few meaningful inputs each,
// from the scanner's real descriptor set to a JPEG whose header claims
// 65535 × 65535. Run by hand after a change of the inputs' layout:
//   build/fuzz/quillet_fuzz_seeds tests/fuzz

#include "UvcTestDevices.h"
#include "imagestore/StillPictures.h"
#include "platform/HostilePictures.h"

#include "platform/imaging/Jpeg.h"

#include <turbojpeg.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstring>

namespace {

// Corpus root from the command line; every path Write builds starts with it.
QString g_root;

// Creates the target's folder, then writes the file whole; a failed open or a short write ends the
// tool with status 1, and a folder mkpath could not create shows up as that failed open.
void Write(const QString& target, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(g_root + "/" + target);
    QFile file(g_root + "/" + target + "/" + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

QByteArray FromVector(const std::vector<std::uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Encodes a progressive JPEG at quality 85 with no chroma subsampling; TJPF_BGRX reads each pixel
// as four bytes in the order B, G, R, unused, and the stride is passed so padded lines are read
// right.
QByteArray Progressive(const QImage& image) {
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, image.constBits(), image.width(), static_cast<int>(image.bytesPerLine()),
                image.height(), TJPF_BGRX, &out, &size, TJSAMP_444, 85, TJFLAG_PROGRESSIVE);
    // turbojpeg owns the output buffer, so it is copied into the QByteArray before tjFree releases
    // it.
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    tjFree(out);
    tjDestroy(h);
    return bytes;
}

// The JPEG without its DHT segments, as UVC cameras send MJPEG.
QByteArray WithoutHuffmanTables(const QByteArray& jpeg) {
    // Keeps the two-byte start-of-image marker and starts the walk at the first segment after it.
    QByteArray out = jpeg.left(2);
    qsizetype i = 2;
    // A segment is FF, a marker byte and a big-endian length counting itself but not the marker,
    // so a segment at offset 2 with length 0x0043 is copied as 69 bytes and the walk moves to
    // offset 71; the bound keeps those four header bytes inside the data.
    while (i + 4 <= jpeg.size()) {
        const auto marker = static_cast<std::uint8_t>(jpeg[i + 1]);
        // Start of scan: entropy-coded data follows without a length, so the walk stops and the
        // rest is appended unchanged.
        if (marker == 0xDA)
            break;
        const int length = (static_cast<std::uint8_t>(jpeg[i + 2]) << 8) |
                           static_cast<std::uint8_t>(jpeg[i + 3]);
        // 0xC4 is a Huffman table segment, the only kind dropped.
        if (marker != 0xC4)
            out.append(jpeg.mid(i, 2 + length));
        i += 2 + length;
    }
    return out + jpeg.mid(i);
}

void UvcSeeds() {
    const auto scanner = ScannerDescriptors();
    Write("uvc_descriptors", "scanner", FromVector(scanner));
    ScannerDescriptorOptions webcam;
    webcam.extensionUnit = false;
    webcam.vendor = 0x046D;
    webcam.stillFrames = false;
    Write("uvc_descriptors", "webcam-without-extension-unit", FromVector(ScannerDescriptors(webcam)));
    const auto starts = DescriptorStarts(scanner);
    // Cut inside the sixth descriptor; a length that runs past the end.
    Write("uvc_descriptors", "scanner-cut-short",
          FromVector(std::vector<std::uint8_t>(scanner.begin(), scanner.begin() + starts[5] + 3)));
    auto overlong = scanner;
    // The first byte of a USB descriptor is its length, so 0xFF claims 255 bytes from the fifth
    // descriptor on.
    overlong[starts[4]] = 0xFF;
    Write("uvc_descriptors", "scanner-length-past-end", FromVector(overlong));
}

// The answers of a scripted unit, in the order the capture code asks
// (see ExtensionUnitFuzzer.cpp): per call a result index (0 S_OK, 1 more
// data, 3 not ready; bit 7: a 32-bit count follows), the count, the bytes.
class Answers {
public:
    Answers& Byte(int v) {
        bytes_.append(static_cast<char>(v));
        return *this;
    }
    // A claimed count replaces the data's size so the reply can lie. Bit 7 on the result byte
    // leaves the chosen result as it is, since the unit takes the byte modulo 8, but makes it read
    // a 32-bit little-endian count: 100000 goes out as 0x80, then A0 86 01 00.
    Answers& Reply(int result, const QByteArray& data = {}, int claimed = -1) {
        const std::uint32_t count = claimed < 0 ? static_cast<std::uint32_t>(data.size())
                                                : static_cast<std::uint32_t>(claimed);
        if (count > 255) {
            Byte(result | 0x80);
            for (int k = 0; k < 4; ++k)
                Byte(static_cast<int>((count >> (8 * k)) & 0xFF));
        } else {
            Byte(result).Byte(static_cast<int>(count));
        }
        bytes_.append(data);
        return *this;
    }
    QByteArray Bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// 16 filler bytes, the control count, the pin count, one 0x01 byte per pin, then the bitmap's size
// and the bitmap; InfoBlock(2, 1, two bytes) comes to 22 bytes.
QByteArray InfoBlock(int controls, int pins, const QByteArray& bitmap) {
    QByteArray block(16, '\x42');
    block.append(static_cast<char>(controls));
    block.append(static_cast<char>(pins));
    block.append(QByteArray(pins, '\x01'));
    block.append(static_cast<char>(bitmap.size()));
    return block + bitmap;
}

Answers OpenedScanner(const QByteArray& info) {
    Answers a;
    a.Byte(2).Byte(0).Byte(1); // two nodes: camera terminal, extension unit
    a.Reply(0);                // set-support probe
    a.Reply(0, info);
    for (int support : {3, 1}) { // controls 10 (get, set) and 11 (get)
        QByteArray flags(4, '\0');
        flags[0] = static_cast<char>(support);
        a.Reply(0, flags);
        a.Reply(1, {}, 8);
    }
    return a;
}

void ExtensionUnitSeeds() {
    const QByteArray info = InfoBlock(2, 1, QByteArray("\x00\x06", 2));
    Answers scanner = OpenedScanner(info);
    scanner.Reply(0, QByteArray(8, '\0')).Reply(0, QByteArray("REALSIL\0", 8));
    Write("extension_unit", "scanner", scanner.Bytes());
    // Differs from the scanner seed only in the eight bytes of the last reply.
    Answers other = OpenedScanner(info);
    other.Reply(0, QByteArray(8, '\0')).Reply(0, QByteArray("WEBCAM\0\0", 8));
    Write("extension_unit", "other-chip", other.Bytes());
    // A pin count that puts the bitmap past the block; a count beyond the buffer.
    Write("extension_unit", "pins-past-block", OpenedScanner(InfoBlock(2, 60, "\x06")).Bytes());
    Answers claimed;
    // The info reply carries 22 bytes but claims 100000, which needs the 32-bit count form;
    // nothing follows, so every later read of the unit gets zeros.
    claimed.Byte(2).Byte(0).Byte(1).Reply(0).Reply(0, info, 100000);
    Write("extension_unit", "info-claims-too-much", claimed.Bytes());
    Answers busy;
    // Support flags of 3, then ten not-ready replies (index 3); once they run out, the input's
    // zeros answer S_OK with a count of 0.
    busy.Byte(2).Byte(0).Byte(1).Reply(0).Reply(0, info).Reply(0, QByteArray("\x03\0\0\0", 4));
    for (int i = 0; i < 10; ++i)
        busy.Reply(3);
    Write("extension_unit", "length-never-ready", busy.Bytes());
}

void PictureSeeds() {
    const QImage small = QuadrantPicture(64, 48);
    const QByteArray jpeg = EncodeJpeg(small, 90);
    Write("jpeg_still", "quadrants.jpg", jpeg);
    Write("jpeg_still", "quadrants-444-progressive.jpg", Progressive(small));
    // Keeps the first 60 percent of the bytes, so the scan data ends early.
    Write("jpeg_still", "quadrants-cut-short.jpg", jpeg.left(jpeg.size() * 6 / 10));
    // Everything before the first start-of-scan marker: headers with no picture data.
    Write("jpeg_still", "header-only.jpg", jpeg.left(jpeg.indexOf("\xFF\xDA")));
    Write("jpeg_still", "claims-65535x65535.jpg", WithJpegSize(jpeg, 65535, 65535));
    Write("jpeg_still", "claims-65500x65500.jpg", WithJpegSize(jpeg, 65500, 65500));
    Write("jpeg_still", "claims-12000x9000.jpg", WithJpegSize(jpeg, 12000, 9000));
    Write("jpeg_still", "wider-than-record-2592x1944.jpg", EncodeJpeg(QuadrantPicture(400, 100), 80));
    Write("jpeg_still", "quadrants.png", Png(small));
    Write("jpeg_still", "claims-65535x65535.png", WithPngSize(Png(small), 65535, 65535));

    Write("mjpeg_frame", "frame.jpg", jpeg);
    Write("mjpeg_frame", "frame-without-huffman-tables.jpg", WithoutHuffmanTables(jpeg));
    // Cut at half the original JPEG's size, which is more than half of the frame without its
    // tables.
    Write("mjpeg_frame", "frame-cut-short.jpg", WithoutHuffmanTables(jpeg).left(jpeg.size() / 2));
    Write("mjpeg_frame", "frame-zero-padded.jpg", jpeg + QByteArray(64, '\0'));
    // YUYV: 4 × 2 pixels, 8 bytes a line, the geometry in the first bytes.
    QByteArray yuyv("\x04\x00\x02\x00\x08\x00\x00\x00", 8);
    yuyv.append(QByteArray(8, '\x80'));
    Write("mjpeg_frame", "yuyv-4x2", yuyv);
}

void TextSeeds() {
    // 4294967296 is one past the largest 32-bit value.
    for (const auto& [name, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"decimal-german", "1031"},
             {"hex-japanese", "0x0411"},
             {"none-chosen", "65535"},
             {"largest", "0xFFFFFFFF"},
             {"too-large", "4294967296"},
             {"spaces-around", " 0x1a "},
             {"list", "12,34"},
             {"whole-file", "[Config]\nUILanguage=0x0407\n[Other]\nUILanguage=1\n"},
         })
        Write("config_value", name, QByteArray(text));

    // Each string_lookup seed is the id, language and extra in that order, little-endian, then the
    // locale text.
    struct Lookup {
        const char* name;
        std::uint32_t id;
        std::uint16_t language;
        std::uint16_t extra;
        const char* locale;
    };
    for (const Lookup& l : {Lookup{"english-scan", 131, 0x0409, 0, "en_US.UTF-8"},
                            Lookup{"french-falls-back-to-german", 160, 0x040C, 3, "de_DE.UTF-8"},
                            Lookup{"german-empty-entry", 151, 0x0407, 0, "C"},
                            Lookup{"chinese-longest", 161, 0x0804, 100, "zh_CN.UTF-8"},
                            Lookup{"block-too-large", 0xFFFF0, 0x0409, 0, ""},
                            Lookup{"last-block", 0xFFFEF, 0x0411, 0, "ja_JP"},
                            Lookup{"id-near-2-32", 0xFFFFFFFF, 0xFFFF, 511, "x"}}) {
        // english-scan becomes 83 00 00 00, 09 04, 00 00, then the eleven bytes of en_US.UTF-8;
        // QByteArray(const char*) stops at the terminator, so no zero byte follows the locale and
        // the empty one adds nothing.
        QByteArray bytes;
        for (int k = 0; k < 4; ++k)
            bytes.append(static_cast<char>((l.id >> (8 * k)) & 0xFF));
        bytes.append(static_cast<char>(l.language & 0xFF)).append(static_cast<char>(l.language >> 8));
        bytes.append(static_cast<char>(l.extra & 0xFF)).append(static_cast<char>(l.extra >> 8));
        Write("string_lookup", l.name, bytes + QByteArray(l.locale));
    }
}

} // namespace

int main(int argc, char** argv) {
    // Application attributes take effect only when set before the QGuiApplication is constructed.
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    // Set before construction so the offscreen platform loads and no display is needed; it
    // replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-ROOT (tests/fuzz)\n", argv[0]);
        return 2;
    }
    // Must be set before the seed functions, which all write through Write.
    g_root = QString::fromLocal8Bit(argv[1]);
    UvcSeeds();
    ExtensionUnitSeeds();
    PictureSeeds();
    TextSeeds();
    return 0;
}
