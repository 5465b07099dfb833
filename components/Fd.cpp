#include "components/Fd.h"

#include <unistd.h>

#include <climits>

namespace fileio {
namespace {

// One call moves at most this much, whatever the caller asks for.
constexpr size_t kLargestCall = size_t{1} << 30;

size_t Chunk(size_t size) {
    return size > kLargestCall ? kLargestCall : size;
}

}  // namespace

void Fd::Reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

int Fd::Close() noexcept {
    if (fd_ < 0)
        return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

ssize_t ReadFullAt(int fd, void* buffer, size_t size, uint64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        if (offset > static_cast<uint64_t>(INT64_MAX)) {
            errno = EOVERFLOW;
            return -1;
        }
        const ssize_t got = RetryInterrupted([&] {
            return ::pread(fd, out + done, Chunk(size - done), static_cast<off_t>(offset));
        });
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool WriteFull(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = RetryInterrupted([&] { return ::write(fd, bytes, Chunk(size)); });
        if (put < 0)
            return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool WriteFullAt(int fd, const void* data, size_t size, uint64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = RetryInterrupted(
            [&] { return ::pwrite(fd, bytes, Chunk(size), static_cast<off_t>(offset)); });
        if (put < 0)
            return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes += put;
        offset += static_cast<uint64_t>(put);
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool SyncFd(int fd) {
    return RetryInterrupted([fd] { return ::fsync(fd); }) == 0;
}

}  // namespace fileio
