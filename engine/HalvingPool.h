// Threads that halve the JPEGs of the frames in a bounded window between the
// reader and the writer. The frames come back in the order they went in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "components/Records.h"
#include "components/SourceReader.h"
#include "engine/JpegHalving.h"

// What the pool may hold at once: the buffers it keeps from frame to frame
// (the halving threads' rasters, the window's copied and half-size JPEGs) and
// what the frames in flight hold beyond them (HalvingBytesInFlight). A frame
// that would go beyond it waits for the frames before it to be saved, once
// the buffers of idle places are given back; a frame alone always goes ahead.
// Whether a frame is halved never depends on it.
inline constexpr int64_t kHalvingBytesInFlight = int64_t{160} << 20;

// The buffers of one place in the window, kept from frame to frame: the
// frame's JPEG, taken over from the reader or copied, and its half-size JPEG,
// which the frame owns until it is saved. A buffer larger than a quarter of
// the budget is given back after its frame.
struct HalvingSlot {
    // The reader's block that holds the frame's JPEG, traded for the block
    // this place held before (IRlomfFile::TakeFrameBytes) ...
    std::vector<unsigned char> block;
    HalvingBuffer source;  // ... or a copy, from a reader that keeps its bytes
    HalvingBuffer half;
    // The most of `half` that a saved frame has written (whole pages): what
    // of it is resident. The rest of its tjBufSize has never been touched.
    size_t halfWritten = 0;
    int64_t Kept() const {
        return static_cast<int64_t>(block.capacity() + source.Capacity() + halfWritten);
    }
};

// One place in the window: a frame to halve, or a place without one that
// only keeps its turn.
struct HalvingFrame {
    // The caller's marks, carried unchanged.
    int64_t before = 0;
    int64_t counter = 0;
    bool empty = false;  // no frame: nothing was halved, nothing is to be saved
    int64_t bytes = 0;   // what it holds against the budget beyond the kept buffers
    // The image record; for a frame halved, jpegData still points at its
    // JPEG in `slot` and jpegSize is that of `half`.
    TrackImageJPG_ record{};
    std::unique_ptr<HalvingSlot> slot;  // its buffers, while it is in the window
    // Written by the pool thread that halves the frame, read once it is
    // done; `done` is guarded by the pool's mutex.
    const unsigned char* half = nullptr;  // the half-size JPEG, in slot->half
    HalveOutcome outcome = HalveOutcome::Failed;
    HalveFailure failure;  // why, for Failed
    bool done = false;
};

// What halving a frame holds while it is in flight, beyond the buffers the
// pool keeps: what the decoder allocates for it, at most the raster's size
// again for the encoded image, and the raster itself unless the halving
// threads keep theirs. 0 for a frame the halving refuses before decoding.
int64_t HalvingBytesInFlight(const unsigned char* jpeg, uint32_t jpegSize, bool rastersKept);

class HalvingPool {
  public:
    // Receives every frame added, once, oldest first, on the thread that
    // adds them.
    using Finish = std::function<void(HalvingFrame&)>;

    // Starts `threads` threads (fewer when the system will not start them
    // all; Threads() tells) halving for a job of width x height. The window
    // holds two frames per thread. Each thread keeps a raster of the job's
    // half size while all of them together take no more than a quarter of
    // the budget.
    HalvingPool(int threads, int32_t width, int32_t height, Finish finish,
                int64_t budget = kHalvingBytesInFlight);
    // Stops the threads, each after the frame it is halving; the frames not
    // finished yet are dropped without being passed to Finish. Every kept
    // buffer goes back to the system.
    ~HalvingPool();
    HalvingPool(const HalvingPool&) = delete;
    HalvingPool& operator=(const HalvingPool&) = delete;

    size_t Threads() const { return threads_.size(); }

    // Puts a frame into the window. The buffers of idle places are given
    // back and the older frames finished until its bytes fit within the
    // budget beside theirs. Then, since the reader's bytes last only until
    // its next call, the frame's place takes them over from `reader` (the
    // one that just read the frame), or copies them when the reader keeps
    // them or is null; and the frame is queued. Without memory for a copy it
    // is finished here, after the frames before it, from the reader's bytes.
    void Add(const TrackImageJPG_& record, int64_t before, int64_t counter,
             IRlomfFile* reader = nullptr);
    // Puts a place without a frame into the window.
    void AddEmpty(int64_t before, int64_t counter);
    // Finishes the oldest frames whose halving is done, and the oldest one
    // (waiting for it) while the window is full.
    void FinishReady();
    // Finishes every frame in the window.
    void FinishAll();

    // What the pool holds against the budget: the kept buffers and the
    // frames in the window. The kept buffers alone, and the frames waiting.
    int64_t BytesInFlight() const { return kept_ + inFlight_; }
    int64_t KeptBytes() const { return kept_; }
    size_t Waiting() const { return window_.size(); }

  private:
    void Work();
    bool IsDone(const HalvingFrame* frame);
    void FinishOldest();
    std::unique_ptr<HalvingSlot> TakeSlot();
    void ReturnSlot(HalvingFrame& frame);
    bool ReleaseIdleSlots();
    size_t WindowSize() const { return 2 * threads_.size(); }

    const int32_t width_, height_;
    const Finish finish_;
    const int64_t budget_;
    const size_t keepLimit_;  // a quarter of the budget: no single buffer larger is kept
    size_t rasterBytes_ = 0;  // the raster each thread keeps; 0 when none is kept
    // Frames in the order they were added, owned here; the threads halve
    // them from queue_. The destructor stops the threads before they go.
    std::deque<std::unique_ptr<HalvingFrame>> window_;
    // Places without a frame, with their buffers; at most WindowSize().
    std::vector<std::unique_ptr<HalvingSlot>> idle_;
    int64_t inFlight_ = 0;                 // HalvingFrame::bytes of the window
    int64_t kept_ = 0;                     // the rasters and every place's Kept()
    std::optional<JpegHalver> ownHalver_;  // for a frame halved on the adding thread

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<HalvingFrame*> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
