// Input as the host delivers it: mouse, wheel, keys and focus through the
// C entry points, with the events pages see and what the engine does by
// default (hover and active states, focus order, text editing with the
// system clipboard, wheel scrolling, the caret).
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <string>

using namespace enginetest;

namespace {

const bool g_registered = [] {
    startEngine({});
    return true;
}();

class EngineInput : public ::testing::Test {
protected:
    void load(const std::string& body, const std::string& style = std::string()) {
        TestFiles::put(
            "input.html",
            "<!DOCTYPE html><html><head><style>body { margin: 0; font: 16px Arial; } " + style +
                "</style></head><body>" + body +
                "<script>window.log = []; function note(s) { log.push(s); }</script></body></html>");
        if (view)
            wkeDestroyWebView(view);
        view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
        wkeResize(view, 400, 300);
        ASSERT_TRUE(loadAndWait(view, "input.html"));
    }
    void TearDown() override {
        if (view)
            wkeDestroyWebView(view);
        pumpFor(20);
    }
    std::string log() { return runText(view, "log.join('|')"); }
    void clearLog() { runText(view, "log = []"); }
    void click(int x, int y) {
        wkeMouseEvent(view, WM_MOUSEMOVE, x, y, 0);
        wkeMouseEvent(view, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        wkeMouseEvent(view, WM_LBUTTONUP, x, y, 0);
    }
    // What WM_KEYDOWN, WM_CHAR and WM_KEYUP bring for one key.
    void key(unsigned vk) {
        wkeKeyDown(view, vk, 0, 0);
        wkeKeyUp(view, vk, 0, 0);
    }
    void type(const std::wstring& text) {
        for (wchar_t c : text)
            wkeKeyPress(view, c, 0, 0);
    }
    void withCtrl(unsigned vk) {
        wkeKeyDown(view, VK_CONTROL, 0, 0);
        wkeKeyDown(view, vk, 0, 0);
        wkeKeyPress(view, vk - 'A' + 1, 0, 0);  // the control character WM_CHAR brings
        wkeKeyUp(view, vk, 0, 0);
        wkeKeyUp(view, VK_CONTROL, 0, 0);
    }
    wkeWebView view = nullptr;
};

TEST_F(EngineInput, AClickReachesTheButtonWithCoordinatesAndBubbles) {
    load(
        "<div id='box' style='position: absolute; left: 50px; top: 40px; padding: 10px'>"
        "<button id='b' style='width: 80px; height: 30px; border: 0; padding: 0'>OK</button></div>",
        "html, body { height: 100%; }");
    runText(
        view,
        "var b = document.getElementById('b');"
        "['mousedown', 'mouseup', 'click'].forEach(function(t) {"
        "  b.addEventListener(t, function(e) { note(t + '@' + e.target.id + ' ' + e.clientX + ',' + "
        "e.clientY +"
        "    ' off ' + e.offsetX + ',' + e.offsetY + ' btn ' + e.button + ' detail ' + e.detail); });"
        "  document.body.addEventListener(t, function(e) { note('body ' + t + ' phase ' + e.eventPhase); });"
        "});");
    click(70, 60);
    EXPECT_EQ(log(),
              "mousedown@b 70,60 off 10,10 btn 0 detail 1|body mousedown phase 3|"
              "mouseup@b 70,60 off 10,10 btn 0 detail 1|body mouseup phase 3|"
              "click@b 70,60 off 10,10 btn 0 detail 1|body click phase 3");
    // Pressed on the button (again: a second click), released outside it:
    // the click goes to the element holding both.
    clearLog();
    wkeMouseEvent(view, WM_LBUTTONDOWN, 70, 60, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, 300, 250, 0);
    EXPECT_EQ(log(),
              "mousedown@b 70,60 off 10,10 btn 0 detail 2|body mousedown phase 3|body mouseup phase 2|"
              "body click phase 2");
}

TEST_F(EngineInput, TwoQuickClicksMakeADoubleClick) {
    load("<div id='d' style='height: 100px'>text</div>");
    runText(view,
            "var d = document.getElementById('d');"
            "['click', 'dblclick'].forEach(function(t) {"
            "  d.addEventListener(t, function(e) { note(t + ' ' + e.detail); }); });");
    click(20, 20);
    click(21, 20);
    EXPECT_EQ(log(), "click 1|click 2|dblclick 2");
}

TEST_F(EngineInput, CancelledEventsAndHandlersDecideWhatTheHostIsTold) {
    load("<div id='d' style='height: 100px'></div>");
    // Nothing listens and nothing happens by default: not handled.
    EXPECT_FALSE(wkeMouseEvent(view, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON));
    EXPECT_FALSE(wkeMouseEvent(view, WM_LBUTTONUP, 10, 10, 0));
    EXPECT_FALSE(wkeKeyDown(view, 'A', 0, 0));
    runText(view,
            "document.getElementById('d').onmousedown = function() { return false; };"
            "document.onkeydown = function(e) { e.preventDefault(); };"
            "document.body.addEventListener('mousedown', function(e) { note('prevented ' + "
            "e.defaultPrevented); });");
    EXPECT_TRUE(wkeMouseEvent(view, WM_LBUTTONDOWN, 10, 10, MK_LBUTTON));
    EXPECT_TRUE(wkeKeyDown(view, 'A', 0, 0));
    EXPECT_EQ(log(), "prevented true");
}

TEST_F(EngineInput, PointerMovesRestyleHoverAndFireBoundaryEvents) {
    load(
        "<div id='outer' style='height: 200px'><div id='a' style='height: 50px'></div>"
        "<div id='b' style='height: 50px'><span id='inner'>in b</span></div></div>",
        "#a:hover { background: rgb(255, 0, 0); } #b:active { background: rgb(0, 0, 255); }");
    runText(view,
            "['a', 'b', 'outer'].forEach(function(id) { var e = document.getElementById(id);"
            "  ['mouseover', 'mouseout', 'mouseenter', 'mouseleave'].forEach(function(t) {"
            "    e.addEventListener(t, function(ev) { if (ev.target === e || !/over|out/.test(t))"
            "      note(t + ' ' + id + (ev.relatedTarget ? ' from/to ' + ev.relatedTarget.id : '')); }); }); "
            "});");
    const char* bg = "getComputedStyle(document.getElementById('%s')).backgroundColor";
    auto bgOf = [&](const char* id) {
        char s[200];
        snprintf(s, sizeof s, bg, id);
        return runText(view, s);
    };
    wkeMouseEvent(view, WM_MOUSEMOVE, 10, 10, 0);
    EXPECT_EQ(bgOf("a"), "rgb(255, 0, 0)");
    EXPECT_EQ(log(), "mouseover a|mouseenter outer|mouseenter a");
    clearLog();
    wkeMouseEvent(view, WM_MOUSEMOVE, 300, 60, 0);
    EXPECT_NE(bgOf("a"), "rgb(255, 0, 0)");
    EXPECT_EQ(log(),
              "mouseout a from/to b|mouseleave a from/to b|mouseover b from/to a|mouseenter b from/to a");
    wkeMouseEvent(view, WM_LBUTTONDOWN, 300, 60, MK_LBUTTON);
    EXPECT_EQ(bgOf("b"), "rgb(0, 0, 255)");
    wkeMouseEvent(view, WM_LBUTTONUP, 300, 60, 0);
    EXPECT_NE(bgOf("b"), "rgb(0, 0, 255)");
}

TEST_F(EngineInput, HitTestingHonoursPointerEventsVisibilityAndScrolling) {
    load(
        "<div id='under' style='position: absolute; left: 0; top: 0; width: 100px; height: 100px'></div>"
        "<div id='ghost' style='position: absolute; left: 0; top: 0; width: 100px; height: 100px; "
        "pointer-events: none'></div>"
        "<div id='hidden' style='position: absolute; left: 0; top: 0; width: 50px; height: 50px; "
        "visibility: hidden'></div>"
        "<div id='list' style='position: absolute; left: 200px; top: 0; width: 100px; height: 100px; "
        "overflow: auto'><div id='r0' style='height: 80px'></div><div id='r1' style='height: "
        "80px'></div></div>");
    struct Case {
        const char* script;
        const char* id;
    };
    const Case cases[] = {
        {"", "under"},
        {"document.getElementById('list').scrollTop = 0", "r0"},
        {"document.getElementById('list').scrollTop = 60", "r1"},
    };
    const int points[][2] = {{20, 20}, {220, 50}, {220, 50}};
    for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
        SCOPED_TRACE(cases[i].id);
        runText(view, cases[i].script);
        std::string s = "document.elementFromPoint(" + std::to_string(points[i][0]) + ", " +
                        std::to_string(points[i][1]) + ").id";
        EXPECT_EQ(runText(view, s), cases[i].id);
        // Mouse events agree with elementFromPoint.
        runText(view, "window.hit = ''; document.onmousemove = function(e) { hit = e.target.id; };");
        wkeMouseEvent(view, WM_MOUSEMOVE, points[i][0], points[i][1], 0);
        EXPECT_EQ(runText(view, "hit"), cases[i].id);
    }
}

TEST_F(EngineInput, TabMovesFocusInOrderWithFocusEvents) {
    load(
        "<input id='a'><input id='b' tabindex='-1'><button id='c'>c</button>"
        "<input id='d' disabled><a id='e' href='#x'>e</a><input id='f' tabindex='2'><input id='g' "
        "type='hidden'>",
        "input:focus { background: rgb(0, 128, 0); }");
    runText(view,
            "['a', 'c', 'e', 'f'].forEach(function(id) { var el = document.getElementById(id);"
            "  ['focus', 'blur', 'focusin', 'focusout'].forEach(function(t) {"
            "    el.addEventListener(t, function() { note(t + ' ' + id); }); }); });");
    std::string order;
    for (int i = 0; i < 5; ++i) {
        key(VK_TAB);
        order += runText(view, "document.activeElement ? document.activeElement.id : 'none'");
    }
    EXPECT_EQ(order,
              "face"
              "f");  // tabindex 2 first, then tree order, then round again
    EXPECT_EQ(runText(view, "getComputedStyle(document.getElementById('f')).backgroundColor"),
              "rgb(0, 128, 0)");
    wkeKeyDown(view, VK_SHIFT, 0, 0);
    key(VK_TAB);
    wkeKeyUp(view, VK_SHIFT, 0, 0);
    EXPECT_EQ(runText(view, "document.activeElement.id"), "e");
    clearLog();
    runText(view, "document.getElementById('a').focus()");
    EXPECT_EQ(log(), "blur e|focusout e|focus a|focusin a");
    // A click on nothing focusable takes the focus away.
    clearLog();
    click(390, 290);
    EXPECT_EQ(log(), "blur a|focusout a");
}

TEST_F(EngineInput, EnterAndSpaceActivateButtonsAndCheckboxes) {
    load(
        "<button id='b'>go</button><input type='checkbox' id='c'><input type='checkbox' id='n'>"
        "<input type='radio' name='r' id='r1' checked><input type='radio' name='r' id='r2'>");
    runText(view,
            "document.getElementById('b').onclick = function() { note('clicked'); };"
            "document.getElementById('c').onchange = function(e) { note('change ' + e.target.checked); };"
            "document.getElementById('n').onclick = function(e) { e.preventDefault(); };");
    runText(view, "document.getElementById('b').focus()");
    key(VK_RETURN);
    runText(view, "document.getElementById('c').focus()");
    key(VK_SPACE);
    EXPECT_EQ(log(), "clicked|change true");
    EXPECT_EQ(runText(view, "String(document.getElementById('c').checked)"), "true");
    // A cancelled click leaves the box as it was.
    runText(view, "document.getElementById('n').focus()");
    key(VK_SPACE);
    EXPECT_EQ(runText(view, "String(document.getElementById('n').checked)"), "false");
    // Checking one radio unchecks the others of its group.
    runText(view, "document.getElementById('r2').focus()");
    key(VK_SPACE);
    EXPECT_EQ(
        runText(view,
                "[document.getElementById('r1').checked, document.getElementById('r2').checked].join()"),
        "false,true");
}

TEST_F(EngineInput, TypingEditsTheFocusedFieldWithInputAndChangeEvents) {
    load(
        "<input id='t' maxlength='12' style='width: 200px'><input id='ro' readonly value='fixed'>"
        "<textarea id='ta'></textarea>");
    runText(view,
            "var t = document.getElementById('t');"
            "t.oninput = function() { note('input ' + t.value); };"
            "t.onchange = function() { note('change ' + t.value); };");
    click(10, 10);
    EXPECT_EQ(runText(view, "document.activeElement.id"), "t");
    type(L"Hi \x4f60\x597d");         // Latin and Chinese
    wkeKeyPress(view, 0xD83D, 0, 0);  // a character beyond the BMP in two halves
    wkeKeyPress(view, 0xDE00, 0, 0);
    EXPECT_EQ(runText(view, "t.value"), "Hi \xe4\xbd\xa0\xe5\xa5\xbd\xf0\x9f\x98\x80");
    EXPECT_EQ(runText(view, "t.value.length + ' ' + t.selectionStart + ' ' + t.selectionEnd"), "7 7 7");
    key(VK_BACK);  // the pair goes as one
    key(VK_HOME);
    key(VK_DELETE);
    wkeKeyDown(view, VK_SHIFT, 0, 0);
    key(VK_END);
    wkeKeyUp(view, VK_SHIFT, 0, 0);
    EXPECT_EQ(runText(view, "t.selectionStart + ',' + t.selectionEnd"), "0,4");
    type(L"abcdefghijklmnop");  // maxlength 12
    EXPECT_EQ(runText(view, "t.value"), "abcdefghijkl");
    EXPECT_EQ(
        log(),
        "input H|input Hi|input Hi |input Hi \xe4\xbd\xa0|input Hi \xe4\xbd\xa0\xe5\xa5\xbd|"
        "input Hi \xe4\xbd\xa0\xe5\xa5\xbd\xf0\x9f\x98\x80|input Hi \xe4\xbd\xa0\xe5\xa5\xbd|"
        "input i \xe4\xbd\xa0\xe5\xa5\xbd|input a|input ab|input abc|input abcd|input abcde|input abcdef|"
        "input abcdefg|input abcdefgh|input abcdefghi|input abcdefghij|input abcdefghijk|"
        "input abcdefghijkl");
    clearLog();
    // Undo takes back the typing as one step.
    withCtrl('Z');
    EXPECT_EQ(runText(view, "t.value"), "i \xe4\xbd\xa0\xe5\xa5\xbd");
    // Leaving the field reports the change once.
    key(VK_TAB);
    EXPECT_EQ(log(), "input i \xe4\xbd\xa0\xe5\xa5\xbd|change i \xe4\xbd\xa0\xe5\xa5\xbd");
    // Read-only fields take the focus but not text; textareas take Enter.
    runText(view, "document.getElementById('ro').focus()");
    type(L"x");
    key(VK_BACK);
    EXPECT_EQ(runText(view, "document.getElementById('ro').value"), "fixed");
    runText(view, "document.getElementById('ta').focus()");
    type(L"a\rb");
    EXPECT_EQ(runText(view, "JSON.stringify(document.getElementById('ta').value)"), "\"a\\nb\"");
    // Script sets the value and the selection.
    runText(view, "t.value = 'script'; t.setSelectionRange(1, 3); t.focus();");
    type(L"X");
    EXPECT_EQ(runText(view, "t.value + ' ' + t.selectionStart"), "sXipt 2");
}

std::wstring clipboardText() {
    std::wstring out;
    if (!OpenClipboard(nullptr))
        return L"<no clipboard>";
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            out = p;
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

TEST_F(EngineInput, CopyCutAndPasteGoThroughTheSystemClipboard) {
    load(
        "<input id='a' value='copy \xe4\xb8\xad\xe6\x96\x87 me'><input id='b'><input id='p' type='password' "
        "value='secret'><textarea id='ta'>line1\nline2</textarea>");
    runText(view, "document.getElementById('a').focus(); document.getElementById('a').select();");
    withCtrl('C');
    EXPECT_EQ(clipboardText(), L"copy \x4e2d\x6587 me");
    runText(view, "document.getElementById('b').focus()");
    withCtrl('V');
    withCtrl('V');
    EXPECT_EQ(runText(view, "document.getElementById('b').value"),
              "copy \xe4\xb8\xad\xe6\x96\x87 mecopy \xe4\xb8\xad\xe6\x96\x87 me");
    // Cut: out of the field, into the clipboard.
    runText(view, "var b = document.getElementById('b'); b.setSelectionRange(0, 5)");
    withCtrl('X');
    EXPECT_EQ(clipboardText(), L"copy ");
    EXPECT_EQ(runText(view, "b.value"), "\xe4\xb8\xad\xe6\x96\x87 mecopy \xe4\xb8\xad\xe6\x96\x87 me");
    // Textarea lines reach the clipboard with CR LF; pasted into a field
    // they lose the break.
    runText(view, "var ta = document.getElementById('ta'); ta.focus(); ta.select()");
    withCtrl('C');
    EXPECT_EQ(clipboardText(), L"line1\r\nline2");
    runText(view, "b.value = ''; b.focus()");
    withCtrl('V');
    EXPECT_EQ(runText(view, "b.value"), "line1line2");
    // A password is never copied out.
    runText(view, "var p = document.getElementById('p'); p.focus(); p.select()");
    withCtrl('C');
    EXPECT_EQ(clipboardText(), L"line1\r\nline2");
}

TEST_F(EngineInput, TheCaretIsReportedAndBlinksOnlyWhileAFieldHasTheFocus) {
    load("<input id='t' style='position: absolute; left: 40px; top: 30px; width: 150px; height: 24px'>");
    wkeRect none = wkeGetCaret(view);
    EXPECT_EQ(none.w + none.h, 0);
    click(60, 40);
    wkeRect start = wkeGetCaret(view);
    EXPECT_GE(start.x, 40);
    EXPECT_LE(start.x, 46);
    EXPECT_GE(start.y, 30);
    EXPECT_LE(start.y + start.h, 60);
    EXPECT_GT(start.h, 10);
    type(L"WW");
    wkeRect after = wkeGetCaret(view);
    EXPECT_GT(after.x, start.x + 15);
    EXPECT_EQ(after.y, start.y);
    // A long text scrolls inside the field: the caret stays in it.
    type(std::wstring(60, L'W'));
    wkeRect end = wkeGetCaret(view);
    EXPECT_LE(end.x, 40 + 160);
    EXPECT_GT(end.x, 40 + 120);
    // Blinking repaints while focused...
    std::vector<uint32_t> buffer(400 * 300);
    wkePaint(view, buffer.data(), 400 * 4);
    EXPECT_TRUE(pumpUntil([&] { return wkeIsDirty(view) != 0; }, 2000));
    // ...stops while the view is not focused (the field keeping the focus)...
    wkeUnfocus(view);
    wkePaint(view, buffer.data(), 400 * 4);
    pumpFor(1200);
    EXPECT_FALSE(wkeIsDirty(view)) << "an unfocused view kept blinking";
    wkeFocus(view);
    // ...and stops with the field's focus.
    runText(view, "document.getElementById('t').blur()");
    wkePaint(view, buffer.data(), 400 * 4);
    pumpFor(1200);
    EXPECT_FALSE(wkeIsDirty(view));
    EXPECT_EQ(wkeGetCaret(view).h, 0);
}

TEST_F(EngineInput, TheWheelScrollsTheListUnderThePointerThenTheDocument) {
    std::string rows;
    for (int i = 0; i < 30; ++i)
        rows += "<div style='height: 20px'>row " + std::to_string(i) + "</div>";
    load("<div id='list' style='height: 100px; overflow: auto'>" + rows +
         "</div>"
         "<div id='tail' style='height: 1000px'></div>");
    runText(view,
            "var list = document.getElementById('list');"
            "list.addEventListener('scroll', function() { note('list ' + list.scrollTop); });"
            "window.addEventListener('scroll', function() { note('page ' + window.pageYOffset); });");
    EXPECT_TRUE(wkeMouseWheel(view, 50, 50, -120, 0));
    EXPECT_EQ(runText(view, "list.scrollTop"), "100");
    for (int i = 0; i < 5; ++i)
        wkeMouseWheel(view, 50, 50, -120, 0);
    // The list stops at its end (600 - 100); the page then moves.
    EXPECT_EQ(runText(view, "list.scrollTop"), "500");
    EXPECT_EQ(log(), "list 100|list 200|list 300|list 400|list 500|page 100");
    // A cancelled wheel scrolls nothing.
    runText(view,
            "window.scrollTo(0, 0); list.addEventListener('wheel', function(e) { e.preventDefault(); "
            "note('wheel ' + e.deltaY); });");
    clearLog();
    EXPECT_TRUE(wkeMouseWheel(view, 50, 10, 120, 0));
    EXPECT_EQ(log(), "wheel -100");
    EXPECT_EQ(runText(view, "list.scrollTop"), "500");
    // scrollIntoView brings a row up.
    runText(view, "list.children[3].scrollIntoView()");
    EXPECT_EQ(runText(view, "list.scrollTop"), "60");
}

TEST_F(EngineInput, ScrollBarThumbsFollowTheDragAndTracksPage) {
    std::string rows;
    for (int i = 0; i < 30; ++i)
        rows += "<div style='height: 20px'>row " + std::to_string(i) + "</div>";
    load("<div id='list' style='height: 100px; overflow-y: auto; overflow-x: hidden'>" + rows + "</div>");
    runText(view,
            "var list = document.getElementById('list'); var rowDown = 0;"
            "list.addEventListener('scroll', function() { note('scroll ' + list.scrollTop); });"
            "list.children[0].onmousedown = function() { rowDown++; };");
    // The thumb (18 px at the top of a 100 px track along the right edge)
    // grabbed 5 px down, moved 41 px: half the track's free room.
    wkeMouseEvent(view, WM_LBUTTONDOWN, 395, 5, MK_LBUTTON);
    wkeMouseEvent(view, WM_MOUSEMOVE, 395, 46, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, 395, 46, 0);
    EXPECT_EQ(runText(view, "list.scrollTop"), "250");
    EXPECT_EQ(log(), "scroll 250");
    // Moves after the release drag nothing; the row under the bar never
    // saw the press.
    wkeMouseEvent(view, WM_MOUSEMOVE, 395, 90, 0);
    EXPECT_EQ(runText(view, "list.scrollTop + ' ' + rowDown"), "250 0");
    // A press on the track below the thumb pages down.
    wkeMouseEvent(view, WM_LBUTTONDOWN, 395, 95, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, 395, 95, 0);
    EXPECT_GT(runNumber(view, "list.scrollTop"), 320);
}

TEST_F(EngineInput, AddressesTheEngineDoesNotServeLeaveThePageInPlace) {
    load(
        "<a id='ext' href='qvbox-unregistered://start/1' style='display: block; height: 30px'>open</a>"
        "<a id='js' href='javascript:note(\"ran\")' style='display: block; height: 30px'>js</a>");
    runText(view, "window.marker = 'still here'");
    click(10, 10);
    click(10, 40);
    runText(view, "location.href = 'qvbox-unregistered://x'");
    pumpFor(200);
    EXPECT_EQ(runText(view, "window.marker"), "still here");
    EXPECT_EQ(log(), "ran");
}

// Frames: a page with one frame of the same origin whose content box is at
// (102, 102) in the view.
class EngineFrameInput : public EngineInput {
protected:
    void loadWithFrame(const std::string& frameBody, const std::string& before = std::string(),
                       const std::string& after = std::string()) {
        TestFiles::put(
            "inner.html",
            "<!DOCTYPE html><html><head><style>body { margin: 0; font: 16px Arial; }</style></head>"
            "<body>" +
                frameBody + "<script>window.log = [];</script></body></html>");
        load(before +
             "<iframe id='f' src='inner.html' onload='note(\"loaded\")' style='position: absolute; left: "
             "100px; top: 100px; width: 200px; height: 120px; border: 2px solid black'></iframe>" +
             after);
        ASSERT_TRUE(pumpUntil([&] { return log() == "loaded"; }));
        clearLog();
    }
    std::string inner(const std::string& expr) {
        return runText(view, "(function(w) { return String(" + expr +
                                 "); })(document.getElementById('f').contentWindow)");
    }
};

TEST_F(EngineFrameInput, PointerKeysAndTabReachTheFramesDocument) {
    loadWithFrame(
        "<button id='b' style='position: absolute; left: 10px; top: 10px; width: 80px; height: "
        "30px'>b</button>"
        "<input id='x' style='position: absolute; left: 10px; top: 50px; width: 120px'>"
        "<script>['mousedown', 'click'].forEach(function(t) {"
        "  document.getElementById('b').addEventListener(t, function(e) {"
        "    log.push(t + ' ' + e.clientX + ',' + e.clientY); }); });</script>",
        "<input id='a'>", "<input id='c' style='position: absolute; left: 0; top: 260px'>");
    runText(view, "document.body.addEventListener('click', function() { note('parent click'); })");
    // The parent's hit test stops at the frame element.
    EXPECT_EQ(runText(view, "document.elementFromPoint(150, 130).id"), "f");
    click(102 + 20, 102 + 15);
    EXPECT_EQ(inner("w.log.join('|')"), "mousedown 20,15|click 20,15");
    EXPECT_EQ(log(), "");
    EXPECT_EQ(runText(view, "document.activeElement.id"), "f");
    EXPECT_EQ(inner("w.document.activeElement.id"), "b");

    // Keys go to the frame's focused field; the caret is given in the view.
    click(102 + 30, 102 + 60);
    type(L"hi");
    EXPECT_EQ(inner("w.document.getElementById('x').value"), "hi");
    wkeRect caret = wkeGetCaret(view);
    EXPECT_GT(caret.x, 102 + 10);
    EXPECT_LT(caret.x, 102 + 130);
    EXPECT_GT(caret.y, 102 + 45);
    EXPECT_LT(caret.y, 102 + 85);

    // A click in the parent takes the focus out of the frame.
    click(5, 5);
    EXPECT_EQ(runText(view, "document.activeElement.id"), "a");
    type(L"!");
    EXPECT_EQ(runText(view, "document.getElementById('a').value"), "!");
    EXPECT_EQ(inner("w.document.getElementById('x').value"), "hi");

    // Tab runs through the frame's fields and out again, both ways.
    std::string order;
    auto where = [&] {
        return runText(view, "document.activeElement.id") + ":" +
               inner("w.document.activeElement ? w.document.activeElement.id : ''");
    };
    for (int i = 0; i < 3; ++i) {
        key(VK_TAB);
        order += where() + " ";
    }
    EXPECT_EQ(order, "f:b f:x c: ");
    wkeKeyDown(view, VK_SHIFT, 0, 0);
    key(VK_TAB);
    std::string back = where();
    key(VK_TAB);
    back += " " + where();
    key(VK_TAB);
    back += " " + where();
    wkeKeyUp(view, VK_SHIFT, 0, 0);
    EXPECT_EQ(back, "f:x f:b a:");
    key(VK_TAB);
    EXPECT_EQ(where(), "f:b");  // Shift was let go inside the frame

    // Script focusing a field of the frame takes the keys there as well.
    click(5, 5);
    inner("w.document.getElementById('x').focus()");
    EXPECT_EQ(runText(view, "document.activeElement.id"), "f");
    type(L"s");
    EXPECT_EQ(inner("w.document.getElementById('x').value.indexOf('s') >= 0"), "true");
    EXPECT_EQ(runText(view, "document.getElementById('a').value"), "!");
}

TEST_F(EngineFrameInput, TheWheelScrollsTheFrameThenThePage) {
    loadWithFrame("<div style='height: 400px'>tall</div>", "<div style='height: 1000px'></div>");
    EXPECT_TRUE(wkeMouseWheel(view, 150, 150, -120, 0));
    EXPECT_EQ(inner("w.scrollY"), "100");
    EXPECT_EQ(runText(view, "String(window.scrollY)"), "0");
    for (int i = 0; i < 5; ++i)
        wkeMouseWheel(view, 150, 150, -120, 0);
    EXPECT_EQ(inner("w.scrollY"), "280");  // 400 - 120: as far as it goes
    EXPECT_NE(runText(view, "String(window.scrollY)"), "0");
}

TEST_F(EngineFrameInput, LinksInAFrameNavigateOnlyTheFrameOrGoToTheShell) {
    TestFiles::put("next.html", "<body><script>window.page = 'next';</script></body>");
    loadWithFrame(
        "<a id='ext' href='qvbox-unregistered://start/1' style='display: block; height: 30px'>open</a>"
        "<a id='next' href='next.html' style='display: block; height: 30px'>next</a>");
    runText(view, "window.marker = 'parent'");
    inner("w.marker = 'frame'");
    click(102 + 10, 102 + 10);
    pumpFor(100);
    EXPECT_EQ(inner("w.marker"), "frame");
    click(102 + 10, 102 + 40);
    ASSERT_TRUE(pumpUntil([&] { return log() == "loaded"; }));
    EXPECT_EQ(inner("w.page"), "next");
    EXPECT_EQ(runText(view, "window.marker"), "parent");
}

}  // namespace

// A drop-down select: its list opens over the page; rows highlight under
// the pointer and the keys, a click or Enter chooses (input, change), a
// press outside or Escape closes it and chooses nothing.
class SelectInput : public EngineInput {
protected:
    void SetUp() override {
        load(
            "<select id='s' style='position: absolute; left: 20px; top: 10px; width: 120px'>"
            "<option>Apple</option><option value='b'>Banana</option><option disabled>Cherry</option>"
            "<optgroup label='More'><option>Damson</option><option>Elder</option></optgroup></select>"
            "<div id='under' style='position: absolute; left: 0; top: 60px; width: 400px; height: "
            "200px'></div>");
        runText(view,
                "var s = document.getElementById('s');"
                "['input', 'change'].forEach(function(t) { s.addEventListener(t, function() {"
                "  note(t + ' ' + s.selectedIndex + ' ' + s.value); }); });"
                "document.getElementById('under').onmousedown = function() { note('under'); };"
                "document.getElementById('under').onclick = function() { note('under click'); };");
        bottom = int(runNumber(view, "s.getBoundingClientRect().bottom"));
    }
    // Rows are 21 to 24 px high, so this point falls in row 1 (Banana) of
    // the list below the select.
    int row1() const { return bottom + 34; }
    bool isDirtyAfterPaint() {
        std::vector<uint32_t> pixels(400 * 300);
        wkePaint(view, pixels.data(), 400 * 4);
        return wkeIsDirty(view);
    }
    int bottom = 0;
};

TEST_F(SelectInput, AClickOpensTheListAndAClickOnARowChooses) {
    std::vector<uint32_t> pixels(400 * 300);
    wkePaint(view, pixels.data(), 400 * 4);
    uint32_t before = pixels[size_t(row1()) * 400 + 20];
    click(60, bottom - 5);
    EXPECT_TRUE(wkeIsDirty(view));
    wkePaint(view, pixels.data(), 400 * 4);
    // The list covers the page below the select: its left edge.
    EXPECT_NE(pixels[size_t(row1()) * 400 + 20], before);
    wkeMouseEvent(view, WM_MOUSEMOVE, 60, row1(), 0);
    EXPECT_TRUE(wkeIsDirty(view));  // the highlight moved
    wkeMouseEvent(view, WM_LBUTTONDOWN, 60, row1(), MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, 60, row1(), 0);
    EXPECT_EQ(log(), "input 1 b|change 1 b");  // the page under the list saw nothing
    EXPECT_EQ(runText(view, "s.options[s.selectedIndex].text"), "Banana");
    // Closed again: the same point is the page's.
    clearLog();
    click(60, row1());
    EXPECT_EQ(log(), "under|under click");
}

TEST_F(SelectInput, APressOutsideOrOnTheSelectClosesWithoutChoosing) {
    click(60, bottom - 5);
    wkeMouseEvent(view, WM_MOUSEMOVE, 60, row1(), 0);
    click(300, 280);  // outside the list, over the page
    EXPECT_EQ(log(), "");
    EXPECT_EQ(runNumber(view, "s.selectedIndex"), 0);
    click(60, row1());
    EXPECT_EQ(log(), "under|under click");
    // A second click on the select closes what the first opened.
    clearLog();
    click(60, bottom - 5);
    click(60, bottom - 5);
    click(60, row1());
    EXPECT_EQ(log(), "under|under click");
}

TEST_F(SelectInput, KeysMoveTheHighlightSkipDisabledRowsAndChoose) {
    struct Case {
        std::vector<unsigned> keys;
        std::string log;
        int index;
    };
    // Each opens the list on Apple; Down skips the disabled Cherry and the
    // group's label.
    const Case cases[] = {
        {{VK_DOWN, VK_RETURN}, "input 1 b|change 1 b", 1},
        {{VK_DOWN, VK_DOWN, VK_RETURN}, "input 3 Damson|change 3 Damson", 3},
        {{VK_END, VK_SPACE}, "input 4 Elder|change 4 Elder", 4},
        {{VK_END, VK_HOME, VK_RETURN}, "", 0},
        {{VK_NEXT, VK_PRIOR, VK_DOWN, VK_F4}, "input 1 b|change 1 b", 1},
        {{VK_DOWN, VK_ESCAPE}, "", 0},
        {{VK_UP, VK_RETURN}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        runText(view, "s.selectedIndex = 0; ''");
        click(60, bottom - 5);
        clearLog();
        for (unsigned k : c.keys)
            key(k);
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(runNumber(view, "s.selectedIndex"), c.index);
        // Closed: the page has the pointer again.
        clearLog();
        click(300, 200);
        EXPECT_EQ(log(), "under|under click");
    }
}

TEST_F(SelectInput, AClosedSelectChoosesWithTheArrowsAndOpensWithAltDown) {
    click(60, bottom - 5);
    key(VK_ESCAPE);
    key(VK_DOWN);
    key(VK_DOWN);  // over Cherry (disabled) to Damson
    EXPECT_EQ(log(), "input 1 b|change 1 b|input 3 Damson|change 3 Damson");
    clearLog();
    key(VK_END);
    key(VK_END);  // already there: nothing
    EXPECT_EQ(log(), "input 4 Elder|change 4 Elder");
    // Alt+Down opens; typing a letter goes to the row it starts.
    wkeKeyDown(view, VK_DOWN, 0, true);
    wkeKeyPress(view, 'b', 0, 0);
    key(VK_RETURN);
    clearLog();
    EXPECT_EQ(runText(view, "s.value"), "b");
    // The page sees the keys of a closed select only.
    runText(view, "s.onkeydown = function(e) { note('key ' + e.keyCode); }; ''");
    key(VK_F4);
    key(VK_DOWN);
    key(VK_ESCAPE);
    EXPECT_EQ(log(), "key 115");
}

TEST_F(SelectInput, TheListClosesWhenItsSelectGoesAwayOrTheViewLosesTheFocus) {
    click(60, bottom - 5);
    EXPECT_FALSE(isDirtyAfterPaint());
    runText(view, "s.parentNode.removeChild(s); ''");
    EXPECT_TRUE(wkeIsDirty(view));
    EXPECT_FALSE(isDirtyAfterPaint());
    click(60, row1());
    EXPECT_EQ(log(), "under|under click");
    load("<select id='t'><option>one</option><option>two</option></select>");
    click(10, 5);
    wkeUnfocus(view);
    wkeFocus(view);
    // Closed, so Down chooses the next option at once.
    key(VK_DOWN);
    EXPECT_EQ(runNumber(view, "document.getElementById('t').selectedIndex"), 1);
}

TEST_F(EngineInput, SelectsAndOptionsToScript) {
    load(
        "<select id='s'><option id='a'>  Apple\n pie </option><option value='b' selected>Banana</option>"
        "<optgroup label='G'><option id='c' label='Cee'>Cherry</option></optgroup></select>"
        "<select id='empty'></select><div id='d'></div>");
    struct Case {
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"s.options.length + ' ' + s.selectedIndex + ' ' + s.value", "3 1 b"},
        {"a.text + '|' + a.value + '|' + a.index + '|' + a.selected", "Apple pie|Apple pie|0|false"},
        {"c.text + '|' + c.index", "Cherry|2"},
        {"s.selectedIndex = 2; s.value + ' ' + c.selected + ' ' + s.options[1].selected",
         "Cherry true false"},
        {"s.value = 'b'; s.selectedIndex", "1"},
        {"a.selected = true; s.selectedIndex + ' ' + s.options[1].selected", "0 false"},
        {"s.selectedIndex = 99; s.selectedIndex", "0"},
        {"empty.selectedIndex + ' ' + empty.options.length + ' [' + empty.value + ']'", "-1 0 []"},
        // Other elements keep what a page stores under these names.
        {"d.index = 5; d.selected = 'x'; d.text = 't'; d.index + d.selected + d.text + d.textContent.length",
         "5xt0"},
    };
    runText(view,
            "var s = document.getElementById('s'), a = document.getElementById('a'),"
            " c = document.getElementById('c'), empty = document.getElementById('empty'),"
            " d = document.getElementById('d'); ''");
    for (const Case& c : cases)
        EXPECT_EQ(runText(view, c.script), c.expected) << c.script;
}

// Ordinary text: dragging selects across boxes and blocks, two clicks a
// word, three a block; the selection is painted, read by script and copied
// with Ctrl+C; text under user-select: none stays out of it.
TEST_F(EngineInput, DraggingSelectsTextWhichIsPaintedReadAndCopied) {
    load(
        "<p id='a' style='margin: 0 0 10px'><span id='hello'>Hello</span> <b id='brave'>brave</b> world</p>"
        "<p id='b' style='margin: 0 0 10px'><span id='second'>Second</span> line</p>"
        "<p id='c' style='margin: 0; user-select: none'><span id='no'>Not this</span></p>"
        "<p id='d' style='margin: 0'><span id='tail'>Tail</span></p>");
    auto rect = [&](const char* id, const char* side) {
        return int(runNumber(
            view, std::string("document.getElementById('") + id + "').getBoundingClientRect()." + side));
    };
    auto selection = [&] { return runText(view, "String(window.getSelection())"); };
    auto drag = [&](int x0, int y0, int x1, int y1) {
        wkeMouseEvent(view, WM_LBUTTONDOWN, x0, y0, MK_LBUTTON);
        wkeMouseEvent(view, WM_MOUSEMOVE, (x0 + x1) / 2, (y0 + y1) / 2, MK_LBUTTON);
        wkeMouseEvent(view, WM_MOUSEMOVE, x1, y1, MK_LBUTTON);
        wkeMouseEvent(view, WM_LBUTTONUP, x1, y1, 0);
        pumpFor(600);  // the next press is no double click
    };
    int rowA = (rect("hello", "top") + rect("hello", "bottom")) / 2;
    int rowB = (rect("second", "top") + rect("second", "bottom")) / 2;
    int rowC = (rect("no", "top") + rect("no", "bottom")) / 2;
    int rowD = (rect("tail", "top") + rect("tail", "bottom")) / 2;
    struct Case {
        int x0, y0, x1, y1;
        const char* text;
    };
    const Case cases[] = {
        // Across inline boxes and into the next block.
        {1, rowA, rect("second", "right") - 1, rowB, "Hello brave world\nSecond"},
        // Backwards works the same way.
        {rect("second", "right") - 1, rowB, rect("brave", "left") + 1, rowA, "brave world\nSecond"},
        // Over text that cannot be selected: it is left out.
        {rect("second", "left"), rowB, rect("tail", "right") + 2, rowD, "Second line\nTail"},
        // Starting on it selects nothing.
        {rect("no", "left") + 2, rowC, rect("tail", "right") - 1, rowD, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        drag(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(selection(), c.text);
    }

    // Two clicks select a word, three the block.
    int braveX = (rect("brave", "left") + rect("brave", "right")) / 2;
    wkeMouseEvent(view, WM_LBUTTONDOWN, braveX, rowA, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, braveX, rowA, 0);
    wkeMouseEvent(view, WM_LBUTTONDOWN, braveX, rowA, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, braveX, rowA, 0);
    EXPECT_EQ(selection(), "brave");
    // The word is painted highlighted, and only while selected.
    std::vector<uint32_t> pixels(400 * 300);
    auto highlighted = [&](const char* id) {
        wkePaint(view, pixels.data(), 400 * 4);
        int n = 0;
        for (int y = rect(id, "top"); y < rect(id, "bottom"); ++y)
            for (int x = rect(id, "left"); x < rect(id, "right"); ++x)
                n += pixels[size_t(y) * 400 + x] == 0xFFB4D5FEu;
        return n;
    };
    EXPECT_GT(highlighted("brave"), 20);
    EXPECT_EQ(highlighted("hello"), 0);
    wkeMouseEvent(view, WM_LBUTTONDOWN, braveX, rowA, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, braveX, rowA, 0);
    EXPECT_EQ(selection(), "Hello brave world");
    EXPECT_GT(highlighted("hello"), 20);
    withCtrl('C');
    EXPECT_EQ(clipboardText(), L"Hello brave world");

    // A click elsewhere clears it; script can clear it too.
    pumpFor(600);
    click(300, 280);
    EXPECT_EQ(selection(), "");
    EXPECT_EQ(highlighted("hello"), 0);
    withCtrl('A');
    EXPECT_EQ(selection(), "Hello brave world\nSecond line\nTail");
    runText(view, "getSelection().removeAllRanges()");
    EXPECT_EQ(runText(view, "document.getSelection().rangeCount + ' ' + getSelection().isCollapsed"),
              "0 true");
}

// Up and Down in a textarea go by the lines it shows, wrapped ones too,
// and keep to the column where they started.
TEST_F(EngineInput, UpAndDownInATextareaFollowWrappedLines) {
    // 9.6 px per character: ten fit on a line, so the text wraps after "bbbb ".
    load(
        "<textarea id='t' style='font: 16px monospace; width: 100px; height: 80px; padding: 0; border: 0'>"
        "aaaa bbbb cccc dddd\nee</textarea>");
    runText(view, "var t = document.getElementById('t'); t.focus(); t.setSelectionRange(2, 2); ''");
    struct Step {
        unsigned key;
        bool shift;
        const char* selection;
    };
    const Step steps[] = {
        {VK_DOWN, false, "12,12"},  // the wrapped second line, same column
        {VK_DOWN, false, "22,22"},  // "ee": its end is before the column
        {VK_DOWN, false, "22,22"},  // the last line: to the end
        {VK_UP, false, "12,12"},    // back to the column where the run began
        {VK_UP, true, "2,12"},      // Shift extends upwards
        {VK_UP, false, "0,0"},      // from the first line: to the start
    };
    for (const Step& s : steps) {
        if (s.shift)
            wkeKeyDown(view, VK_SHIFT, 0, 0);
        key(s.key);
        if (s.shift)
            wkeKeyUp(view, VK_SHIFT, 0, 0);
        EXPECT_EQ(runText(view, "t.selectionStart + ',' + t.selectionEnd"), s.selection)
            << (s.key == VK_UP ? "up" : "down");
    }
}

// offsetX/Y are from the target's padding edge wherever the page and the
// boxes around it are scrolled; pageX/Y add the document's scroll.
TEST_F(EngineInput, MouseCoordinatesInAScrolledPage) {
    load(
        "<div style='height: 150px'></div>"
        "<div id='list' style='height: 100px; overflow: auto'><div style='height: 60px'></div>"
        "<div id='t' style='height: 40px; margin-left: 30px'></div><div style='height: 200px'></div></div>"
        "<div style='height: 1000px'></div>");
    runText(view,
            "scrollTo(0, 100); document.getElementById('list').scrollTop = 50;"
            "document.getElementById('t').onmousedown = function(e) {"
            "  note([e.clientX, e.clientY, e.pageX, e.pageY, e.offsetX, e.offsetY].join()); }; ''");
    // t is at page y 150 + 60 - 50 = 160, view y 60.
    wkeMouseEvent(view, WM_LBUTTONDOWN, 35, 65, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, 35, 65, 0);
    EXPECT_EQ(log(), "35,65,35,165,5,5");
}
