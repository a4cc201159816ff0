/*
 * Test helpers for capture graphs. Subsampling reads a JPEG header through TurboJPEG. Collector
 * gathers sample-grabber buffers under a mutex, so tests can wait on the capture thread's output.
 * GrabInto connects a source's pin through a grabber that feeds a Collector, ending in a null
 * renderer.
 */
#pragma once

#include "PlatformTestSupport.h"

#include <QByteArray>

#include <turbojpeg.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

inline const std::uint8_t* Bytes(const QByteArray& bytes) {
    return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

// The chroma subsampling in a JPEG's header (TJSAMP_*), -1 when it has none.
inline int Subsampling(const QByteArray& jpeg) {
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = -1, colourspace = 0;
    // Any header parse failure yields -1, so callers can tell "no readable header" from a real
    // TJSAMP_* value.
    if (tjDecompressHeader3(handle, const_cast<unsigned char*>(Bytes(jpeg)),
                            static_cast<unsigned long>(jpeg.size()), &w, &h, &subsampling,
                            &colourspace) != 0)
        subsampling = -1;
    tjDestroy(handle);
    return subsampling;
}

// Keeps what a sample grabber hands over (buffer mode), from any thread.
class Collector : public ComObject<ISampleGrabberCB> {
public:
    // Never called, because GrabInto selects buffer mode.
    HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
    HRESULT BufferCB(double, BYTE* bytes, LONG length) override {
        std::lock_guard lock(mutex_);
        // Each delivery is copied into its own QByteArray.
        buffers_.emplace_back(reinterpret_cast<const char*>(bytes), length);
        arrived_.notify_all();
        return S_OK;
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate also covers buffers that arrived before the wait began. It returns false
        // on timeout. The count is cumulative since the last Clear.
        return arrived_.wait_for(lock, timeout, [&] { return buffers_.size() >= count; });
    }
    QByteArray Last() {
        std::lock_guard lock(mutex_);
        // A null QByteArray means nothing has arrived yet.
        return buffers_.empty() ? QByteArray() : buffers_.back();
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return buffers_.size();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        buffers_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<QByteArray> buffers_;
};

// source's pin of `category` -> a sample grabber reporting to `collector` ->
// a null renderer, in `graph`.
inline void GrabInto(IGraphBuilder* graph, ICaptureGraphBuilder2* builder, IBaseFilter* source,
                     const GUID& category, Collector* collector) {
    auto grabber = Create<IBaseFilter>(CLSID_SampleGrabber);
    auto sink = Create<IBaseFilter>(CLSID_NullRenderer);
    // Mode 1 routes deliveries to BufferCB. ASSERT_* returns from this void function on failure,
    // which can leave the graph partly built.
    ASSERT_EQ(grabber.As<ISampleGrabber>()->SetCallback(collector, 1), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(sink.get(), QStringLiteral("Null Render"))));
    ASSERT_TRUE(SUCCEEDED(graph->AddFilter(grabber.get(), QStringLiteral("Grabber"))));
    ASSERT_EQ(builder->RenderStream(&category, &MEDIATYPE_Video, source, grabber.get(), sink.get()),
              S_OK);
}
