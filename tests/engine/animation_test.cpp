// Transitions and animations running in real time through the engine's
// interface: their events in order, reversing and cancelling, play state,
// what a frame costs (paint-only values do not lay out) and the idle page
// afterwards (no timer, no wakes). The values at fixed progress are checked
// against the reference browser by the layout corpus (animations.html).
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <string>

using namespace enginetest;

namespace {

const bool g_started = [] {
    startEngine({});
    return true;
}();

// Messages the caller's loop gets in ms, and a paint whenever the view is
// dirty (as a host does): each message is a wake of an idle process.
int wakesDuring(wkeWebView view, int ms) {
    std::vector<uint32_t> pixels(size_t(320) * 240);
    int wakes = 0;
    ULONGLONG end = GetTickCount64() + ULONGLONG(ms);
    while (GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ++wakes;
            DispatchMessageW(&msg);
        }
        if (wkeIsDirty(view))
            wkePaint(view, pixels.data(), 320 * 4);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return wakes;
}

// Pumps with paints, as the host's loop does.
bool runUntil(wkeWebView view, const std::string& condition, int timeoutMs = 5000) {
    std::vector<uint32_t> pixels(size_t(320) * 240);
    return pumpUntil(
        [&] {
            if (wkeIsDirty(view))
                wkePaint(view, pixels.data(), 320 * 4);
            return runText(view, condition) == "true";
        },
        timeoutMs);
}

class Animations : public ::testing::Test {
protected:
    void SetUp() override {
        view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
        wkeResize(view, 320, 240);
    }
    void TearDown() override { wkeDestroyWebView(view); }
    void load(const std::string& html) {
        TestFiles::put("anim.html", html);
        ASSERT_TRUE(loadAndWait(view, "anim.html"));
    }
    // A page that logs the events of #b as "type:name:elapsed".
    void loadLogging(const std::string& style, const std::string& body = "<div id=b></div>") {
        load("<!DOCTYPE html><style>" + style + "</style><body>" + body +
             "<script>var log = [];"
             "['transitionrun','transitionstart','transitionend','transitioncancel','animationstart',"
             "'animationiteration','animationend','animationcancel'].forEach(function (t) {"
             "  document.addEventListener(t, function (e) { log.push(e.type + ':' + (e.propertyName || "
             "e.animationName) + ':' + Math.round(e.elapsedTime * 1000)); }); });"
             "var b = document.getElementById('b');</script></body>");
    }
    wkeWebView view = nullptr;
};

TEST_F(Animations, TransitionRunsToItsEndWithItsEventsThenTheIdlePageHasNoTimer) {
    loadLogging("#b { width: 10px; height: 10px; background: red; transition: width 150ms linear; }");
    runText(view, "b.offsetWidth; b.style.width = '110px'; b.offsetWidth");
    // Halfway there after about half the time.
    EXPECT_TRUE(runUntil(view, "b.offsetWidth > 20 && b.offsetWidth < 100", 2000));
    EXPECT_TRUE(runUntil(view, "log.length >= 3", 3000)) << runText(view, "log.join()");
    EXPECT_EQ(runText(view, "log.join()"),
              "transitionrun:width:0,transitionstart:width:0,transitionend:width:150");
    EXPECT_EQ(runText(view, "getComputedStyle(b).width"), "110px");
    // Nothing moves: no frame timer, no wakes, nothing to repaint.
    EXPECT_EQ(wakesDuring(view, 300), 0);
    EXPECT_FALSE(wkeIsDirty(view));
}

TEST_F(Animations, ReversingACancelledTransitionAndDisplayNone) {
    loadLogging("#b { width: 100px; height: 10px; transition: width 100s linear; }");
    runText(view,
            "b.offsetWidth; b.style.width = '300px'; b.offsetWidth; b.style.width = '100px'; b.offsetWidth");
    // The second is the first in reverse: a new transition cancels the old.
    EXPECT_TRUE(runUntil(view, "log.length >= 5", 2000)) << runText(view, "log.join()");
    EXPECT_EQ(runText(view, "log.map(function (l) { return l.split(':')[0]; }).join()"),
              "transitionrun,transitionstart,transitioncancel,transitionrun,transitionstart");
    EXPECT_TRUE(runUntil(view, "parseFloat(getComputedStyle(b).width) <= 101", 1000));
    runText(view, "b.style.width = '200px'; b.offsetWidth; b.style.display = 'none'; b.offsetWidth");
    EXPECT_TRUE(runUntil(view, "log[log.length - 1].indexOf('transitioncancel') == 0", 2000))
        << runText(view, "log.join()");
    // Removed from the page: nothing runs any more.
    EXPECT_EQ(wakesDuring(view, 200), 0);
}

TEST_F(Animations, AnimationIteratesAndEnds) {
    loadLogging(
        "@keyframes k { from { margin-left: 0px } to { margin-left: 100px } }"
        "#b { height: 10px; animation: k 60ms linear 3 forwards; }");
    EXPECT_TRUE(runUntil(view, "log.length >= 4", 3000)) << runText(view, "log.join()");
    EXPECT_EQ(runText(view, "log.join()"),
              "animationstart:k:0,animationiteration:k:60,animationiteration:k:120,animationend:k:180");
    // Filling forwards: the last keyframe's value stays, with no timer.
    EXPECT_EQ(runText(view, "getComputedStyle(b).marginLeft"), "100px");
    EXPECT_EQ(wakesDuring(view, 200), 0);
    // A new name restarts; removing it ends the fill.
    runText(view, "b.style.animationName = 'none'");
    EXPECT_EQ(runText(view, "getComputedStyle(b).marginLeft"), "0px");
}

TEST_F(Animations, PausedAnimationHoldsItsValueAndResumes) {
    load(
        "<!DOCTYPE html><style>@keyframes k { from { width: 0px } to { width: 1000px } }"
        "#b { height: 10px; animation: k 2s linear -1s paused; }</style><div id=b></div>"
        "<script>var b = document.getElementById('b');</script>");
    EXPECT_EQ(runText(view, "getComputedStyle(b).width"), "500px");
    pumpFor(50);                           // its animationstart event goes out
    EXPECT_EQ(wakesDuring(view, 150), 0);  // paused: no frames
    EXPECT_EQ(runText(view, "getComputedStyle(b).width"), "500px");
    runText(view, "b.style.animationPlayState = 'running'");
    EXPECT_TRUE(runUntil(view, "parseFloat(getComputedStyle(b).width) > 520", 2000));
    runText(view, "b.style.animationPlayState = 'paused'; window.held = getComputedStyle(b).width");
    pumpFor(100);
    EXPECT_EQ(runText(view, "getComputedStyle(b).width == held"), "true");
}

TEST_F(Animations, PaintOnlyValuesRepaintWithoutLayout) {
    load(
        "<!DOCTYPE html><style>@keyframes fade { from { opacity: 0.1 } to { opacity: 0.9 } }"
        "@keyframes tint { from { background-color: red } to { background-color: blue } }"
        "@keyframes grow { from { width: 10px } to { width: 200px } }"
        "#a { height: 20px; animation: fade 400ms linear infinite; }"
        "#c { height: 20px; animation: tint 400ms linear infinite; }</style>"
        "<div id=a></div><div id=c></div><div id=g style='height: 20px'></div>");
    std::vector<uint32_t> pixels(size_t(320) * 240);
    wkePaint(view, pixels.data(), 320 * 4);
    unsigned layouts = wkeDebugLayoutCount(view);
    std::string first = runText(view, "getComputedStyle(document.getElementById('a')).opacity");
    pumpUntil(
        [&] {
            if (wkeIsDirty(view))
                wkePaint(view, pixels.data(), 320 * 4);
            return false;
        },
        200);
    EXPECT_NE(runText(view, "getComputedStyle(document.getElementById('a')).opacity"), first);
    EXPECT_EQ(wkeDebugLayoutCount(view), layouts) << "an opacity or colour frame laid out";
    // A width that animates lays out on its frames.
    runText(view, "document.getElementById('g').style.animation = 'grow 400ms linear infinite'");
    wkePaint(view, pixels.data(), 320 * 4);
    layouts = wkeDebugLayoutCount(view);
    pumpUntil(
        [&] {
            if (wkeIsDirty(view))
                wkePaint(view, pixels.data(), 320 * 4);
            return false;
        },
        200);
    EXPECT_GT(wkeDebugLayoutCount(view), layouts + 2);
}

// What the syntax takes and what getComputedStyle gives back.
TEST_F(Animations, ValueSyntax) {
    load(
        "<!DOCTYPE html><div id=b></div><script>var b = document.getElementById('b');"
        "function computed(name, value, read) { b.setAttribute('style', name + ': ' + value);"
        "  return getComputedStyle(b)[read]; }</script>");
    struct Case {
        const char* property;
        const char* value;
        const char* read;
        const char* want;
    } cases[] = {
        {"transition", "opacity 1s", "transitionProperty", "opacity"},
        {"transition", "1s 2s ease-out margin", "transitionDelay", "2s"},
        {"transition", "none", "transitionProperty", "none"},
        {"transition", "none, opacity 1s", "transitionProperty", "all"},      // invalid: initial
        {"transition", "opacity 1s, -2s width", "transitionDuration", "0s"},  // negative duration
        {"transition-timing-function", "steps(3, jump-none), cubic-bezier(0, 1, 1, 0)",
         "transitionTimingFunction", "steps(3, jump-none), cubic-bezier(0, 1, 1, 0)"},
        {"transition-timing-function", "cubic-bezier(2, 0, 1, 1)", "transitionTimingFunction", "ease"},
        {"transition-timing-function", "steps(0)", "transitionTimingFunction", "ease"},
        {"animation", "spin 2s infinite alternate", "animationIterationCount", "infinite"},
        {"animation", "spin 2s infinite alternate", "animationDirection", "alternate"},
        {"animation", "3s reverse both paused slide", "animationName", "slide"},
        {"animation", "3s reverse both paused slide", "animationFillMode", "both"},
        {"animation", "3s reverse both paused slide", "animationPlayState", "paused"},
        {"animation-iteration-count", "-1", "animationIterationCount", "1"},
        {"animation-duration", "100", "animationDuration", "0s"},  // a time needs its unit
        {"-webkit-animation", "fade 1s", "animationName", "fade"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            runText(view, std::string("computed('") + c.property + "', '" + c.value + "', '" + c.read + "')"),
            c.want)
            << c.property << ": " << c.value;
}

TEST_F(Animations, KeyframesRulesAsTheyAreWritten) {
    // A keyframe with a selector that is not a percentage is dropped;
    // !important declarations and animation properties inside are too;
    // names are case-sensitive; the last rule of a name wins.
    load(
        "<!DOCTYPE html><style>"
        "@keyframes k { from { width: 0px } 50%, bogus { width: 999px } to { width: 100px } }"
        "@keyframes imp { from { height: 90px !important; width: 0px } to { width: 100px } }"
        "@keyframes Case { from { width: 1px } to { width: 1px } }"
        "@keyframes late { from { width: 1px } to { width: 1px } }"
        "@keyframes late { from { width: 0px } to { width: 100px } }"
        "div { height: 10px; animation-duration: 1s; animation-timing-function: linear;"
        "  animation-play-state: paused; animation-delay: -0.5s; }"
        "</style><div id=a style='animation-name: k'></div><div id=b style='animation-name: imp'></div>"
        "<div id=c style='animation-name: case'></div><div id=d style='animation-name: late'></div>"
        "<script>function w(id) { var s = getComputedStyle(document.getElementById(id));"
        "  return s.width + ' ' + s.height; }</script>");
    EXPECT_EQ(runText(view, "w('a')"), "50px 10px");
    EXPECT_EQ(runText(view, "w('b')"), "50px 10px");
    EXPECT_EQ(runText(view, "w('c')"), "304px 10px");
    EXPECT_EQ(runText(view, "w('d')"), "50px 10px");
}

}  // namespace
