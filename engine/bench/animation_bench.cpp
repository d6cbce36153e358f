// Animation frames: a 960x640 page (a header, a list of 60 game cards with
// text) where 10 transitions run at once, driven as a host drives the view:
// the engine's frame timer restyles what moves and the host paints when the
// view is dirty. A frame's cost is the time the engine spends on it (the
// timer's style and layout plus the paint), against a 16 ms budget. Two
// cases: 10 transitions of geometry (width, height, margin: style, layout
// and paint each frame), and 10 of paint-only values (opacity, transform,
// colour: no layout). Afterwards the idle page: wakes over one second.
#include <wke.h>
#include <wke_debug.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

bool g_loaded = false;
jsValue WKE_CALL loaded(jsExecState) {
    g_loaded = true;
    return jsUndefined();
}

std::string makePage() {
    std::string p = R"(<!DOCTYPE html><html><head><style>
* { box-sizing: border-box; }
body { margin: 0; font-family: Arial, sans-serif; font-size: 12px; color: #ccc; background: #1d2230; }
#header { height: 48px; display: flex; align-items: center; padding: 0 16px; background: #262c3d; }
#header a { margin-right: 16px; color: #fff; text-decoration: none; }
#list { display: flex; flex-wrap: wrap; padding: 8px; }
.card { width: 144px; height: 120px; margin: 4px; padding: 8px; background: #2b3246; border-radius: 6px; }
.card h3 { margin: 0 0 4px; font-size: 13px; color: #fff; }
.card p { margin: 0; line-height: 16px; }
.geo { transition: width 3s linear, height 3s linear, margin-left 3s linear; }
.paint { transition: opacity 3s linear, transform 3s linear, background-color 3s linear; }
</style></head><body><div id="header">)";
    for (int i = 0; i < 8; ++i)
        p += "<a href='#'>Section " + std::to_string(i) + "</a>";
    p += "</div><div id='list'>";
    for (int i = 0; i < 60; ++i)
        p += "<div class='card' id='c" + std::to_string(i) + "'><h3>Game title " + std::to_string(i) +
             "</h3><p>An adventure of " + std::to_string(i * 7 % 13 + 2) +
             " chapters, with friends online and a new season this week.</p></div>";
    p += "</div><script>window.addEventListener('load', function() { loaded(); });</script></body></html>";
    return p;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Frames {
    std::vector<double> times;  // ms of engine work per painted frame
    double seconds = 0;
};

// Runs the host's loop for ms: messages (the engine's frame timer among
// them) and a paint whenever the view is dirty; a frame's time is the work
// from its timer to its painted pixels.
Frames runFrames(wkeWebView view, std::vector<uint32_t>& pixels, double ms) {
    Frames f;
    double start = now(), work = 0;
    while (now() - start < ms) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            double t = now();
            DispatchMessageW(&msg);
            work += now() - t;
        }
        if (wkeIsDirty(view)) {
            double t = now();
            wkePaint(view, pixels.data(), 960 * 4);
            work += now() - t;
            f.times.push_back(work);
            work = 0;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    f.seconds = (now() - start) / 1000;
    return f;
}

void report(const char* what, const Frames& f) {
    double worst = f.times.empty() ? 0 : *std::max_element(f.times.begin(), f.times.end());
    size_t over = size_t(std::count_if(f.times.begin(), f.times.end(), [](double t) { return t > 16; }));
    printf(
        "engine animation: %s: %zu frames in %.1f s (%.0f/s), engine work per frame median %.2f ms, worst "
        "%.2f ms, %zu over the 16 ms budget\n",
        what, f.times.size(), f.seconds, double(f.times.size()) / f.seconds, median(f.times), worst, over);
}

}  // namespace

int main() {
    wkeInit();
    wkeSetFileSystem(fsOpen, fsClose, fsSize, fsRead, fsSeek);
    jsBindFunction("loaded", loaded, 0);
    g_files["cards.html"] = makePage();
    wkeWebView view = wkeCreateWebView();
    wkeResize(view, 960, 640);
    std::vector<uint32_t> pixels(size_t(960) * 640);

    const wchar_t* cases[][2] = {
        {L"geo", L"c.style.width = '200px'; c.style.height = '90px'; c.style.marginLeft = '20px';"},
        {L"paint",
         L"c.style.opacity = '0.3'; c.style.transform = 'translateX(40px) rotate(20deg)';"
         L" c.style.backgroundColor = 'rgb(200, 60, 60)';"},
        {L"paint", L"c.style.backgroundColor = 'rgb(200, 60, 60)';"},
        {L"paint", L"c.style.opacity = '0.3';"},
        {L"paint", L"c.style.transform = 'translateX(40px) rotate(20deg)';"},
    };
    const char* names[] = {"10 transitions of width/height/margin (style+layout+paint)",
                           "10 transitions of opacity/transform/colour (style+paint)",
                           "  of which background-color alone", "  of which opacity alone",
                           "  of which transform alone"};
    for (int k = 0; k < 5; ++k) {
        g_loaded = false;
        wkeLoadFileW(view, L"cards.html");
        while (!g_loaded) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            if (!g_loaded)
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
        wkePaint(view, pixels.data(), 960 * 4);
        std::wstring script =
            L"for (var i = 0; i < 60; i += 6) { var c = document.getElementById('c' + i);"
            L" c.className += ' ";
        script += cases[k][0];
        script += L"'; c.offsetWidth; ";
        script += cases[k][1];
        script += L" }";
        wkeRunJSW(view, script.c_str());
        unsigned layouts = wkeDebugLayoutCount(view);
        Frames f = runFrames(view, pixels, 2000);
        report(names[k], f);
        printf("engine animation:   layouts during those frames: %u\n", wkeDebugLayoutCount(view) - layouts);
    }
    // After the transitions end (3 s): no timer is left, so nothing wakes.
    runFrames(view, pixels, 1200);
    int wakes = 0;
    double start = now();
    while (now() - start < 1000) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ++wakes;
            DispatchMessageW(&msg);
        }
        if (wkeIsDirty(view))
            wkePaint(view, pixels.data(), 960 * 4);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    printf("engine animation: idle after the transitions ended: %d wakes in 1 s\n", wakes);
    wkeDestroyWebView(view);
    return 0;
}
