// Descriptors for the harness: an owned file descriptor, pipes, and the
// exception that reports a failed system call.
#pragma once

#include <utility>

// An owned file descriptor, closed when its owner goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    [[nodiscard]] int Get() const { return fd_; }
    [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
    void Reset();

private:
    int fd_ = -1;
};

// Two connected descriptors, each closing on exec: a pipe's, a socket
// pair's, or a pseudo-terminal's (its main side as the read end).
struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Throws std::system_error for errno, saying what failed.
[[noreturn]] void ThrowSystemError(const char* what);

// The descriptor, or a std::system_error where it is negative.
Fd Checked(int fd, const char* what);

Pipe MakePipe();
