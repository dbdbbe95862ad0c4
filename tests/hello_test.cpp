// Black-box tests of hello: the built program is run as a child process.

#include <gtest/gtest.h>

#include <string>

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
        OutputKind output;
        std::string message;
    };
    for (const Case& failing : {Case{OutputKind::kDevFull, "hello: write error: No space left on device\n"},
                                Case{OutputKind::kClosed, "hello: write error: Bad file descriptor\n"}}) {
        SCOPED_TRACE(failing.message);
        ChildOptions options;
        options.output = failing.output;
        const ChildResult result = RunProgram(kProgram, "", options);
        ExpectFailure(result, failing.message);
    }
}

}  // namespace
