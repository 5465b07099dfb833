// The source reader module: reads a ZOVA data file and its index.
#pragma once

#include <vector>

#include "components/Records.h"

// A reader of one ZOVA source. Created by ZIVI_CreateReaderLomFile, used on
// one thread, destroyed by Release().
class IRlomfFile {
  public:
    // Opens the data file and its index; both paths are zero-terminated UTF-8.
    // `mode` is always 0. Returns 1 when both files opened and check out,
    // 0 otherwise.
    virtual int OpenFile(const char* dataPath, const char* indexPath, int mode) = 0;

    // The source header. Never null; valid until CloseFile().
    virtual const SourceFileHead* GetHead() = 0;

    // Fills firstFrame and lastFrame of a zero-filled range. Returns 1.
    virtual int GetFrameRange(FrameRange* range) = 0;

    // Fills `frame` with frame number `frameNumber`. Returns 1 when the record
    // is filled, 0 when the source has no such frame, 2 when its block is
    // damaged. The JPEG bytes that the record points to belong to the reader
    // and stay valid until the next call on it.
    virtual int ReadFrame(SourceFrame* frame, int frameNumber) = 0;

    // The smallest frame number not below `frameNumber` that the index has an
    // entry for, stored in *next. Returns 1, or 0 when no entry lies at or
    // after `frameNumber`. Lets a caller cross a run of numbers without
    // frames in one step. This default names every number as a candidate, so
    // a caller that follows it reads each number in turn.
    virtual int NextFrameNumber(int frameNumber, int* next) {
        *next = frameNumber;
        return 1;
    }

    // Hands the memory that holds the JPEG bytes of the frame last read over
    // to the caller, in exchange for `buffer`: afterwards `buffer` holds them
    // (the frame record's jpegData points into it) for as long as the caller
    // keeps it, and the reader reads later frames into the memory it was
    // given. Returns 1; or 0 when the reader keeps its bytes (they stay valid
    // until its next call) and `buffer` is untouched: always, by this
    // default, and when the last call read no frame or its bytes were taken.
    // Lets a caller keep a frame past the next read without copying it.
    virtual int TakeFrameBytes(std::vector<unsigned char>& buffer) {
        (void)buffer;
        return 0;
    }
    // Closes the data and index files.
    virtual int CloseFile() = 0;

    // Destroys the reader; it must not be used afterwards.
    virtual void Release() = 0;

  protected:
    IRlomfFile() = default;
    virtual ~IRlomfFile() = default;
    IRlomfFile(const IRlomfFile&) = delete;
    IRlomfFile& operator=(const IRlomfFile&) = delete;
};

// Stores a new reader in *reader. Always delivers one; returns 1.
int ZIVI_CreateReaderLomFile(IRlomfFile** reader);
