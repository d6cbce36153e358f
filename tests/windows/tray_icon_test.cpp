// The tray icon's structure size by Windows version and its text fields.
#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "windows/tray_icon.h"

namespace {

TEST(TrayIcon, StructureSizeFollowsTheWindowsVersion) {
    // The size tells the shell which fields the structure carries, so 5.0 gets the shortest
    // layout, 5.1 and 5.2 the next, and 6.0 and later the full one.
    struct Case {
        unsigned major, minor;
        UINT size;
    } cases[] = {
        {10, 0, sizeof(NOTIFYICONDATAW)}, {6, 0, sizeof(NOTIFYICONDATAW)}, {5, 2, NOTIFYICONDATAW_V3_SIZE},
        {5, 1, NOTIFYICONDATAW_V3_SIZE},  {5, 0, NOTIFYICONDATAW_V1_SIZE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayStructSize(c.major, c.minor), c.size) << c.major << "." << c.minor;
#ifndef _WIN64
    // The literal sizes hold only for 32-bit builds, because the structure contains handles and
    // its layout grows with them.
    EXPECT_EQ(TrayStructSize(6, 1), 956u);
    EXPECT_EQ(TrayStructSize(5, 1), 952u);
    EXPECT_EQ(TrayStructSize(5, 0), 152u);
#endif
}

TEST(TrayIcon, LongTextsAreCutToTheirFields) {
    wchar_t field[128 + 4];
    // The four characters behind the field are guards: 127 letters and the terminator fill indexes
    // 0 to 127, and index 128 must keep its mark.
    wmemset(field, L'#', 132);
    std::wstring text(300, L'a');
    CopyTrayText(field, 128, text.c_str());
    EXPECT_EQ(wcslen(field), 127u);
    EXPECT_EQ(field[128], L'#');
    // The field still holds the long text, so this passes only if the short copy writes its own
    // terminator.
    CopyTrayText(field, 128, L"short");
    EXPECT_STREQ(field, L"short");
}

}  // namespace
