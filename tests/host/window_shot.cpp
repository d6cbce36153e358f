// A layered host window on the real engine, for a screenshot taken from the
// X server by window_shot.sh: the page's shape and partial alpha must reach
// the screen through the window's present path. The program shows the
// window, says so, and keeps it up until the script has taken its picture.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/support/script_host.h"

using qvtest::RunScript;

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: window_shot <file that ends the run>\n");
        return 2;
    }
    if (!qvtest::StartScriptHost())
        return 1;
    const char* html =
        "<!DOCTYPE html><html><head><style>"
        "html, body { margin: 0; background: transparent; }"
        "#menu { position: absolute; left: 10px; top: 10px; width: 140px; height: 70px; border-radius: 14px;"
        " background: rgba(30, 40, 60, 0.85); color: white; font: bold 14px Arial; box-sizing: border-box;"
        " padding: 12px; }"
        "#item { color: #ffd040; font-weight: normal; }"
        "#dot { position: absolute; left: 160px; top: 20px; width: 50px; height: 50px; border-radius: 25px;"
        " background: #30c060; }"
        "</style></head><body><div id=\"menu\">Tray menu<br><span id=\"item\">Open the box</span></div>"
        "<div id=\"dot\"></div><script>var ready = true;</script></body></html>\n";
    std::wstring path = qvtest::TestDirectory() + L"\\qv_script_host\\shot.html";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, html, DWORD(strlen(html)), &written, nullptr)) {
        fprintf(stderr, "window_shot: cannot write the page\n");
        return 1;
    }
    CloseHandle(file);
    // A borderless layered popup, as the tray menu and the main window are.
    RunScript(L"wkeCreateWindow('qv_shot', 0x80000000, 0x80000, '', 'shot.html')");
    HWND window = nullptr;
    bool loaded = qvtest::PumpUntil([&] {
        window = FindWindowW(L"S_8271_engine_v1 wke", L"qv_shot");
        return window && RunScript(L"wkeRunJS('qv_shot', 'window.ready === true')") == L"true";
    });
    if (!loaded) {
        fprintf(stderr, "window_shot: the window or its page did not come up\n");
        return 1;
    }
    SetWindowPos(window, HWND_TOPMOST, 40, 40, 220, 90, SWP_SHOWWINDOW);
    qvtest::Pump(1500);
    printf("QV-SHOT-READY\n");
    fflush(stdout);
    std::wstring done(argv[1], argv[1] + strlen(argv[1]));
    qvtest::PumpUntil([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000);
    DestroyWindow(window);
    qvtest::Pump(50);
    printf("QV-TEST-PASSED\n");
    return 0;
}
