// The output writer library: writes a ZIVI data file and its .dex index.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

// What the writer library tells its caller beyond the result of a call.
struct WriterReport {
    // Why the last CreateWriterIn, SaveImage or Final failed: the system's
    // error number of the call that failed and a text naming the file
    // concerned and what happened, in the C library's words
    // ("/out/.run.zivi.….zivi-part: write error: No space left on device").
    // Besides the system's own: EWOULDBLOCK when another process held the
    // pair's lock through the whole wait ("/out/.zivi-commit-…: locked by
    // process 4711 (waited 5 s)"), ECANCELED when the cancel flag ended that
    // wait, EEXIST when a file that is not this converter's stands where the
    // pair's commit needs it (it is also in `refused`), and 0 for a mistake
    // of the caller (an image before the header). Empty while nothing failed.
    int error = 0;
    std::string failure;
    // Files in the output folder that were not trusted and were left as they
    // were, each with why ("/out/.zivi-commit-…: owned by another user (uid
    // 1002)"). Only added to.
    std::vector<std::string> refused;
};

// What a writer is given besides the two paths.
struct WriterContext {
    // A wait for another converter's lock on the pair ends when this is set.
    const std::atomic<bool>* cancel = nullptr;
    // Where failures and refusals are told; may be null. It must outlive
    // the writer (Final reports into it).
    WriterReport* report = nullptr;
};

// Creates a writer for the pair (zero-terminated UTF-8 paths, "DIR/BASE.zivi"
// and "DIR/BASE.dex"). Returns null when either file cannot be created, or
// when what a converter that ended part way left of this pair's commit
// cannot be set right: a lock on it that another process holds for more than
// 5 seconds, or a file there that is not this converter's. CreateWriter is
// CreateWriterIn without a cancel flag or a report.
WlomfFile* CreateWriter(const char* dataPath, const char* indexPath);
WlomfFile* CreateWriterIn(const char* dataPath, const char* indexPath,
                          const WriterContext& context);

// Sets right what converters that ended part way left in the output folder
// `dir`: rolls their commits forward and removes their temporaries, reading
// the folder once. Run once per batch, before its first writer; skips
// whatever a living converter holds and never waits for it; leaves what is
// not this converter's and names it in context.report->refused. Fails
// nothing: what it cannot do is left for the writer of that pair.
void SweepOutputFolder(const char* dir, const WriterContext& context);
