// A reader that serves a script of frames, for the frame-loop tests that must
// force ReadFrame results or a call order that real files cannot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/SourceReader.h"

namespace fake {

using Bytes = std::vector<unsigned char>;

struct ScriptedFrame {
    int result = 1;
    Bytes jpeg;
    std::function<void(SourceFrame&)> values;  // optional
};

// Serves frame number n from frames[n - first]; numbers outside give 0.
class FrameScriptReader final : public IRlomfFile {
  public:
    std::vector<ScriptedFrame> frames;
    int32_t first = 0;
    std::vector<int32_t> reads;  // frame numbers asked for, in order
    bool framesWereReset = true;
    // The JPEG bytes of each read go into one buffer that the next read
    // overwrites, as a reader's own buffer is.
    bool sharedBuffer = false;
    std::function<void(int32_t)> afterRead;  // called at the end of each ReadFrame
    std::thread::id thread;                  // the thread of every call, or a default id
    // A range of its own instead of first..first + frames - 1.
    std::optional<FrameRange> range;
    // Answers NextFrameNumber from `frames` (a result of 0 is a number
    // without an entry) instead of the interface's default.
    bool answersNextFrame = false;
    int64_t nextFrameCalls = 0;

    int OpenFile(const char*, const char*, int) override { return 1; }
    const SourceFileHead* GetHead() override { return &head_; }
    int GetFrameRange(FrameRange* out) override {
        out->firstFrame = first;
        out->lastFrame = static_cast<int32_t>(first + static_cast<int64_t>(frames.size()) - 1);
        if (range)
            *out = *range;
        return 1;
    }
    int NextFrameNumber(int frameNumber, int* next) override {
        if (!answersNextFrame)
            return IRlomfFile::NextFrameNumber(frameNumber, next);
        ++nextFrameCalls;
        for (int64_t n = std::max<int64_t>(frameNumber, first);
             n < first + static_cast<int64_t>(frames.size()); ++n) {
            if (frames[static_cast<size_t>(n - first)].result != 0) {
                *next = static_cast<int>(n);
                return 1;
            }
        }
        return 0;
    }
    int ReadFrame(SourceFrame* frame, int frameNumber) override {
        const int result = Read(frame, frameNumber);
        if (afterRead)
            afterRead(frameNumber);
        return result;
    }
    int CloseFile() override { return 1; }
    void Release() override {}

  private:
    int Read(SourceFrame* frame, int frameNumber) {
        if (reads.empty())
            thread = std::this_thread::get_id();
        else if (thread != std::this_thread::get_id())
            thread = std::thread::id();
        reads.push_back(frameNumber);
        SourceFrame fresh;
        fresh.jpegSize = frame->jpegSize;
        fresh.jpegData = frame->jpegData;
        std::memcpy(fresh.ints.unset0C, frame->ints.unset0C, sizeof fresh.ints.unset0C);
        std::memcpy(fresh.reals.unset04, frame->reals.unset04, sizeof fresh.reals.unset04);
        std::memcpy(fresh.reals.unset24, frame->reals.unset24, sizeof fresh.reals.unset24);
        std::memcpy(fresh.reals.unset3A, frame->reals.unset3A, sizeof fresh.reals.unset3A);
        std::memcpy(fresh.unsetA1, frame->unsetA1, sizeof fresh.unsetA1);
        std::memcpy(fresh.unsetAC, frame->unsetAC, sizeof fresh.unsetAC);
        if (std::memcmp(&fresh, frame, sizeof fresh) != 0)
            framesWereReset = false;

        const int64_t index = int64_t{frameNumber} - first;
        if (index < 0 || index >= static_cast<int64_t>(frames.size()))
            return 0;
        ScriptedFrame& f = frames[static_cast<size_t>(index)];
        if (f.result != 1)
            return f.result;
        if (f.values)
            f.values(*frame);
        frame->jpegData = f.jpeg.data();
        frame->jpegSize = static_cast<uint32_t>(f.jpeg.size());
        if (sharedBuffer) {
            std::fill(buffer_.begin(), buffer_.end(), 0xAA);
            if (buffer_.size() < f.jpeg.size())
                buffer_.resize(f.jpeg.size());
            std::copy(f.jpeg.begin(), f.jpeg.end(), buffer_.begin());
            frame->jpegData = buffer_.data();
        }
        return 1;
    }

    SourceFileHead head_{};
    Bytes buffer_;
};

}  // namespace fake
