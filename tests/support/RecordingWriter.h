// A writer that keeps what it is given, for the frame-loop tests that must
// force write failures or look at the saved records.
#pragma once

#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "components/OutputWriter.h"

namespace fake {

using Bytes = std::vector<unsigned char>;

struct SavedImage {
    TrackImageJPG_ record;
    Bytes jpeg;
};

// Keeps a copy of every saved record and its JPEG; SaveImage number
// `failAt` (counted from 0) and every later one return -1.
class RecordingWriter final : public WlomfFile {
  public:
    std::vector<SavedImage> saved;
    int64_t failAt = -1;
    int64_t throwAt = -1;  // SaveImage call (from 0) that throws
    int64_t calls = 0;
    std::thread::id thread;  // the thread of every save, or a default id

    int SetFileHead(const UniversalTrackInfo_Ex*) override { return 1; }
    int64_t SaveImage(const TrackImageJPG_* image) override {
        const int64_t call = calls++;
        if (call == 0)
            thread = std::this_thread::get_id();
        else if (thread != std::this_thread::get_id())
            thread = std::thread::id();
        if (call == throwAt)
            throw std::bad_alloc();
        if (failAt >= 0 && call >= failAt)
            return -1;
        saved.push_back({*image, Bytes(image->jpegData, image->jpegData + image->jpegSize)});
        size_ += 80 + image->jpegSize;
        return size_;
    }
    const UniversalTrackInfo_Ex* GetFileHead() override { return nullptr; }
    void Discard() override { discarded = true; }
    int Final() override { return discarded ? 0 : 1; }
    bool discarded = false;

  private:
    int64_t size_ = 0xa8;
};

}  // namespace fake
