// The output writer library: writes a ZIVI data file and its .dex index.
#pragma once

#include <cstdint>

#include "components/Records.h"

// A writer of one ZIVI output pair, made by CreateWriter. Calls come in this
// order, on one thread: SetFileHead once, SaveImage per image, GetFileHead,
// Final. Final is the last call: it completes the pair and frees the writer.
// A writer whose pair is not wanted (the batch was cancelled) gets Discard
// and then Final, which then commits nothing.
class WlomfFile {
  public:
    // Stores the header. Returns 0 when it is refused, 1 otherwise.
    virtual int SetFileHead(const UniversalTrackInfo_Ex* head) = 0;

    // Appends one image. The record and its JPEG bytes are needed only during
    // the call. Returns the data file's new size, or -1 on failure.
    virtual int64_t SaveImage(const TrackImageJPG_* image) = 0;

    // The stored header (null before SetFileHead succeeded).
    virtual const UniversalTrackInfo_Ex* GetFileHead() = 0;

    // Marks the pair to be thrown away: the following Final removes what this
    // writer wrote and leaves whatever stands under the final names as it is.
    virtual void Discard() = 0;

    // Completes both files and destroys the writer. Returns 1 when the pair
    // now stands complete under its final names, 0 when nothing was committed.
    virtual int Final() = 0;

  protected:
    WlomfFile() = default;
    virtual ~WlomfFile() = default;
    WlomfFile(const WlomfFile&) = delete;
    WlomfFile& operator=(const WlomfFile&) = delete;
};

// Creates a writer for the pair (zero-terminated UTF-8 paths). Returns null
// when either file cannot be created.
WlomfFile* CreateWriter(const char* dataPath, const char* indexPath);
