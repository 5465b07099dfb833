// Holds the worker at one frame of one source, so that a dialog test knows
// where the worker is when it presses a key or a button.
#pragma once

#include <QFile>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "components/SourceReader.h"
#include "engine/Components.h"

// Holds the worker at one frame of one source, so that a test knows where
// the worker is when it presses a button: the real reader, wrapped, waits
// after reading that frame until the gate is opened.
class FrameGate {
  public:
    ~FrameGate() { Open(); }

    // The real reader and writer, the reader passing through this gate.
    ComponentFactories Factories();

    // From now on the worker stops after reading `frame` of `dataPath`.
    void Arm(const QString& dataPath, int frame) {
        const std::lock_guard<std::mutex> lock(mutex_);
        path_ = QFile::encodeName(dataPath).toStdString();
        frame_ = frame;
        reached_ = false;
        open_ = false;
    }
    // The worker waits at the frame.
    bool Reached() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }
    // Lets it go on, and every later pass too.
    void Open() {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

    // Called by the worker after each frame it read.
    void Pass(const std::string& dataPath, int frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (open_ || frame != frame_ || dataPath != path_) {
            return;
        }
        reached_ = true;
        // Never for ever: a test that fails while the worker waits ends too.
        opened_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::string path_;
    int frame_ = -1;
    bool reached_ = false;
    bool open_ = true;
};

class GatedReader final : public IRlomfFile {
  public:
    GatedReader(IRlomfFile* real, FrameGate& gate) : real_(real), gate_(gate) {}

    int OpenFile(const char* dataPath, const char* indexPath, int mode) override {
        dataPath_ = dataPath;
        return real_->OpenFile(dataPath, indexPath, mode);
    }
    const SourceFileHead* GetHead() override { return real_->GetHead(); }
    int GetFrameRange(FrameRange* range) override { return real_->GetFrameRange(range); }
    int ReadFrame(SourceFrame* frame, int frameNumber) override {
        const int result = real_->ReadFrame(frame, frameNumber);
        gate_.Pass(dataPath_, frameNumber);
        return result;
    }
    int NextFrameNumber(int frameNumber, int* next) override {
        return real_->NextFrameNumber(frameNumber, next);
    }
    int CloseFile() override { return real_->CloseFile(); }
    void Release() override {
        real_->Release();
        delete this;
    }

  private:
    IRlomfFile* real_;
    FrameGate& gate_;
    std::string dataPath_;
};

inline ComponentFactories FrameGate::Factories() {
    ComponentFactories factories;
    factories.createReader = [this](IRlomfFile** reader) {
        IRlomfFile* real = nullptr;
        ZIVI_CreateReaderLomFile(&real);
        *reader = new GatedReader(real, *this);
        return 1;
    };
    return factories;
}

// Declared after the dialog: opens the gate before the dialog waits for its worker.
struct OpenAtExit {
    FrameGate& gate;
    ~OpenAtExit() { gate.Open(); }
};
