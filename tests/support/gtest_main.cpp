// main() for every googletest program: prints the pass marker that the Wine
// test runner looks for, only after every test passed.
#include <gtest/gtest.h>
#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(color, "no");
    int rc = RUN_ALL_TESTS();
    if (rc == 0) {
        std::printf("QV-TEST-PASSED\n");
        std::fflush(stdout);
    }
    return rc;
}
