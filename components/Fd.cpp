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

// Writes all `size` bytes with `write(bytes, n, done)`, a call that writes
// up to n bytes after the `done` written so far, in as many calls as it
// takes. False with errno set; EIO when a call wrote nothing.
template <class Write>
bool WriteAll(const void* data, size_t size, Write write) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t done = 0;
    while (size > 0) {
        const ssize_t put = RetryInterrupted([&] { return write(bytes, Chunk(size), done); });
        if (put < 0)
            return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes += put;
        done += static_cast<uint64_t>(put);
        size -= static_cast<size_t>(put);
    }
    return true;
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
    return WriteAll(data, size, [fd](const unsigned char* bytes, size_t n, uint64_t /*done*/) {
        return ::write(fd, bytes, n);
    });
}

bool WriteFullAt(int fd, const void* data, size_t size, uint64_t offset) {
    return WriteAll(data, size, [fd, offset](const unsigned char* bytes, size_t n, uint64_t done) {
        return ::pwrite(fd, bytes, n, static_cast<off_t>(offset + done));
    });
}

bool SyncFd(int fd) {
    return RetryInterrupted([fd] { return ::fsync(fd); }) == 0;
}

}  // namespace fileio
