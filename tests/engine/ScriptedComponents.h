// A scripted reader and writer for the engine tests that must force a call
// order or a failure which real files cannot produce. Every component call
// and every posted message goes into one log, in the order it happened.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "components/OutputWriter.h"
#include "components/SourceReader.h"
#include "engine/Components.h"
#include "engine/ConvertEngine.h"
#include "engine/ConvertJob.h"
#include "engine/PathText.h"

// What the components do for one source (keyed by its narrow data path) and
// its output pair.
struct SourceScript {
    int openResult = 1;
    int32_t firstFrame = 0;
    int32_t lastFrame = -1;
    int16_t imageWidth = 1920;
    int16_t imageHeight = 1080;
    std::function<int(int)> readResult = [](int) { return 1; };  // by frame number
    bool writerNull = false;
    int setHeadResult = 1;
    int failingSave = 0;  // SaveImage call (1-based) that returns -1; 0: none
    int finalResult = 1;
    // Called inside ReadFrame, before it returns (for instance to cancel).
    std::function<void(int)> onRead;
    // The call that throws std::bad_alloc instead of returning: a log entry
    // ("ReadFrame 3") or the name of a call ("OpenFile", "CreateWriter").
    std::string throwIn;

    void MaybeThrow(const std::string& entry) const {
        if (!throwIn.empty() && (entry == throwIn || entry.rfind(throwIn + " ", 0) == 0))
            throw std::bad_alloc();
    }
};

class CallLog {
  public:
    void Add(std::string entry) { entries_.push_back(std::move(entry)); }
    const std::vector<std::string>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

  private:
    std::vector<std::string> entries_;
};

class ScriptedReader final : public IRlomfFile {
  public:
    ScriptedReader(const std::map<std::string, SourceScript>& scripts, CallLog& log)
        : scripts_(scripts), log_(log) {
        std::memset(&head_, 0, sizeof head_);
        std::memcpy(head_.magic, kSourceFileMagic, 4);
        head_.version = kSourceFileVersion;
    }

    int OpenFile(const char* dataPath, const char* indexPath, int mode) override {
        log_.Add(std::string("OpenFile ") + dataPath + " " + indexPath + " " +
                 std::to_string(mode));
        const auto found = scripts_.find(dataPath);
        if (found == scripts_.end())
            return 0;
        script_ = &found->second;
        script_->MaybeThrow("OpenFile");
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
        const int result = script_->readResult(number);
        if (result == 1) {
            frame->jpegData = jpeg_;
            frame->jpegSize = sizeof jpeg_;
        }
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

class ScriptedWriter final : public WlomfFile {
  public:
    ScriptedWriter(const SourceScript& script, CallLog& log) : script_(script), log_(log) {}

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

// Factories over a table of scripts; a source with no script fails to open.
struct ScriptedComponents {
    std::map<std::string, SourceScript> scripts;
    CallLog log;

    ComponentFactories Factories() {
        return ComponentFactories{
            [this](IRlomfFile** reader) {
                log.Add("create");
                *reader = new ScriptedReader(scripts, log);
                return 1;
            },
            [this](const char* dataPath, const char* indexPath) -> WlomfFile* {
                log.Add(std::string("CreateWriter ") + dataPath + " " + indexPath);
                // The script of the source whose base name the output carries.
                std::string base = dataPath;
                base = base.substr(base.find_last_of('/') + 1);
                base = base.substr(0, base.find_last_of('.'));
                for (auto& [path, script] : scripts) {
                    std::string name = path.substr(path.find_last_of('/') + 1);
                    if (name.substr(0, name.find_last_of('.')) == base) {
                        script.MaybeThrow("CreateWriter");
                        return script.writerNull ? nullptr : new ScriptedWriter(script, log);
                    }
                }
                return new ScriptedWriter(fallback_, log);
            },
        };
    }

  private:
    SourceScript fallback_;
};

// Writes every posted message into the call log (single-threaded tests).
class LoggingTarget final : public ConvertNotifyTarget {
  public:
    explicit LoggingTarget(CallLog& log) : log_(log) {}
    void Post(uint32_t message, int64_t wParam, int64_t lParam) override {
        if (message == WM_CONVERT_FINISHED)
            log_.Add("post FINISHED " + std::to_string(wParam) + " " + std::to_string(lParam));
        else
            log_.Add("post " + std::to_string(wParam) + " " + std::to_string(lParam));
    }

  private:
    CallLog& log_;
};

// A job for the scripted source /src/NAME.zova and its index /src/NAME.zoi.
inline ConvertJob ScriptedJob(const std::string& name) {
    ConvertJob job;
    job.dataPath = L"/src/" + Utf8ToWide(name) + L".zova";
    job.indexPath = L"/src/" + Utf8ToWide(name) + L".zoi";
    return job;
}

// Hands `jobs` to `engine` as rows 0, 1, ..., with the output folder /out
// and messages going to `target`.
inline void LoadJobs(ConvertEngine& engine, std::vector<ConvertJob>& jobs,
                     ConvertNotifyTarget& target) {
    engine.m_outputDir = L"/out";
    engine.m_hWndNotify = &target;
    engine.m_jobs.clear();
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].row = static_cast<int32_t>(i);
        engine.m_jobs.push_back(&jobs[i]);
    }
}
