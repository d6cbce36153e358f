#include <gtest/gtest.h>
#include <windows.h>

// The test programs run as real Windows processes under Wine.
TEST(Runner, RunsUnderWindows) {
    OSVERSIONINFOW vi{sizeof(vi)};
    ASSERT_TRUE(GetVersionExW(&vi));
    EXPECT_GE(vi.dwMajorVersion, 5u);
    EXPECT_EQ(sizeof(void*) == 8, sizeof(INT_PTR) == 8);
}
