// Black-box tests of hello: the built program is run as a child process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"

namespace {

const std::string kProgram = HELLO_PROGRAM;

TEST(Hello, WritesTheGreetingWithoutLineFeed) {
    const ChildResult result = RunProgram(kProgram, "");
    EXPECT_TRUE(SameBytes(result.out, "Hello World!"));
    ExpectQuietExit(result, 0);
}

TEST(Hello, IgnoresArgumentsAndInput) {
    const ChildResult result =
        RunProgram(kProgram, "3\nsome input\n", {.arguments = {"--help", "-x", "World"}});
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
        ChildOptions options;
        std::string written;
        std::string message;
    };
    const std::vector<Case> cases = {
        {.name = "full disk",
         .options = {.output = OutputKind::kDevFull},
         .written = "",
         .message = "hello: write error: No space left on device\n"},
        {.name = "closed output",
         .options = {.output = OutputKind::kClosed},
         .written = "",
         .message = "hello: write error: Bad file descriptor\n"},
        // The short write is retried, and only that retry fails.
        {.name = "file-size limit",
         .options = {.output = OutputKind::kFile, .file_size_limit = 5},
         .written = "Hello",
         .message = "hello: write error: File too large\n"},
        // A full pipe in non-blocking mode, as another process sharing it may
        // have set it, fails at once rather than being waited for.
        {.name = "full non-blocking pipe",
         .options = {.nonblocking_output = true, .output_pipe_size = kSmallestPipe, .fill_output = true},
         .written = std::string(kSmallestPipe, '.'),
         .message = "hello: write error: Resource temporarily unavailable\n"},
    };
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.name);
        // The output is not read until the program has ended, so that a full
        // pipe stays full.
        Child child(kProgram, failing.options);
        EXPECT_TRUE(child.WaitUntilEnded());
        const ChildResult result = child.Wait();
        EXPECT_TRUE(SameBytes(result.out, failing.written));
        ExpectFailure(result, failing.message);
    }
}

// Some file systems report a failed write only when the file is closed.
TEST(Hello, FailedCloseIsReported) {
    const ChildOptions options{.failing_call = FailingCall::kCloseOutput};
    if (const std::string why = WhyCannotStart(options); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ChildResult result = RunProgram(kProgram, "", options);
    EXPECT_TRUE(SameBytes(result.out, "Hello World!"));
    ExpectFailure(result, "hello: write error: Input/output error\n");
}

}  // namespace
