/* A demo game: one window that says which game it is and its version.
   The build defines nothing; the publishing step writes game_info.h with
   GAME_TITLE, GAME_VERSION and GAME_ID as wide strings. */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>
#include "game_info.h"

/* The first installed face of a few that have Chinese glyphs. */
static const WCHAR* PickFace(HDC dc) {
    /* Order is preference: the first face that proves to be installed wins. */
    static const WCHAR* faces[] = {L"Microsoft YaHei", L"SimHei", L"SimSun", L"WenQuanYi Micro Hei",
                                   L"Noto Sans CJK SC"};
    for (unsigned i = 0; i < sizeof faces / sizeof faces[0]; ++i) {
        /* CreateFontW succeeds even for a face that is missing, because GDI substitutes another.
           Reading back the name of the face really selected, and comparing it without regard to
           case, is what tells the two apart. */
        HFONT f = CreateFontW(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, faces[i]);
        HGDIOBJ old = SelectObject(dc, f);
        WCHAR got[LF_FACESIZE] = {0};
        GetTextFaceW(dc, LF_FACESIZE, got);
        /* The font has to leave the device context before it can be deleted. */
        SelectObject(dc, old);
        DeleteObject(f);
        if (lstrcmpiW(got, faces[i]) == 0)
            return faces[i];
    }
    return L"Microsoft YaHei";
}

static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        /* BeginPaint also validates the update region; without it WM_PAINT would keep coming. */
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH bg = CreateSolidBrush(RGB(29, 63, 110));
        FillRect(dc, &rc, bg);
        DeleteObject(bg);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        const WCHAR* face = PickFace(dc);
        HFONT big =
            CreateFontW(34, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, face);
        HFONT small =
            CreateFontW(20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0, face);
        HGDIOBJ old = SelectObject(dc, big);
        RECT top = rc;
        /* The two text areas meet around the middle with a 10 pixel gap: for a client height of
           260 the title sits on 134 and the line below starts at 144. */
        top.bottom = rc.bottom / 2 + 4;
        DrawTextW(dc, GAME_TITLE, -1, &top, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
        SelectObject(dc, small);
        RECT bottom = rc;
        bottom.top = rc.bottom / 2 + 14;
        WCHAR line[160];
        wsprintfW(line, L"%s  \x00b7  version %s", GAME_ID, GAME_VERSION);
        DrawTextW(dc, line, -1, &bottom, DT_CENTER | DT_TOP | DT_SINGLELINE);
        /* Putting the old font back frees both created ones for deletion; skipping this would leak
           fonts with each repaint. */
        SelectObject(dc, old);
        DeleteObject(big);
        DeleteObject(small);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE)
            DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        /* Posts WM_QUIT, for which GetMessageW returns 0 and the loop in wWinMain ends. */
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show) {
    (void)prev;
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.lpszClassName = L"QuorvaneDemoGame";
    RegisterClassW(&wc);
    WCHAR title[160];
    wsprintfW(title, L"%s %s", GAME_TITLE, GAME_VERSION);
    HWND hwnd =
        CreateWindowW(wc.lpszClassName, title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                      CW_USEDEFAULT, CW_USEDEFAULT, 520, 300, NULL, NULL, inst, NULL);
    if (!hwnd)
        return 1;
    /* A show value of 0 is SW_HIDE, so it is replaced by SW_SHOWNORMAL. */
    ShowWindow(hwnd, show ? show : SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    /* "--quit-after-ms N" lets scripted runs check that the game starts. */
    if (cmd && wcsncmp(cmd, L"--quit-after-ms ", 16) == 0)
        SetTimer(hwnd, 1, (UINT)_wtoi(cmd + 16), NULL);
    MSG msg;
    /* Comparing with 0 also ends the loop on -1, GetMessageW's error result. */
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        /* Timer 1 is caught here since WndProc has no case for it. DestroyWindow sends WM_DESTROY,
           so a timed exit ends the same way as Escape. */
        if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == 1) {
            DestroyWindow(hwnd);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
