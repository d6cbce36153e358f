// The modal dialogs, driven by a helper thread that finds the dialog box the
// test process shows and presses one of its buttons: cancel gives each
// function's empty result; OK in the folder picker gives the chosen folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/script_host.h"

using qvtest::RunScript;

namespace {

BOOL CALLBACK FindDialogBox(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && wcscmp(name, L"#32770") == 0) {
        *(HWND*)found = window;
        return FALSE;
    }
    return TRUE;
}

// Presses button (IDOK or IDCANCEL) of the first dialog box that appears
// within ten seconds; pressed tells whether one did.
class ButtonPresser {
public:
    explicit ButtonPresser(int button)
        : thread_([this, button] {
              for (int i = 0; i < 200 && !pressed; ++i) {
                  HWND dialog = nullptr;
                  EnumWindows(FindDialogBox, (LPARAM)&dialog);
                  if (dialog) {
                      Sleep(300);  // let the dialog finish its start-up
                      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                                   (LPARAM)GetDlgItem(dialog, button));
                      pressed = true;
                  }
                  Sleep(50);
              }
          }) {}
    ~ButtonPresser() { thread_.join(); }
    std::atomic<bool> pressed{false};

private:
    std::thread thread_;
};

}  // namespace

TEST(DialogsScript, CancelGivesTheEmptyResults) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    struct Case {
        const wchar_t* call;
        const wchar_t* result;
    } cases[] = {
        {L"String(SHBrowseForFolder('pick', 0, 0x40))", L"undefined"},
        {L"JSON.stringify(GetOpenFileName({lpstrFilter: 'All\\0*.*\\0', nFilterIndex: 1}))", L"\"\""},
        {L"String(SaveFileName())", L"undefined"},
        {L"String(ChooseFont())", L"undefined"},
    };
    for (const Case& c : cases) {
        ButtonPresser presser(IDCANCEL);
        EXPECT_EQ(RunScript(c.call), c.result) << c.call;
        EXPECT_TRUE(presser.pressed) << c.call;
    }
}

TEST(DialogsScript, FolderPickerOkGivesTheSelectedFolder) {
    ASSERT_TRUE(qvtest::StartScriptHost());
    ButtonPresser presser(IDOK);
    // Whatever folder starts out selected comes back as an existing path.
    std::wstring chosen = RunScript(L"SHBrowseForFolder('pick', 0x1a, 0)");
    EXPECT_TRUE(presser.pressed);
    DWORD attributes = GetFileAttributesW(chosen.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << chosen;
}
