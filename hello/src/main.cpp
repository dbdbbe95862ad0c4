// hello: writes a fixed greeting to standard output and ends.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

int main() {
    std::cout << "Hello World!" << std::flush;
    // Some file systems report a failed write only when the file is closed.
    if (!std::cout || ::close(STDOUT_FILENO) != 0) {
        std::fprintf(stderr, "hello: write error: %s\n", std::strerror(errno));
        // Not exit, which would flush standard output again, through the
        // descriptor that has just failed.
        std::_Exit(EXIT_FAILURE);
    }
    return 0;
}
