// A writer that follows its source's SourceScript and logs every call, for
// the engine tests that must force a call order or a failure which real files
// cannot produce.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "components/OutputWriter.h"
#include "support/CallLog.h"
#include "support/SourceScript.h"

class CallScriptWriter final : public WlomfFile {
  public:
    CallScriptWriter(const SourceScript& script, CallLog& log) : script_(script), log_(log) {}

    int SetFileHead(const UniversalTrackInfo_Ex* head) override {
        log_.Add("SetFileHead");
        script_.MaybeThrow("SetFileHead");
        head_ = head;
        std::memcpy(&copy_, head, sizeof copy_);
        return script_.setHeadResult;
    }
    int64_t SaveImage(const TrackImageJPG_* image) override {
        log_.Add("SaveImage");
        script_.MaybeThrow("SaveImage");
        ++saves_;
        if (image->jpegData == nullptr || image->jpegSize == 0)
            return -1;
        return saves_ == script_.failingSave ? -1 : saves_ * 100;
    }
    const UniversalTrackInfo_Ex* GetFileHead() override {
        log_.Add("GetFileHead");
        return head_;
    }
    void Discard() override {
        log_.Add("Discard");
        discarded_ = true;
    }
    int Final() override {
        // The header handed to SetFileHead must still be there, unchanged.
        const bool headIntact = head_ == nullptr || std::memcmp(head_, &copy_, sizeof copy_) == 0;
        log_.Add(headIntact ? "Final" : "Final (header changed)");
        const int result = discarded_ ? 0 : script_.finalResult;
        const bool throws = script_.throwIn == "Final";
        delete this;
        if (throws)
            throw std::bad_alloc();
        return result;
    }

  private:
    const SourceScript& script_;
    CallLog& log_;
    const UniversalTrackInfo_Ex* head_ = nullptr;
    UniversalTrackInfo_Ex copy_{};
    int64_t saves_ = 0;
    bool discarded_ = false;
};
