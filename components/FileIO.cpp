/*
 * Implements the helpers declared in FileIO.h: a fast CRC, error and magic texts, a read-only
 * regular file and a buffered writer. ReadFile opens without blocking, uses fstat to confirm a
 * regular file, then clears O_NONBLOCK and records the size. BufferedWriter copies small pieces
 * into a 1 MiB buffer and sends large ones straight to the kernel after a flush. Every kernel
 * write in the writer's own sequence goes through its WriteAll, which counts bytes and may start
 * early writeback. Fail records only the first error, and every later call then returns false.
 */
#include "components/FileIO.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

namespace fileio {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
    // The same CRC as zlib's crc32(), several times faster (carry-less
    // multiplication where the CPU has it): pass-through frames are
    // checked and summed at disk speed.
    return libdeflate_crc32(crc, data, size);
}

std::string ErrnoText(const std::string& what, int errnum) {
    return what + ": " + std::strerror(errnum);
}

// Eleven characters with the terminator fit in 16; for example, 0xAB becomes "0x000000AB".
std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string MagicText(const unsigned char* bytes, size_t size) {
    std::string text = "\"";
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = bytes[i];
        // Quote and backslash are escaped with the unprintable bytes, so the text stays
        // unambiguous; bytes 0x00 'A' give "\x00A".
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text + "\"";
}

// ---------------------------------------------------------------------------

ReadFile::~ReadFile() {
    Close();
}

bool ReadFile::Open(const std::string& path, std::string& error) {
    // Closes first, so a failed Open leaves no earlier file open.
    Close();
    // Without O_NONBLOCK, opening a named pipe waits for a writer, maybe
    // forever. Nothing but a regular file is read, so the flag only matters
    // until fstat has told what the path is.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        // Set even on failure, so Path() names the file that failed.
        path_ = path;
        error = ErrnoText(path + ": cannot open", errno);
        return false;
    }
    return Adopt(std::move(fd), path, error);
}

bool ReadFile::Adopt(Fd fd, const std::string& path, std::string& error) {
    Close();
    path_ = path;
    fd_ = std::move(fd);
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) {
        error = ErrnoText(path + ": cannot read its size", errno);
        Close();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        Close();
        return false;
    }
    const int flags = ::fcntl(fd_.Get(), F_GETFL);
    // Switches to blocking reads; a failure here is reported like a failed open, and the file is
    // closed.
    if (flags < 0 || ::fcntl(fd_.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = ErrnoText(path + ": cannot open", errno);
        Close();
        return false;
    }
    // Fixed here; growth after Adopt is not seen by Size(), though ReadAt still reads whatever
    // pread finds.
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

void ReadFile::Close() {
    fd_.Reset();
    size_ = 0;
}

bool ReadFile::ReadAt(uint64_t offset, void* buffer, size_t size, std::string& error) const {
    // A zero-length read skips this check and succeeds at any offset, because ReadFullAt then
    // makes no call.
    if (size > 0 && offset > static_cast<uint64_t>(INT64_MAX)) {
        error = path_ + ": offset beyond any file";
        return false;
    }
    const ssize_t got = ReadFullAt(fd_.Get(), buffer, size, offset);
    if (got < 0) {
        error = ErrnoText(path_ + ": read error", errno);
        return false;
    }
    // A short count means end of file: offset 100, size 16, got 6 gives "file ends at byte 106, 10
    // more bytes expected".
    if (static_cast<size_t>(got) < size) {
        error = path_ + ": file ends at byte " +
                std::to_string(offset + static_cast<uint64_t>(got)) + ", " +
                std::to_string(size - static_cast<size_t>(got)) + " more bytes expected";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

BufferedWriter::~BufferedWriter() {
    Abandon();
}

bool BufferedWriter::Open(const std::string& path, int flags) {
    return OpenAt(AT_FDCWD, path, path, flags);
}

bool BufferedWriter::OpenAt(int dirFd, const std::string& name, const std::string& shownPath,
                            int flags) {
    Abandon();
    path_ = shownPath;
    failed_ = false;
    errno_ = 0;
    error_.clear();
    used_ = 0;
    size_ = 0;
    written_ = 0;
    writebackStep_ = 0;
    writebackStart_ = 0;
    // A failed openat leaves fd_ at -1, and the writer then stays failed until the next Open.
    fd_.Reset(::openat(dirFd, name.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd_)
        return Fail("cannot create", errno);
    // Allocated only once the file is open; Close and Abandon free it.
    buffer_.resize(kBufferSize);
    return true;
}

bool BufferedWriter::Fail(const std::string& what, int errnum) {
    if (!failed_) {
        failed_ = true;
        errno_ = errnum;
        error_ = ErrnoText(path_ + ": " + what, errnum);
    }
    return false;
}

bool BufferedWriter::WriteAll(const unsigned char* data, size_t size) {
    if (!WriteFull(fd_.Get(), data, size))
        return Fail("write error", errno);
    written_ += size;
    // With a step of 8 MiB and a start of 0, reaching 8.5 MiB written sends [0, 8.5 MiB) to
    // writeback and moves the start to 8.5 MiB.
    if (writebackStep_ > 0 && written_ - writebackStart_ >= writebackStep_)
        StartWriteback();
    // StartWriteback may have failed the writer even though the write itself succeeded.
    return !failed_;
}

void BufferedWriter::StartWriteback() {
    // SYNC_FILE_RANGE_WRITE alone only starts the writeback: it neither waits
    // nor takes a writeback error away from the fsync that follows.
    const auto length = static_cast<off_t>(written_ - writebackStart_);
    if (::sync_file_range(fd_.Get(), static_cast<off_t>(writebackStart_), length,
                          SYNC_FILE_RANGE_WRITE) == 0) {
        writebackStart_ = written_;
    } else if (errno == EIO || errno == ENOSPC || errno == EDQUOT) {
        Fail("write error", errno);  // the data cannot reach the disk
    } else {
        writebackStep_ = 0;  // not supported here, or no memory: Sync() does it all
    }
}

bool BufferedWriter::Write(const void* data, size_t size) {
    if (failed_ || !fd_)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Counted before anything is written, so Size() includes bytes still in the buffer.
    size_ += size;
    if (size < kDirectSize && size <= buffer_.size() - used_) {
        if (size > 0)
            std::memcpy(buffer_.data() + used_, bytes, size);
        used_ += size;
        return true;
    }
    // The piece did not fit; after the flush the buffer is empty, and any piece under kDirectSize
    // fits.
    if (!Flush())
        return false;
    if (size >= kDirectSize)
        return WriteAll(bytes, size);  // a large piece goes straight through
    std::memcpy(buffer_.data(), bytes, size);
    used_ = size;
    return true;
}

bool BufferedWriter::WriteAt(uint64_t offset, const void* data, size_t size) {
    // The flush keeps buffered bytes ahead of this write; written_ and size_ are untouched, so
    // writeback never covers it.
    if (!Flush())
        return false;
    return WriteFullAt(fd_.Get(), data, size, offset) || Fail("write error", errno);
}

bool BufferedWriter::Flush() {
    if (failed_ || !fd_)
        return false;
    const size_t pending = used_;
    // Cleared before writing, so a failed flush never resends; the writer is failed by then
    // anyway.
    used_ = 0;
    return WriteAll(buffer_.data(), pending);
}

bool BufferedWriter::Sync() {
    if (!Flush())
        return false;
    return SyncFd(fd_.Get()) || Fail("fsync failed", errno);
}

bool BufferedWriter::Close() {
    if (!fd_)
        return !failed_;
    // The result is ignored because a failure already sits in failed_; the descriptor is closed
    // regardless.
    Flush();
    if (const int error = fd_.Close(); error != 0)
        Fail("close failed", error);
    buffer_ = {};
    return !failed_;
}

void BufferedWriter::Abandon() {
    // Leaves failed_ and the file on disk as they are.
    fd_.Reset();
    used_ = 0;
    buffer_ = {};
}

}  // namespace fileio
