/*
 * Tests the on-screen renderings of a still. RenderImage letterboxes the picture into a target
 * with black bars, mirroring before turning. Unreadable bytes give a black bitmap, and the
 * record's size, not the decoded size, sets the placement. RenderRecordImages builds a record's
 * view and thumbnail with the same geometry and keeps its reduced picture across re-renderings.
 * MirrorThenTurn and ExpectGeometry build the expected pixels independently. StillGeometry encodes
 * one large JPEG per suite, shared by its tests. The last test covers the twelve-record limit of
 * ImageList and which record RemoveImage selects.
 */
#include "imagestore/ImageRecord.h"
#include "imagestore/RenderImage.h"
#include "platform/imaging/Jpeg.h"

#include "imagestore/StillPictures.h"
#include "platform/HostilePictures.h"

#include <gtest/gtest.h>

namespace {

// Integer division sets the sizes. 2592 × 1944 into 88 × 62 is relatively taller, so the height
// fills 62 and the width is 2592·62/1944 = 82.67 → 82, centred at (88 − 82)/2 = 3. For 1000 × 100
// the width fills 88, the height is 8800/1000 = 8, and it is centred at (62 − 8)/2 = 27.
TEST(Letterbox, PlacesThePictureWithBarsOnTwoSides) {
    struct Case {
        int rw, rh, tw, th;
        QRect expected;
    } cases[] = {
        {2592, 1944, 88, 62, QRect(3, 0, 82, 62)},  // landscape still, thumbnail
        {1944, 2592, 88, 62, QRect(21, 0, 46, 62)}, // the same turned once
        {176, 124, 88, 62, QRect(0, 0, 88, 62)},    // the target's own ratio
        {1000, 100, 88, 62, QRect(0, 27, 88, 8)},   // wider than the target
        {0, 100, 88, 62, QRect()},                  // no picture size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rw << "x" << c.rh << " into " << c.tw << "x" << c.th);
        EXPECT_EQ(LetterboxRect(c.rw, c.rh, c.tw, c.th), c.expected);
    }
}

// Mirror left to right, then turn clockwise, done pixel by pixel.
QImage MirrorThenTurn(const QImage& in, bool mirror, int turns) {
    QImage image = in.copy();
    if (mirror) {
        // RGB32 matches the format RenderImage must produce, which the loop below asserts.
        QImage m(image.size(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                m.setPixel(image.width() - 1 - x, y, image.pixel(x, y));
        image = m;
    }
    for (int t = 0; t < turns; ++t) {
        // A clockwise turn swaps width and height and sends (x, y) to (h − 1 − y, x). In a 4 × 3
        // picture, the top-left pixel lands at (2, 0), the top right of the 3 × 4 result.
        QImage r(image.height(), image.width(), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                r.setPixel(image.height() - 1 - y, x, image.pixel(x, y));
        image = r;
    }
    return image;
}

TEST(RenderImage, EachOrientationMirrorsFirstThenTurns) {
    // Distinct colours everywhere; PNG keeps them exact, and a target of the
    // oriented size maps pixel to pixel.
    QImage picture(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, qRgb(40 + 50 * x, 40 + 80 * y, 200 - 30 * x - 20 * y));
    const QByteArray png = Png(picture);
    for (int mirrored = 0; mirrored < 2; ++mirrored)
        for (int rotation = 0; rotation < 4; ++rotation) {
            SCOPED_TRACE(testing::Message() << "mirrored " << mirrored << " rotation " << rotation);
            // Making the target the oriented size (3 × 4 for odd turns) keeps the scale at 1:1, so
            // exact equality can be required.
            const QImage expected = MirrorThenTurn(picture, mirrored, rotation);
            QImage out;
            ASSERT_EQ(RenderImage(Bytes(png), png.size(), 4, 3, expected.width(), expected.height(),
                                  mirrored, rotation, &out),
                      S_OK);
            EXPECT_EQ(out.format(), QImage::Format_RGB32);
            EXPECT_EQ(out, expected);
        }
    // Mirrored with one turn is the type that turns three times and then
    // flips.
    EXPECT_EQ(OrientationType(1, 1), Rotate270FlipX);
    EXPECT_EQ(OrientationType(1, 3), Rotate90FlipX);
    // After one turn, a mirror turns the shown picture upside down.
    QImage turned, mirroredTurned;
    RenderImage(Bytes(png), png.size(), 4, 3, 3, 4, 0, 1, &turned);
    RenderImage(Bytes(png), png.size(), 4, 3, 3, 4, 1, 1, &mirroredTurned);
    // mirrored(false, true) flips vertically only.
    EXPECT_EQ(mirroredTurned, turned.mirrored(false, true));
}

struct GeometryCase {
    const char* what;
    int mirrored, rotation;
    QSize target;
    QRect picture; // where the picture lands; black elsewhere
};

// A 2592 × 1944 still of one colour: the picture area is that colour, the
// bars are black.
void ExpectGeometry(const QImage& out, const GeometryCase& c) {
    ASSERT_EQ(out.size(), c.target);
    // Counting wrong pixels gives one failure message instead of one per pixel of a 314 × 213
    // output.
    int wrong = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            const bool inside = c.picture.contains(x, y);
            // Inside the picture, a small per-channel tolerance absorbs JPEG error. The bars must
            // be exactly opaque black.
            if (inside ? ChannelDifference(p, qRgb(200, 120, 40)) > 6 : p != 0xFF000000u)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// Encoding a 2592 × 1944 still is costly, so it is done once per suite rather than per test.
class StillGeometry : public testing::Test {
protected:
    static void SetUpTestSuite() {
        QImage still(2592, 1944, QImage::Format_RGB32);
        still.fill(qRgb(200, 120, 40));
        // Owned by the suite: allocated before its first test and deleted by TearDownTestSuite.
        jpeg_ = new QByteArray(EncodeJpeg(still, 90));
    }
    static void TearDownTestSuite() { delete jpeg_; }
    static QByteArray* jpeg_;
};
QByteArray* StillGeometry::jpeg_ = nullptr;

const QSize kView(314, 213);
// Only whether the turn count is odd moves the picture area, because the still is one colour. A
// mirror with three turns lands like one turn, and a mirror with two turns lands like none.
const GeometryCase kGeometry[] = {
    {"thumbnail", 0, 0, {88, 62}, {3, 0, 82, 62}},
    {"thumbnail turned", 0, 1, {88, 62}, {21, 0, 46, 62}},
    {"thumbnail mirrored, turned three times", 1, 3, {88, 62}, {21, 0, 46, 62}},
    {"thumbnail upside down", 1, 2, {88, 62}, {3, 0, 82, 62}},
    // 2592/314 − 1944/213 < 0: offX = (314 − 552096 div 1944) div 2 = 15
    {"view", 0, 0, kView, {15, 0, 284, 213}},
    // offX = (314 − 414072 div 2592) div 2 = (314 − 159) div 2 = 77
    {"view turned", 0, 1, kView, {77, 0, 160, 213}},
};

TEST_F(StillGeometry, RenderImageLetterboxesWithBlackBars) {
    for (const GeometryCase& c : kGeometry) {
        SCOPED_TRACE(c.what);
        QImage out;
        // The record size passed in is the JPEG's true size, so placement follows LetterboxRect
        // directly.
        ASSERT_EQ(RenderImage(Bytes(*jpeg_), jpeg_->size(), 2592, 1944, c.target.width(),
                              c.target.height(), c.mirrored, c.rotation, &out),
                  S_OK);
        ExpectGeometry(out, c);
    }
}

TEST_F(StillGeometry, RecordRenderingsHaveTheSameGeometryAndDecodeOnce) {
    ImageRecord record = MakeImageRecord(Bytes(*jpeg_), jpeg_->size(), 0, 0, 2592, 1944);
    for (const GeometryCase& c : kGeometry) {
        // The record renders its view at kView, so only the view cases apply. The thumbnail's
        // expectation is derived below.
        if (c.target != kView)
            continue;
        SCOPED_TRACE(c.what);
        record.mirrored = c.mirrored;
        record.rotation = c.rotation;
        ASSERT_EQ(RenderRecordImages(record, kView), S_OK);
        ExpectGeometry(record.viewImage, c);
        // Odd turns swap the still's sides. For rotation 1, LetterboxRect(1944, 2592, 88, 62)
        // gives (21, 0, 46, 62).
        const GeometryCase thumb{
            c.what, c.mirrored, c.rotation, kThumbnailSize,
            LetterboxRect(c.rotation % 2 ? 1944 : 2592, c.rotation % 2 ? 2592 : 1944, 88, 62)};
        ExpectGeometry(record.thumbnail, thumb);
        // The reduced picture is small and the same after a re-rendering.
        EXPECT_LE(record.reduced.sizeInBytes(), 512 * 1024);
        // If the cache key is unchanged after the second call, record.reduced was neither replaced
        // nor modified.
        const qint64 key = record.reduced.cacheKey();
        ASSERT_EQ(RenderRecordImages(record, kView), S_OK);
        EXPECT_EQ(record.reduced.cacheKey(), key);
    }
}

TEST(RenderImage, SameInputGivesIdenticalPixels) {
    const QByteArray jpeg = EncodeJpeg(QuadrantPicture(640, 480), 90);
    for (int rotation = 0; rotation < 4; ++rotation) {
        QImage a, b;
        RenderImage(Bytes(jpeg), jpeg.size(), 640, 480, 88, 62, 1, rotation, &a);
        RenderImage(Bytes(jpeg), jpeg.size(), 640, 480, 88, 62, 1, rotation, &b);
        EXPECT_EQ(a, b);
    }
    // Orientation changes and back give the first rendering again.
    ImageRecord record = MakeImageRecord(Bytes(jpeg), jpeg.size(), 0, 0, 640, 480);
    RenderRecordImages(record, kView);
    const QImage thumbnail = record.thumbnail, view = record.viewImage;
    // Four single turns bring rotation back to its starting value modulo 4, so the renderings must
    // match the first exactly.
    for (int turn = 0; turn < 4; ++turn) {
        record.rotation = (record.rotation + 1) % 4;
        RenderRecordImages(record, kView);
    }
    EXPECT_EQ(record.thumbnail, thumbnail);
    EXPECT_EQ(record.viewImage, view);
    // The picture's colours are where they belong: red top left, white
    // bottom right (a view wider than the picture keeps bars left and right).
    const QRect place = LetterboxRect(640, 480, kView.width(), kView.height());
    EXPECT_LE(ChannelDifference(view.pixel(place.left() + 10, 10), qRgb(220, 30, 30)), 8);
    EXPECT_LE(
        ChannelDifference(view.pixel(place.right() - 10, place.bottom() - 10), qRgb(240, 240, 240)),
        8);
}

TEST(RenderImage, UndecodableBytesGiveABlackBitmap) {
    const QByteArray garbage("this is not a picture at all");
    const QByteArray cutHeader = EncodeJpeg(QuadrantPicture(64, 48), 90).left(20);
    // Above the pixel limit counts as undecodable too.
    const QByteArray huge = WithJpegSize(EncodeJpeg(QuadrantPicture(64, 48), 90), 65500, 65500);
    // The empty array is included: no bytes at all must also render black at the full target size.
    for (const QByteArray& bytes : {garbage, cutHeader, QByteArray(), huge}) {
        QImage out;
        ASSERT_EQ(RenderImage(Bytes(bytes), bytes.size(), 2592, 1944, 88, 62, 0, 0, &out), S_OK);
        ASSERT_EQ(out.size(), QSize(88, 62));
        QImage black(88, 62, QImage::Format_RGB32);
        black.fill(Qt::black);
        EXPECT_EQ(out, black);
        ImageRecord record = MakeImageRecord(Bytes(bytes), bytes.size(), 0, 0, 2592, 1944);
        EXPECT_EQ(RenderRecordImages(record, kView), S_OK);
        EXPECT_EQ(record.thumbnail, black);
    }
    QImage out;
    // A zero target width is rejected as an argument error before any decoding, and out is left
    // null.
    EXPECT_EQ(RenderImage(Bytes(garbage), garbage.size(), 10, 10, 0, 62, 0, 0, &out), E_INVALIDARG);
    EXPECT_TRUE(out.isNull());
}

// The record's size, not the decoded picture's, places the picture: bytes
// that decode to 400 × 100 for a 2592 × 1944 record are stretched into the
// record's letterbox place (the worked example's rectangles).
TEST(RenderImage, RecordSizeGovernsWhenTheDecodedSizeDiffers) {
    const QByteArray jpeg = EncodeJpeg(QuadrantPicture(400, 100), 95);
    const QRgb red = qRgb(220, 30, 30), green = qRgb(30, 200, 30), blue = qRgb(30, 30, 220),
               white = qRgb(240, 240, 240);
    struct Case {
        int rotation;
        QRect place;
        QRgb topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {
        {0, {3, 0, 82, 62}, red, green, blue, white},
        {1, {21, 0, 46, 62}, blue, red, white, green}, // turned clockwise
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        QImage out;
        ASSERT_EQ(RenderImage(Bytes(jpeg), jpeg.size(), 2592, 1944, 88, 62, 0, c.rotation, &out),
                  S_OK);
        ASSERT_EQ(out.size(), QSize(88, 62));
        // The columns just outside the place are black down every row. For rotation 0 these are
        // columns 2 and 85.
        for (int y = 0; y < 62; ++y) {
            EXPECT_EQ(out.pixel(c.place.left() - 1, y), qRgb(0, 0, 0)) << y;
            EXPECT_EQ(out.pixel(c.place.right() + 1, y), qRgb(0, 0, 0)) << y;
        }
        const QRect& p = c.place;
        // Quarter points sit in the middle of each quadrant, away from the colour edges that JPEG
        // blurs. For rotation 0 they are x = 23 and 64, y = 15 and 46.
        const int left = p.left() + p.width() / 4, right = p.left() + 3 * p.width() / 4;
        const int top = p.top() + p.height() / 4, bottom = p.top() + 3 * p.height() / 4;
        EXPECT_LE(ChannelDifference(out.pixel(left, top), c.topLeft), 8);
        EXPECT_LE(ChannelDifference(out.pixel(right, top), c.topRight), 8);
        EXPECT_LE(ChannelDifference(out.pixel(left, bottom), c.bottomLeft), 8);
        EXPECT_LE(ChannelDifference(out.pixel(right, bottom), c.bottomRight), 8);
        // The record's renderings agree.
        ImageRecord record = MakeImageRecord(Bytes(jpeg), jpeg.size(), 0, 0, 2592, 1944);
        record.rotation = c.rotation;
        ASSERT_EQ(RenderRecordImages(record, kView), S_OK);
        EXPECT_LE(ChannelDifference(record.thumbnail.pixel(left, top), c.topLeft), 8);
        EXPECT_EQ(record.thumbnail.pixel(p.left() - 1, 30), qRgb(0, 0, 0));
    }
}

TEST(ImageList, HoldsTwelveAndSelectsTheRecordThatTookTheDeletedPlace) {
    ImageList list;
    // Each record's single byte is its index, so later checks can tell which record sits where.
    for (int i = 0; i < 13; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        // Only the thirteenth append is refused, so the list stops at twelve.
        EXPECT_EQ(AppendImage(list, MakeImageRecord(&byte, 1, 0, 0, 1, 1)), i < 12);
    }
    EXPECT_EQ(list.size(), 12u);
    ImageList five(list.begin(), list.begin() + 5);
    struct Case {
        int count, removed, selected;
    } cases[] = {{1, 0, -1}, {5, 2, 2}, {5, 4, 3}, {5, 5, -1}, {5, -1, -1}};
    for (const Case& c : cases) {
        // Each case works on its own copy, so earlier removals cannot affect later ones.
        ImageList l(five.begin(), five.begin() + c.count);
        EXPECT_EQ(RemoveImage(l, c.removed), c.selected);
    }
    ImageList l = five;
    RemoveImage(l, 2);
    ASSERT_EQ(l.size(), 4u);
    // The records after the removed one move down by one, so index 2 now holds the record made
    // with byte 3.
    EXPECT_EQ(l[2].bytes, QByteArray(1, 3)); // the former fourth image
}

} // namespace
