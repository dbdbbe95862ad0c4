/*
 * Closes, moves and creates owned file descriptors, where -1 marks an Fd that owns nothing, and
 * turns failed calls into exceptions carrying errno.
 */
#include "descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::Reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void ThrowSystemError(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

Fd Checked(int fd, const char* what) {
    if (fd < 0) {
        ThrowSystemError(what);
    }
    return Fd(fd);
}

Pipe MakePipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        ThrowSystemError("pipe2");
    }
    return {.read_end = Fd(ends[0]), .write_end = Fd(ends[1])};
}
