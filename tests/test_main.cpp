// The test program's entry: GoogleTest's, except that an unusable
// QUORVELL_TEST_TIME_SCALE stops it at once, in one line.

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "child_process.hpp"

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    try {
        TimeScale();
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "program_tests: %s\n", error.what());
        return 1;
    }
    return RUN_ALL_TESTS();
}
