/*
 * Turns the virtual film into the bytes of one video frame, MJPEG or YUYV, at any requested size,
 * and keeps the latest results keyed by pixel format, size and generation. Frame serves from that
 * cache or renders on the calling thread through pipeline_. Prepare hands a list of sizes to a
 * background thread, which waits for the settings to hold still and then fills the cache through
 * its own preparePipeline_. mutex_ guards the cache and the wanted list, and the requests_ counter
 * tells the thread that a newer list arrived.
 */
#include "FrameSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <sched.h>

// Uses the BT.601 limited-range formulas: Y comes from each pixel, and U and V from the average of
// each horizontal pair, written as Y0 U Y1 V. An odd last column is dropped, and 640×480 gives
// 614400 bytes. White (255, 255, 255) gives Y 235 and U and V 128.
std::vector<std::uint8_t> ToYuyv(const QImage& source) {
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width() & ~1;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * rgb.height() * 2);
    auto y = [](QRgb p) {
        return std::clamp(static_cast<int>(std::lround(16 + 0.257 * qRed(p) + 0.504 * qGreen(p) +
                                                       0.098 * qBlue(p))),
                          16, 235);
    };
    std::size_t o = 0;
    for (int row = 0; row < rgb.height(); ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
        for (int x = 0; x < w; x += 2) {
            const QRgb a = line[x];
            const QRgb b = line[x + 1];
            const double r = (qRed(a) + qRed(b)) / 2.0;
            const double g = (qGreen(a) + qGreen(b)) / 2.0;
            const double bl = (qBlue(a) + qBlue(b)) / 2.0;
            const int u = std::clamp(static_cast<int>(std::lround(128 - 0.148 * r - 0.291 * g +
                                                                  0.439 * bl)),
                                     16, 240);
            const int v = std::clamp(static_cast<int>(std::lround(128 + 0.439 * r - 0.368 * g -
                                                                  0.071 * bl)),
                                     16, 240);
            out[o++] = static_cast<std::uint8_t>(y(a));
            out[o++] = static_cast<std::uint8_t>(u);
            out[o++] = static_cast<std::uint8_t>(y(b));
            out[o++] = static_cast<std::uint8_t>(v);
        }
    }
    return out;
}

namespace {

// Once more than this many entries are held, Keep evicts the oldest.
constexpr std::size_t kKeptFrames = 6;
// The frame of the virtual roll in the holder: the host never tells a
// scanner that a still was taken, so the film stays where it is.
constexpr int kFilmFrame = 0;
// How long the settings must hold still before the other sizes are drawn.
constexpr auto kSettle = std::chrono::milliseconds(400);

} // namespace

// The thread starts at once and blocks until a Prepare changes requests_.
FrameSource::FrameSource(int jpegQuality) : quality_(jpegQuality) {
    preparer_ = std::jthread([this](std::stop_token stop) { PrepareLoop(stop); });
}

FrameSource::~FrameSource() {
    // The stop request wakes the waits that take the stop token. The loop checks the token before
    // each size, so the jthread's join waits at most for the frame being rendered.
    preparer_.request_stop();
    wake_.notify_all();
}

FrameSource::Bytes FrameSource::Find(PixelFormat pixels, int width, int height,
                                     std::uint64_t generation) {
    // Returns the shared buffer itself, so a caller keeps it alive even after Keep evicts the
    // entry.
    std::lock_guard lock(mutex_);
    for (const Entry& e : cache_)
        if (e.pixels == pixels && e.width == width && e.height == height &&
            e.generation == generation)
            return e.bytes;
    return nullptr;
}

void FrameSource::Keep(Entry entry) {
    std::lock_guard lock(mutex_);
    // There is no check for an equal entry, so a frame rendered by both threads can be kept twice;
    // Find returns the older copy.
    cache_.push_back(std::move(entry));
    if (cache_.size() > kKeptFrames)
        cache_.pop_front();
}

FrameSource::Bytes FrameSource::Render(VirtualPicturePipeline& pipeline, PixelFormat pixels,
                                       int width, int height, const PictureSettings& settings,
                                       std::uint64_t generation) {
    const QSize size(width, height);
    std::vector<std::uint8_t> bytes;
    if (pixels == PixelFormat::Mjpeg) {
        const QByteArray jpeg = pipeline.Jpeg(kFilmFrame, size, settings, generation, quality_);
        bytes.assign(jpeg.begin(), jpeg.end());
    } else {
        bytes = ToYuyv(pipeline.Picture(kFilmFrame, size, settings, generation));
    }
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

FrameSource::Bytes FrameSource::Frame(PixelFormat pixels, int width, int height,
                                      const PictureSettings& settings, std::uint64_t generation) {
    if (Bytes ready = Find(pixels, width, height, generation))
        return ready;
    // Rendering runs outside the lock, so the background thread's Find and Keep calls are not held
    // up meanwhile.
    Bytes bytes = Render(pipeline_, pixels, width, height, settings, generation);
    Keep({pixels, width, height, generation, bytes});
    return bytes;
}

// Replaces the wanted list rather than adding to it. Each call bumps requests_, which restarts the
// thread's settle wait.
void FrameSource::Prepare(std::vector<Size> sizes, const PictureSettings& settings,
                          std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        wanted_ = std::move(sizes);
        wantedSettings_ = settings;
        wantedGeneration_ = generation;
        ++requests_;
    }
    wake_.notify_all();
}

void FrameSource::PrepareLoop(std::stop_token stop) {
    sched_param param{};
    // The idle scheduling class runs this thread only when no other thread wants the processor, so
    // pre-rendering does not compete with serving frames.
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    std::uint64_t seen = 0;
    for (;;) {
        std::vector<Size> sizes;
        PictureSettings settings;
        std::uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [&] { return requests_ != seen; });
            if (stop.stop_requested())
                return;
            // Wait for the settings to settle: a slider being dragged sends
            // a new value every few milliseconds.
            std::uint64_t now = requests_;
            // Each new request within kSettle restarts the wait: requests at 0, 100 and 200 ms
            // start rendering about 600 ms after the first one. wait_for returns false on timeout,
            // which ends the loop.
            while (wake_.wait_for(lock, stop, kSettle, [&] { return requests_ != now; }))
                now = requests_;
            if (stop.stop_requested())
                return;
            // seen marks the request these settings came from, so a later Prepare both wakes the
            // outer wait and stops the loop below.
            seen = requests_;
            sizes = wanted_;
            settings = wantedSettings_;
            generation = wantedGeneration_;
        }
        for (const Size& s : sizes) {
            if (stop.stop_requested())
                return;
            {
                std::lock_guard lock(mutex_);
                // After the break, the outer wait finds requests_ already ahead of seen and
                // settles on the newer list.
                if (requests_ != seen)
                    break; // newer settings: start over with those
            }
            // Sizes that Frame has already rendered for this generation are skipped.
            if (Find(s.pixels, s.width, s.height, generation))
                continue;
            Keep({s.pixels, s.width, s.height, generation,
                  Render(preparePipeline_, s.pixels, s.width, s.height, settings, generation)});
        }
    }
}
