#include "engine/HalvingPool.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// What the decoder allocates for a frame comes and goes on every pool
// thread: the coefficients of a progressive 4096x3000 frame are three blocks
// of 25 MB. By default glibc raises its mmap threshold to the size of the
// first such block freed, and from then on keeps them in the arena of the
// thread that used them: peak memory grows with the threads (178 MB with 2,
// 280 MB with 4, against 98 MB, for the same progressive source). A fixed
// threshold gives every block of 1 MiB or more back to the system when it is
// freed. The pool's own large buffers do not depend on it: they are mapped
// and kept (HalvingBuffer), and a baseline frame's decoding allocates no block
// that large. Set once for the process.
void KeepLargeBlocksMapped() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

}  // namespace

int64_t HalvingBytesInFlight(const unsigned char* jpeg, uint32_t jpegSize, bool rastersKept) {
    if (jpeg == nullptr || jpegSize == 0)
        return 0;
    const HalvingEstimate estimate = EstimateHalving(jpeg, jpegSize);
    if (!estimate.valid || estimate.Total() > kMaxDecodeBytes)
        return 0;  // refused before any decoding
    return estimate.decoding + estimate.raster + (rastersKept ? 0 : estimate.raster);
}

HalvingPool::HalvingPool(int threads, int32_t width, int32_t height, Finish finish, int64_t budget)
    : width_(width),
      height_(height),
      finish_(std::move(finish)),
      budget_(budget),
      keepLimit_(budget > 0 ? static_cast<size_t>(budget / 4) : 0) {
    KeepLargeBlocksMapped();
    // A frame is never larger than its job (a larger one is refused), so a
    // raster of the job's half size holds every frame's. Without a height
    // the frames are halved by their own sizes, and no raster is kept.
    if (threads > 0 && width > 0 && height > 0) {
        const size_t raster = PageRounded(static_cast<size_t>((int64_t{width} + 1) / 2) *
                                          static_cast<size_t>((int64_t{height} + 1) / 2));
        if (raster <= keepLimit_ / static_cast<size_t>(threads))
            rasterBytes_ = raster;
    }
    for (int i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (...) {
            break;  // run with the threads that did start
        }
    }
    kept_ = static_cast<int64_t>(threads_.size() * rasterBytes_);
}

HalvingPool::~HalvingPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::unique_ptr<HalvingSlot> HalvingPool::TakeSlot() {
    if (idle_.empty())
        return std::make_unique<HalvingSlot>();
    std::unique_ptr<HalvingSlot> slot = std::move(idle_.back());
    idle_.pop_back();
    return slot;
}

void HalvingPool::ReturnSlot(HalvingFrame& frame) {
    HalvingSlot& slot = *frame.slot;
    const int64_t before = slot.Kept();
    if (frame.half != nullptr)
        slot.halfWritten = std::max(slot.halfWritten, PageRounded(frame.record.jpegSize));
    if (slot.block.capacity() > keepLimit_)
        std::vector<unsigned char>().swap(slot.block);
    slot.source.ReleaseAbove(keepLimit_);
    slot.half.ReleaseAbove(keepLimit_);
    // A buffer given back holds no page, and neither does one the encoder
    // failed to fill: HalveWith gives that back at once.
    if (slot.half.Capacity() == 0)
        slot.halfWritten = 0;
    kept_ += slot.Kept() - before;
    frame.half = nullptr;
    if (idle_.size() < WindowSize()) {
        try {
            idle_.push_back(std::move(frame.slot));
            return;
        } catch (...) {  // no memory to keep it: it goes
        }
    }
    kept_ -= frame.slot->Kept();
    frame.slot.reset();
}

bool HalvingPool::ReleaseIdleSlots() {
    bool released = false;
    for (std::unique_ptr<HalvingSlot>& slot : idle_) {
        released = released || slot->Kept() > 0;
        kept_ -= slot->Kept();
        std::vector<unsigned char>().swap(slot->block);
        slot->source.Release();
        slot->half.Release();
        slot->halfWritten = 0;
    }
    return released;
}

void HalvingPool::Add(const TrackImageJPG_& record, int64_t before, int64_t counter,
                      IRlomfFile* reader) {
    auto frame = std::make_unique<HalvingFrame>();
    frame->before = before;
    frame->counter = counter;
    frame->record = record;
    const bool hasJpeg = record.jpegData != nullptr && record.jpegSize > 0;
    frame->bytes = HalvingBytesInFlight(record.jpegData, record.jpegSize, rasterBytes_ > 0);
    frame->slot = TakeSlot();
    HalvingSlot& slot = *frame->slot;
    // What its JPEG adds to the place's buffers at most (a block taken over
    // is already in memory, but it is counted here from now on).
    auto needed = [&] {
        const size_t held = slot.block.capacity() + slot.source.Capacity();
        const size_t copy = hasJpeg ? PageRounded(record.jpegSize) : 0;
        return frame->bytes + static_cast<int64_t>(copy > held ? copy - held : 0);
    };
    while (!window_.empty() && kept_ + inFlight_ + needed() > budget_) {
        if (!ReleaseIdleSlots())
            FinishOldest();
    }
    bool copied = !hasJpeg;
    if (hasJpeg) {
        const int64_t keptBefore = slot.Kept();
        int taken = 0;
        try {
            taken = reader != nullptr ? reader->TakeFrameBytes(slot.block) : 0;
        } catch (...) {
            taken = 0;
        }
        if (taken == 1) {
            copied = true;  // the record's jpegData now points into slot.block
            slot.source.Release();
        } else if (slot.source.Reserve(record.jpegSize)) {
            std::memcpy(slot.source.Data(), record.jpegData, record.jpegSize);
            frame->record.jpegData = slot.source.Data();
            copied = true;
        }
        kept_ += slot.Kept() - keptBefore;
    }
    HalvingFrame* queued = frame.get();
    window_.push_back(std::move(frame));
    inFlight_ += queued->bytes;
    if (copied) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(queued);
        }
        work_.notify_one();
        return;
    }
    // No memory for a copy: this frame is halved here and now, after the
    // ones before it, from the reader's own bytes.
    while (window_.size() > 1)
        FinishOldest();
    if (!ownHalver_)
        ownHalver_.emplace();
    queued->outcome =
        ownHalver_->Halve(&queued->record, width_, height_, queued->slot->half, &queued->failure);
    if (queued->outcome != HalveOutcome::Failed)
        queued->half = queued->slot->half.Data();
    queued->done = true;
    FinishOldest();
}

void HalvingPool::AddEmpty(int64_t before, int64_t counter) {
    auto frame = std::make_unique<HalvingFrame>();
    frame->before = before;
    frame->counter = counter;
    frame->empty = true;
    frame->done = true;
    window_.push_back(std::move(frame));
}

void HalvingPool::FinishReady() {
    while (!window_.empty() && (window_.size() >= WindowSize() || IsDone(window_.front().get())))
        FinishOldest();
}

void HalvingPool::FinishAll() {
    while (!window_.empty())
        FinishOldest();
}

bool HalvingPool::IsDone(const HalvingFrame* frame) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return frame->done;
}

void HalvingPool::FinishOldest() {
    HalvingFrame& frame = *window_.front();
    if (!frame.empty) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&frame] { return frame.done; });
    }
    finish_(frame);
    inFlight_ -= frame.bytes;
    if (frame.slot)
        ReturnSlot(frame);
    window_.pop_front();
}

void HalvingPool::Work() {
    // One pair of TurboJPEG handles and one raster for every frame this
    // thread halves.
    JpegHalver halver(rasterBytes_ > 0 ? keepLimit_ : 0);
    for (;;) {
        HalvingFrame* frame = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            frame = queue_.front();
            queue_.pop_front();
        }
        // Halve throws nothing: a frame that cannot be halved is kept at full
        // size. The frame's place (its failure included) is this thread's
        // alone until it is done.
        const HalveOutcome outcome =
            halver.Halve(&frame->record, width_, height_, frame->slot->half, &frame->failure);
        const unsigned char* half =
            outcome == HalveOutcome::Failed ? nullptr : frame->slot->half.Data();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            frame->half = half;
            frame->outcome = outcome;
            frame->done = true;
        }
        done_.notify_all();
    }
}
