// Host windows driven by the fake engine: real native windows of the web
// window class (under Xvfb), whose views, script values and callbacks are
// the fake engine's. Handlers are invoked as if a window's page called them.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "windows/web_window.h"

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A popup window named name at (x, y), w × h; hidden unless shown (showing
    // a window under Xvfb costs Wine a round trip of a second or two).
    WebWindow* Open(const wchar_t* name, int x, int y, int w, int h, DWORD style = WS_POPUP,
                    DWORD exStyle = 0, bool show = false);
    // Calls the bound function `name` as the page of `caller` (null: no
    // calling window).
    jsValue Call(const char* name, WebWindow* caller, std::vector<jsValue> args);
    // Dispatches messages until done() or the time is up.
    bool PumpUntil(const std::function<bool()>& done, int ms = 3000);
    void Pump(int ms);

    static jsValue S(const std::wstring& s) { return fake::String(s); }
    static jsValue N(double d) { return fake::Number(d); }
};
