// The test program's entry: GoogleTest's, with two differences. An unusable
// QUORVELL_TEST_TIME_SCALE stops it at once, in one line. And the tests of a
// suite whose set-up has failed fail, where GoogleTest would mark them
// skipped: ctest takes GoogleTest's word for a skip as a skip, whatever the
// test program's exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "child_process.hpp"

namespace {

class FailTestsOfAFailedSetUp : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override {
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite != nullptr && suite->ad_hoc_test_result().Failed()) {
            ADD_FAILURE() << "the set-up of the test suite " << suite->name() << " failed";
        }
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    try {
        TimeScale();
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "program_tests: %s\n", error.what());
        return 1;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new FailTestsOfAFailedSetUp);
    return RUN_ALL_TESTS();
}
