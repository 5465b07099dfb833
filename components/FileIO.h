// Small POSIX file helpers shared by the ZOVA and ZIVI readers and writers:
// little-endian loads and stores, CRC-32, positioned reads and a buffered
// sequential writer with a sticky error. Descriptors are owned by Fd
// (components/Fd.h), which also holds the calls that retry after EINTR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "components/ByteCursor.h"
#include "components/Fd.h"

namespace fileio {

// One little-endian value at `p`, for code that pokes a single field in
// place; whole structures go through the cursor of ByteCursor.h.
inline uint32_t LoadU32(const unsigned char* p) {
    return ByteReader({p, 4}).U32();
}
inline uint64_t LoadU64(const unsigned char* p) {
    return ByteReader({p, 8}).U64();
}
inline void StoreU32(unsigned char* p, uint32_t v) {
    ByteWriter({p, 4}).U32(v);
}
inline void StoreI32(unsigned char* p, int32_t v) {
    ByteWriter({p, 4}).I32(v);
}
inline void StoreU64(unsigned char* p, uint64_t v) {
    ByteWriter({p, 8}).U64(v);
}

// CRC-32 as zlib's crc32() computes it, continued from `crc` (0 to start),
// for any length.
uint32_t Crc32(uint32_t crc, const void* data, size_t size);

// "<what>: <strerror(errnum)>"
std::string ErrnoText(const std::string& what, int errnum);

// "0x1234ABCD"
std::string Hex32(uint32_t value);

// Four bytes as a quoted text with non-printable bytes escaped: "ZOVA", "\x00AB".
std::string MagicText(const unsigned char* bytes, size_t size);

// A file opened for positioned reads. Never reads more than asked.
class ReadFile {
  public:
    ReadFile() = default;
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Opens a regular file; on failure `error` names the file and the reason.
    bool Open(const std::string& path, std::string& error);
    // Takes over `fd`, a file opened for reading (O_NONBLOCK may be set; it is
    // cleared), shown as `path` in errors. Fails (and closes it) unless it is
    // a regular file.
    bool Adopt(Fd fd, const std::string& path, std::string& error);
    void Close();
    bool IsOpen() const { return static_cast<bool>(fd_); }
    const std::string& Path() const { return path_; }
    // Size in bytes at the time of Open.
    uint64_t Size() const { return size_; }
    // Reads exactly `size` bytes at `offset`; false (with `error`) on an I/O
    // error or when the file ends first.
    bool ReadAt(uint64_t offset, void* buffer, size_t size, std::string& error) const;

  private:
    Fd fd_;
    uint64_t size_ = 0;
    std::string path_;
};

// A file written front to back through a large buffer. The first failure
// sticks: every later call fails and Error() tells the first reason.
class BufferedWriter {
  public:
    static constexpr size_t kBufferSize = size_t{1} << 20;
    // A piece this large goes to the file without passing through the buffer
    // (after what is buffered): copying it would cost more than the call.
    static constexpr size_t kDirectSize = size_t{64} << 10;

    BufferedWriter() = default;
    ~BufferedWriter();
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    // Opens `path` with open(2) `flags` (O_WRONLY | O_CLOEXEC are added) and
    // mode 0666 (less the umask). With O_EXCL an existing file fails with
    // errno EEXIST, which ErrorNumber() reports.
    bool Open(const std::string& path, int flags);
    // The same for the file `name` inside the open folder `dirFd`, shown as
    // `shownPath` in errors.
    bool OpenAt(int dirFd, const std::string& name, const std::string& shownPath, int flags);
    // For a file that will be synced: asks the kernel to start writing the
    // data back each time another `step` bytes have been written, so that
    // the disk works while we do and Sync() waits only for the rest. A hint:
    // durability still comes from Sync(). Call after Open; 0 turns it off.
    void StartWritebackEvery(uint64_t step) { writebackStep_ = step; }
    bool Write(const void* data, size_t size);
    // Writes at an absolute position after flushing the buffer; does not move
    // the sequential end.
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    bool Flush();
    bool Sync();
    // Flushes and closes; false when anything failed.
    bool Close();
    // Closes without flushing (the contents are being thrown away).
    void Abandon();

    bool Failed() const { return failed_; }
    bool IsOpen() const { return static_cast<bool>(fd_); }
    // The open file's descriptor (-1 when closed), for locks held on it.
    int Descriptor() const { return fd_.Get(); }
    int ErrorNumber() const { return errno_; }
    const std::string& Error() const { return error_; }
    // Bytes written so far, buffered ones included.
    uint64_t Size() const { return size_; }

  private:
    bool Fail(const std::string& what, int errnum);
    bool WriteAll(const unsigned char* data, size_t size);
    void StartWriteback();

    Fd fd_;
    std::string path_;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
    uint64_t size_ = 0;
    uint64_t written_ = 0;         // bytes handed to the kernel
    uint64_t writebackStep_ = 0;   // 0: no early writeback
    uint64_t writebackStart_ = 0;  // first byte not yet sent to writeback
    bool failed_ = false;
    int errno_ = 0;
    std::string error_;
};

}  // namespace fileio
