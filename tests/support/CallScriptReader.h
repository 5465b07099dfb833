// A reader that follows a table of SourceScripts and logs every call, for the
// engine tests that must force a call order or a failure which real files
// cannot produce.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "components/SourceReader.h"
#include "support/CallLog.h"
#include "support/SourceScript.h"

// OpenFile looks up its script by the exact data path it is given. Every later call except
// CloseFile and Release reads that script, so they must follow an OpenFile that found one.
class CallScriptReader final : public IRlomfFile {
  public:
    CallScriptReader(const std::map<std::string, SourceScript>& scripts, CallLog& log)
        : scripts_(scripts), log_(log) {
        // The head starts zeroed with the source magic and version, so only the image size changes
        // from script to script.
        std::memset(&head_, 0, sizeof head_);
        std::memcpy(head_.magic, kSourceFileMagic, 4);
        head_.version = kSourceFileVersion;
    }

    int OpenFile(const char* dataPath, const char* indexPath, int mode) override {
        log_.Add(std::string("OpenFile ") + dataPath + " " + indexPath + " " +
                 std::to_string(mode));
        // A path without a script returns 0 before anything throws or changes, and open_ stays
        // false.
        const auto found = scripts_.find(dataPath);
        if (found == scripts_.end())
            return 0;
        script_ = &found->second;
        script_->MaybeThrow("OpenFile");
        // Only a nonzero openResult sets the size and marks the reader open. After a zero result,
        // GetHead returns null.
        if (script_->openResult != 0) {
            head_.imageWidth = script_->imageWidth;
            head_.imageHeight = script_->imageHeight;
            open_ = true;
        }
        return script_->openResult;
    }
    const SourceFileHead* GetHead() override {
        log_.Add("GetHead");
        script_->MaybeThrow("GetHead");
        return open_ ? &head_ : nullptr;
    }
    int GetFrameRange(FrameRange* range) override {
        log_.Add("GetFrameRange");
        range->firstFrame = script_->firstFrame;
        range->lastFrame = script_->lastFrame;
        return 1;
    }
    int ReadFrame(SourceFrame* frame, int number) override {
        log_.Add("ReadFrame " + std::to_string(number));
        script_->MaybeThrow("ReadFrame " + std::to_string(number));
        // readResult picks the result for each frame number. Only a result of 1 points the frame
        // at jpeg_, the reader's own bytes, which stay valid until Release.
        const int result = script_->readResult(number);
        if (result == 1) {
            frame->jpegData = jpeg_;
            frame->jpegSize = sizeof jpeg_;
        }
        // onRead runs after the result is fixed, so a test can act between frames.
        if (script_->onRead)
            script_->onRead(number);
        return result;
    }
    int CloseFile() override {
        log_.Add("CloseFile");
        open_ = false;
        return 1;
    }
    void Release() override {
        log_.Add("Release");
        // The reader deletes itself, so no one may use it after Release.
        delete this;
    }

  private:
    const std::map<std::string, SourceScript>& scripts_;
    CallLog& log_;
    const SourceScript* script_ = nullptr;
    SourceFileHead head_;
    bool open_ = false;
    unsigned char jpeg_[4] = {0xFF, 0xD8, 0xFF, 0xD9};
};
