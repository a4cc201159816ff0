// Showing a still: its thumbnail and view rendered together from one reduced
// decode, and again after Mirror or Rotate from the reduced picture the
// record keeps; against one plain full-size decode of the same still.

#include "imagestore/ImageRecord.h"
#include "imagestore/RenderImage.h"
#include "platform/imaging/Jpeg.h"
#include "resources/ResourceIds.h"

#include "ControlSize.h"
#include "StillPicture.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// The still's size in pixels; NewRecord hands the same two numbers to MakeImageRecord as the
// record's dimensions, so they have to match what Still() encodes.
constexpr int kStillWidth = 2592;
constexpr int kStillHeight = 1944;

// Encoded once on the first call and shared by every benchmark; main calls it before registering,
// so drawing and encoding the picture never fall inside a timed loop.
const QByteArray& Still() {
    static const QByteArray jpeg =
        EncodeJpeg(FilmLikePicture(kStillWidth, kStillHeight), 90, JpegChroma::Subsampled420);
    return jpeg;
}

// Each call builds a new record from the same JPEG bytes, so every caller starts from a record
// that has not been rendered.
ImageRecord NewRecord() {
    const QByteArray& still = Still();
    return MakeImageRecord(reinterpret_cast<const std::uint8_t*>(still.constData()),
                           static_cast<int>(still.size()), 0, 0, kStillWidth, kStillHeight);
}

// The baseline: one full-size decode per iteration, with no reduction and no rendering.
void BM_FullDecode(benchmark::State& state) {
    const QByteArray& still = Still();
    for (auto _ : state) {
        QImage picture = DecodeJpeg(reinterpret_cast<const std::uint8_t*>(still.constData()),
                                    static_cast<std::size_t>(still.size()));
        benchmark::DoNotOptimize(picture.constBits());
    }
}

// Each iteration renders a copy of the unrendered record, so every pass pays for the reduced
// decode as well as the thumbnail and view.
void BM_FirstShowing(benchmark::State& state) {
    const QSize view = ControlPixelSize(IDC_VIEW_PICTURE);
    const ImageRecord fresh = NewRecord();
    for (auto _ : state) {
        ImageRecord record = fresh; // no reduced picture yet
        RenderRecordImages(record, view);
        benchmark::DoNotOptimize(record.viewImage.constBits());
    }
    // One untimed render after the loop, only to read the sizes of the view and of the reduced
    // picture for the label.
    ImageRecord record = fresh;
    RenderRecordImages(record, view);
    state.SetLabel(QStringLiteral("view %1x%2, reduced %3x%4")
                       .arg(view.width())
                       .arg(view.height())
                       .arg(record.reduced.width())
                       .arg(record.reduced.height())
                       .toStdString());
}

// The single render before the loop leaves the record holding its reduced picture, so the timed
// passes measure only re-showing after a turn.
void BM_ReShowing(benchmark::State& state) {
    const QSize view = ControlPixelSize(IDC_VIEW_PICTURE);
    ImageRecord record = NewRecord();
    RenderRecordImages(record, view);
    for (auto _ : state) {
        // The modulo keeps the rotation in 0 to 3; for example, 3 turns to 0.
        record.rotation = (record.rotation + 1) % 4; // Rotate
        RenderRecordImages(record, view);
        benchmark::DoNotOptimize(record.viewImage.constBits());
    }
}

} // namespace

int main(int argc, char** argv) {
    // The zero keeps an existing QT_QPA_PLATFORM; otherwise Qt draws offscreen, so no display is
    // needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Still();
    benchmark::RegisterBenchmark("BM_FullDecode", BM_FullDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FirstShowing", BM_FirstShowing)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ReShowing", BM_ReShowing)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
