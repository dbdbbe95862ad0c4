// hello: writes a fixed greeting to standard output and ends.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

namespace {

constexpr std::string_view kGreeting = "Hello World!";

}  // namespace

int main(int /*argc*/, char* /*argv*/[]) {
    // The greeting has no line feed, so it would only be written as the
    // program ends, where a failure goes unseen; flush here to check it.
    errno = 0;
    std::cout << kGreeting << std::flush;
    if (!std::cout) {
        std::fprintf(stderr, "hello: write error: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
