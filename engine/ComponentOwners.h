// Owners of what a conversion or a probe holds of the components. Each ends
// its object with the calls the component expects, however its holder is
// left: by a return or by an exception. A call that throws while an object is
// ended is passed over, so that the calls after it are still made.
//
// Objects end in the reverse order of their declaration: a holder declares
// the reader first and the writer after it, so that the writer has ended
// (Final) before the reader is closed and released.
#pragma once

#include <memory>
#include <string>

#include "components/OutputWriter.h"
#include "components/SourceReader.h"
#include "engine/PathText.h"

// A reader from createReader: CloseFile when it was opened, then Release.
class ReaderOwner {
  public:
    ReaderOwner() = default;
    ~ReaderOwner() {
        if (reader_ == nullptr)
            return;
        if (open_) {
            try {
                reader_->CloseFile();
            } catch (...) {
            }
        }
        try {
            reader_->Release();
        } catch (...) {
        }
    }
    ReaderOwner(const ReaderOwner&) = delete;
    ReaderOwner& operator=(const ReaderOwner&) = delete;

    // Where createReader puts the reader; asked for once.
    IRlomfFile** Receive() { return &reader_; }
    IRlomfFile* get() const { return reader_; }
    IRlomfFile* operator->() const { return reader_; }
    explicit operator bool() const { return reader_ != nullptr; }

    // The reader has opened its source: it is closed before it is released.
    void MarkOpen() { open_ = true; }

  private:
    IRlomfFile* reader_ = nullptr;
    bool open_ = false;
};

// A writer from createWriter: ended with Final unless Take has handed that
// call to the holder. Once its header has been accepted, what it has begun
// is discarded before Final: a pair that is not completed replaces nothing,
// and whatever stood under its names stays as it was. A writer whose header
// was refused holds nothing to discard.
class WriterOwner {
  public:
    WriterOwner() = default;
    ~WriterOwner() {
        if (writer_ == nullptr)
            return;
        if (headAccepted_) {
            try {
                writer_->Discard();
            } catch (...) {
            }
        }
        try {
            writer_->Final();
        } catch (...) {
        }
    }
    WriterOwner(const WriterOwner&) = delete;
    WriterOwner& operator=(const WriterOwner&) = delete;

    // Takes the writer that createWriter gave (null for none); asked for once.
    void Own(WlomfFile* writer) { writer_ = writer; }
    WlomfFile* get() const { return writer_; }
    WlomfFile* operator->() const { return writer_; }
    explicit operator bool() const { return writer_ != nullptr; }

    // SetFileHead accepted the header: from here on the pair is discarded
    // unless the holder completes it.
    void MarkHeadAccepted() { headAccepted_ = true; }

    // Hands the writer over for its last call, Final, made by the holder
    // whatever it returns or throws; this owner makes no further call.
    WlomfFile* Take() {
        WlomfFile* writer = writer_;
        writer_ = nullptr;
        return writer;
    }

  private:
    WlomfFile* writer_ = nullptr;
    bool headAccepted_ = false;
};

// A wide path narrowed for a component call (WideToOem), freed with the
// object.
class NarrowPath {
  public:
    explicit NarrowPath(const std::wstring& wide) {
        char* narrow = nullptr;
        WideToOem(wide, &narrow);
        text_.reset(narrow);
    }
    const char* get() const { return text_.get(); }

  private:
    std::unique_ptr<char[]> text_;
};
