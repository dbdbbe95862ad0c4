// hello: writes a fixed greeting to standard output and ends.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kGreeting = "Hello World!";

[[noreturn]] void FailToWrite(int error) {
    std::fprintf(stderr, "hello: write error: %s\n", std::strerror(error));
    std::exit(EXIT_FAILURE);
}

// Writes all of the text, or ends the program with a write error. A
// standard output in non-blocking mode, set by another process that shares
// it, says EAGAIN where a blocking one would wait: the program waits for it
// with poll, and leaves its flags, which belong to all who share it, alone.
void WriteAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0) {
            // Nothing taken, and no reason given: trying again could loop
            // for ever, so it counts as a device with no room.
            FailToWrite(ENOSPC);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd watched{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&watched, 1, -1) < 0 && errno != EINTR) {
                FailToWrite(errno);
            }
        } else if (errno != EINTR) {
            FailToWrite(errno);
        }
    }
}

}  // namespace

int main(int /*argc*/, char* /*argv*/[]) {
    WriteAll(kGreeting);
    // Some file systems report a failed write only when the file is closed.
    if (::close(STDOUT_FILENO) != 0) {
        FailToWrite(errno);
    }
    return EXIT_SUCCESS;
}
