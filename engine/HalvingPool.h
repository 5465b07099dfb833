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
#include "engine/JpegHalving.h"

// What the frames between the reader and the writer may hold together while
// they are halved on the pool: their copied JPEGs and what their decoding
// will hold (EstimateHalvingBytes). A frame that would go beyond it waits for
// the frames before it to be saved; a frame alone always goes ahead. Whether
// a frame is halved never depends on it.
inline constexpr int64_t kHalvingBytesInFlight = int64_t{160} << 20;

// One place in the window: a frame to halve, or a place without one that
// only keeps its turn.
struct HalvingFrame {
    // The caller's marks, carried unchanged.
    int64_t before = 0;
    int64_t counter = 0;
    bool empty = false;  // no frame: nothing was halved, nothing is to be saved
    int64_t bytes = 0;   // what it holds against the budget
    // The image record; for a frame halved, jpegData still points at the
    // copied source and jpegSize is that of `half`.
    TrackImageJPG_ record{};
    std::unique_ptr<unsigned char[]> source;  // the frame's JPEG, copied from the reader
    // Written by the pool thread that halves the frame, read once it is
    // done; `done` is guarded by the pool's mutex.
    TjBuffer half;
    HalveOutcome outcome = HalveOutcome::Failed;
    bool done = false;
};

// What a frame holds while it is in flight: its JPEG, and what its halving
// will hold unless the halving refuses it.
int64_t HalvingBytesInFlight(const unsigned char* jpeg, uint32_t jpegSize);

class HalvingPool {
  public:
    // Receives every frame added, once, oldest first, on the thread that
    // adds them.
    using Finish = std::function<void(HalvingFrame&)>;

    // Starts `threads` threads (fewer when the system will not start them
    // all; Threads() tells) halving for a job of width x height. The window
    // holds two frames per thread.
    HalvingPool(int threads, int32_t width, int32_t height, Finish finish,
                int64_t budget = kHalvingBytesInFlight);
    // Stops the threads, each after the frame it is halving; the frames not
    // finished yet are dropped without being passed to Finish.
    ~HalvingPool();
    HalvingPool(const HalvingPool&) = delete;
    HalvingPool& operator=(const HalvingPool&) = delete;

    size_t Threads() const { return threads_.size(); }

    // Puts a frame into the window. The older frames are finished until its
    // bytes fit within the budget beside theirs; then its JPEG is copied (the
    // reader's bytes last only until its next call) and the frame is queued.
    // Without memory for the copy it is finished here, after the frames
    // before it, from the reader's bytes.
    void Add(const TrackImageJPG_& record, int64_t before, int64_t counter);
    // Puts a place without a frame into the window.
    void AddEmpty(int64_t before, int64_t counter);
    // Finishes the oldest frames whose halving is done, and the oldest one
    // (waiting for it) while the window is full.
    void FinishReady();
    // Finishes every frame in the window.
    void FinishAll();

    // The bytes and the frames in the window.
    int64_t BytesInFlight() const { return inFlight_; }
    size_t Waiting() const { return window_.size(); }

  private:
    void Work();
    bool IsDone(const HalvingFrame* frame);
    void FinishOldest();

    const int32_t width_, height_;
    const Finish finish_;
    const int64_t budget_;
    // Frames in the order they were added, owned here; the threads halve
    // them from queue_. The destructor stops the threads before they go.
    std::deque<std::unique_ptr<HalvingFrame>> window_;
    int64_t inFlight_ = 0;
    std::optional<JpegHalver> ownHalver_;  // for a frame halved on the adding thread

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<HalvingFrame*> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
