/*
 * Open picks a free temporary name beside the target and creates it exclusively; Write gathers
 * data in a 64 KiB buffer and records only the first write failure; Commit flushes, closes and
 * renames, and a failure, or an object dropped before Commit, unlinks the temporary.
 */
#include "tools/zovazivi/ReplacedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "components/FileIO.h"

namespace {

// Shared by every object in the process and atomic, so together with the process id each Open
// tries a name no other call in this process has tried.
std::atomic<unsigned> g_serial{0};

// What is buffered before it goes to the file; larger pieces go straight on.
constexpr size_t kBufferSize = size_t{64} << 10;

}  // namespace

ReplacedFile::~ReplacedFile() {
    Remove();
}

// Remove comes first, so opening again discards an earlier uncommitted temporary.
bool ReplacedFile::Open(const std::string& path, std::string& error) {
    Remove();
    path_ = path;
    error_.clear();
    buffer_.clear();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name taken already (by a temporary of another run, say) is passed over.
    // A name near the file system's limit gets a short temporary instead.
    constexpr size_t kLongestName = 255 - 32;
    const std::string stem = name.size() <= kLongestName ? name : std::string("zovazivi");
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder + "." + stem + "." + std::to_string(::getpid()) + "-" +
                                std::to_string(g_serial++) + ".part";
        // O_EXCL never opens a file that already exists; only EEXIST moves on to the next serial,
        // and any other error ends the attempt.
        fd_.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd_) {
            temporary_ = std::move(temporary);
            return true;
        }
        if (errno != EEXIST) {
            error = fileio::ErrnoText(temporary + ": cannot create", errno);
            return false;
        }
    }
    error = fileio::ErrnoText(path + ": no free temporary name beside it", EEXIST);
    return false;
}

void ReplacedFile::Write(const void* data, size_t size) {
    if (!fd_ || !error_.empty())
        return;
    // With 60 KiB buffered, a 10 KiB write flushes the 60 and then buffers the 10; a write of 64
    // KiB or more goes straight to the file after the flush.
    if (buffer_.size() + size <= kBufferSize) {
        buffer_.append(static_cast<const char*>(data), size);
        return;
    }
    if (!Flush())
        return;
    if (size < kBufferSize)
        buffer_.append(static_cast<const char*>(data), size);
    else
        WriteAll(static_cast<const char*>(data), size);
}

bool ReplacedFile::Flush() {
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error_.empty();
}

void ReplacedFile::WriteAll(const char* p, size_t left) {
    if (error_.empty() && !fileio::WriteFull(fd_.Get(), p, left))
        error_ = fileio::ErrnoText(path_ + ": cannot write", errno);
}

bool ReplacedFile::Commit(std::string& error) {
    if (!fd_) {
        error = path_ + ": not open";
        return false;
    }
    Flush();
    // A failure reported at close counts as a write failure, and the rename runs only when nothing
    // failed, so an incomplete file is not renamed over the name.
    if (const int closeError = fd_.Close(); closeError != 0 && error_.empty())
        error_ = fileio::ErrnoText(path_ + ": cannot write", closeError);
    if (error_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0)
        error_ = fileio::ErrnoText(path_ + ": cannot put in place", errno);
    if (!error_.empty()) {
        error = error_;
        Remove();
        return false;
    }
    // Clearing the name keeps the destructor's Remove from unlinking the renamed file.
    temporary_.clear();
    return true;
}

void ReplacedFile::Remove() {
    fd_.Reset();
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool ReplaceFile(const std::string& path, const void* data, size_t size, std::string& error) {
    ReplacedFile file;
    if (!file.Open(path, error))
        return false;
    file.Write(data, size);
    return file.Commit(error);
}
