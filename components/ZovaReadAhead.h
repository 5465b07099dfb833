// Reads and checks the block of the frame that will most likely be asked for
// next, on a thread of its own, while the caller works on the current frame.
// A pass-through conversion spends most of its time copying bytes: the reader
// copies each block out of the page cache and sums it, the writer copies it
// back in and sums it again. With the read done ahead, the two copies run on
// two cores.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/FileIO.h"
#include "components/ZovaFormat.h"

class ZovaReadAhead {
  public:
    // How a block is read: ReadZovaBlock, or a stand-in that tests use to
    // make a read fail in ways real files cannot.
    using ReadBlock = bool (*)(const fileio::ReadFile& data, const ZovaIndexEntry& entry,
                               std::vector<unsigned char>& block, std::string& error);

    explicit ZovaReadAhead(const fileio::ReadFile& data, ReadBlock read = ReadZovaBlock)
        : data_(data), read_(read) {}
    ~ZovaReadAhead() { Stop(); }
    ZovaReadAhead(const ZovaReadAhead&) = delete;
    ZovaReadAhead& operator=(const ZovaReadAhead&) = delete;

    // Starts reading the block of `entry` in the background (the thread is
    // started by the first call). Nothing must be in flight. False when no
    // thread could be started; the caller then reads on its own.
    bool Start(const ZovaIndexEntry& entry);

    // When the block in flight is that of `frameNumber`: waits for it, swaps
    // it into `block` (which hands the caller's old buffer over for the next
    // read), stores what ReadZovaBlock returned in `ok` and its message in
    // `error`, and returns true (a read that threw, for want of memory or
    // otherwise, is a failed read with a message: no exception leaves the
    // thread). Otherwise waits for any block in flight, drops it and returns
    // false.
    bool Take(int32_t frameNumber, std::vector<unsigned char>& block, bool& ok, std::string& error);

    // Waits for the block in flight, if any, and ends the thread. Must come
    // before the data file is closed.
    void Stop();

  private:
    void Run();

    const fileio::ReadFile& data_;
    const ReadBlock read_;
    std::thread thread_;
    bool noThread_ = false;  // starting the thread failed once: read in the caller

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool pending_ = false;  // a block was asked for and not yet taken
    bool done_ = false;     // ... and it has been read
    ZovaIndexEntry entry_{};
    // Owned by the thread while pending_ && !done_, by the caller otherwise.
    std::vector<unsigned char> block_;
    bool ok_ = false;
    std::string error_;
};
