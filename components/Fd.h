// An owned file descriptor, and the system calls on descriptors that a
// signal may interrupt, each repeated here and nowhere else until it is not.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace fileio {

// One open descriptor, closed when its owner goes. Move-only.
class Fd {
  public:
    Fd() = default;
    // Takes over `fd` (-1: none).
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    // The descriptor, still owned here; -1 when there is none.
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes over `fd`.
    void Reset(int fd = -1) noexcept;
    // Closes the descriptor held now: 0, or the errno of a close that
    // failed (the descriptor is gone all the same; close is never repeated).
    int Close() noexcept;

  private:
    int fd_ = -1;
};

// Calls `call` again for as long as it returns -1 with errno EINTR.
template <class Call>
auto RetryInterrupted(Call&& call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

// Reads `size` bytes at `offset` in as many calls as it takes, stopping
// early only at the end of the file: the bytes read, or -1 with errno set.
ssize_t ReadFullAt(int fd, void* buffer, size_t size, uint64_t offset);

// Writes all `size` bytes, at the file position or at `offset`, in as many
// calls as it takes. False with errno set; EIO when a call wrote nothing.
bool WriteFull(int fd, const void* data, size_t size);
bool WriteFullAt(int fd, const void* data, size_t size, uint64_t offset);

// fsync(2). False with errno set.
bool SyncFd(int fd);

}  // namespace fileio
