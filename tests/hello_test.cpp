// Black-box tests of hello: the built program is run as a child process.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "child_process.hpp"

namespace {

const std::string kProgram = HELLO_PROGRAM;

TEST(Hello, WritesTheGreetingWithoutLineFeed) {
    const ChildResult result = RunProgram(kProgram, "");
    EXPECT_TRUE(SameBytes(result.out, "Hello World!"));
    ExpectQuietExit(result, 0);
}

TEST(Hello, IgnoresArgumentsAndInput) {
    ChildOptions options;
    options.arguments = {"--help", "-x", "World"};
    const ChildResult result = RunProgram(kProgram, "3\nsome input\n", options);
    EXPECT_TRUE(SameBytes(result.out, "Hello World!"));
    ExpectQuietExit(result, 0);
}

TEST(Hello, NeverWaitsForInput) {
    Child child(kProgram);
    const ChildResult result = child.Wait();  // its input stays open and empty
    EXPECT_TRUE(SameBytes(result.out, "Hello World!"));
    ExpectQuietExit(result, 0);
}

TEST(Hello, FailedWriteIsReported) {
    struct Case {
        const char* name;
        OutputKind output;
        rlim_t file_size_limit;
        std::string written;
        std::string message;
    };
    const std::array<Case, 3> cases{{
        {"full disk", OutputKind::kDevFull, RLIM_INFINITY, "",
         "hello: write error: No space left on device\n"},
        {"closed output", OutputKind::kClosed, RLIM_INFINITY, "",
         "hello: write error: Bad file descriptor\n"},
        // The short write is retried, and only that retry fails.
        {"file-size limit", OutputKind::kFile, 5, "Hello", "hello: write error: File too large\n"},
    }};
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.name);
        ChildOptions options;
        options.output = failing.output;
        options.file_size_limit = failing.file_size_limit;
        const ChildResult result = RunProgram(kProgram, "", options);
        EXPECT_TRUE(SameBytes(result.out, failing.written));
        ExpectFailure(result, failing.message);
    }
}

// A full pipe in non-blocking mode, as another process sharing it may have
// set it, is waited for as a blocking one would be.
TEST(Hello, WaitsForAFullNonBlockingPipe) {
    ChildOptions options;
    options.output_pipe_size = kSmallestPipe;
    options.fill_output = true;
    options.nonblocking_output = true;
    Child child(kProgram, options);
    // Time for the program to find the pipe full.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const ChildResult result = child.Wait();
    EXPECT_TRUE(SameBytes(result.out, std::string(kSmallestPipe, '.') + "Hello World!"));
    ExpectQuietExit(result, 0);
}

}  // namespace
