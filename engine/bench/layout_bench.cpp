// Style and layout benchmark: a 960x640 application-like page (about 400
// elements, about 300 rules, Chinese and Latin text). Times the first style
// and layout after load, and the update after 20 progress rows change their
// width and text (what a 500 ms status timer does) and pointer moves (hit
// testing); reports the process's working set with the page laid out.
#include <wke.h>
#include <wke_debug.h>

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Builds pages in memory and measures, on one view, first layout, small updates, painting, pointer
// moves and idling, then grid and custom property pages. layoutTimes loads a page, pumps messages
// until its load listener calls loaded(), which sets this flag, and only then times the layout.
// The order in main matters: the update, paint, pointer and idle parts work on app.html as the
// last of its loads left it, and the working set is read before other pages replace it.
bool g_loaded = false;
jsValue WKE_CALL loaded(jsExecState) {
    g_loaded = true;
    return jsUndefined();
}

// Bytes of the process's memory resident right now, not the peak. The struct starts zeroed so that
// no field is read uninitialised.
size_t workingSet() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.WorkingSetSize;
}

// The sheet has 21 rules for the page and 270 generated ones that match nothing in it but still
// have to be considered by selector matching. For i = 5 the loop writes ".theme-5 .panel-5 >
// .title, .skin-5:hover { color: #105; padding: 5px; }". The colour number stays between 100 and
// 369, so it is a valid three-digit colour.
std::string makeStyle() {
    std::string css = R"(
* { box-sizing: border-box; }
body { margin: 0; font-family: "Microsoft YaHei", Arial, sans-serif; font-size: 12px; color: #ccc; background: #1d2230; }
#header { height: 48px; display: flex; align-items: center; padding: 0 16px; background: #262c3d; }
#nav { display: flex; margin-left: 24px; }
#nav a { display: block; padding: 0 14px; line-height: 48px; color: #fff; text-decoration: none; }
#nav a:hover { background: #333; }
#main { display: flex; height: 592px; }
#side { width: 180px; padding: 10px; background: #20263a; overflow: hidden; }
#side .item { height: 28px; line-height: 28px; padding-left: 12px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#side .item.active { color: #fff; background: #2d3650; }
#content { flex: 1; padding: 12px; overflow: auto; }
.task { display: flex; align-items: center; height: 48px; border-bottom: 1px solid #333; }
.task .icon { width: 32px; height: 32px; margin-right: 10px; background: #444; border-radius: 4px; }
.task .name { width: 180px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.task .bar { flex: 1; height: 8px; background: #333; margin: 0 12px; border-radius: 4px; }
.task .fill { height: 100%; background: #3a8ee6; border-radius: 4px; }
.task .pct { width: 48px; text-align: right; }
.task .speed { width: 90px; text-align: right; color: #8a8; }
.task .btn { display: inline-block; width: 64px; height: 24px; line-height: 24px; margin-left: 8px; text-align: center; border: 1px solid #555; border-radius: 3px; }
.task:nth-child(2n) { background: #222839; }
.task.done .fill { background: #4caf50; }
)";
    // The rest of a real page's sheet: themes and states that do not apply.
    for (int i = 0; i < 270; ++i)
        css += ".theme-" + std::to_string(i % 9) + " .panel-" + std::to_string(i) + " > .title, .skin-" +
               std::to_string(i) + ":hover { color: #" + std::to_string(100 + i % 800) +
               "; padding: " + std::to_string(i % 7) + "px; }\n";
    return css;
}

// The ids fill0, pct0, speed0 and so on are what the update scripts in main look up, so at least
// 20 rows must exist and keep these names. The link's href must match the app.css key in g_files.
std::string makePage() {
    static const char* const kNames[] = {
        "魔兽世界 World of Warcraft", "英雄联盟",    "守望先锋 Overwatch", "炉石传说",
        "暗黑破坏神 Diablo",          "星际争霸 II", "风暴英雄",           "使命召唤 Call of Duty"};
    std::string p =
        "<!DOCTYPE html><html><head><title>bench</title><link rel='stylesheet' href='app.css'></head><body>"
        "<div id='header'><div id='logo'></div><div id='nav'>";
    for (const char* n : {"游戏中心", "下载管理", "社区", "商城", "设置"})
        p += std::string("<a href='#'>") + n + "</a>";
    p += "</div></div><div id='main'><div id='side'>";
    for (int i = 0; i < 30; ++i)
        p += "<div class='item" + std::string(i == 1 ? " active" : "") + "'>分类 Category " +
             std::to_string(i) + "</div>";
    p += "</div><div id='content'>";
    // Each row is 8 elements, so the 55 rows make 440 of the page's 487. At 48 px a row they need
    // 2640 px inside a 592 px high scrolling box: the first 12 rows span y 60 to 636, and most of
    // the others are laid out but lie outside the view.
    for (int i = 0; i < 55; ++i) {
        std::string n = std::to_string(i);
        p += "<div class='task' id='task" + n + "'><div class='icon'></div><div class='name'>" +
             kNames[i % 8] + " " + n + "</div><div class='bar'><div class='fill' id='fill" + n +
             "' style='width: " + std::to_string(i % 100) + "%'></div></div><div class='pct' id='pct" + n +
             "'>" + std::to_string(i % 100) + "%</div><div class='speed' id='speed" + n +
             "'>1.2 MB/s</div><span class='btn'>暂停</span></div>";
    }
    p += "</div></div><script>window.addEventListener('load', function() { loaded(); "
         "});</script></body></html>";
    return p;
}

// Takes a copy, so the caller's samples keep their order. The input must not be empty; for an even
// count the upper of the two middle values is returned, such as index 5 of 10.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A catalogue of 60 cards in an auto-filling grid.
std::string makeGridPage() {
    // With the full 960 px available, the padding leaves 936 px, and (936 + 16) / (170 + 16) gives
    // 5 columns, so the 60 cards form 12 rows.
    std::string p =
        "<!DOCTYPE html><html><head><style>"
        "body { margin: 0; font-family: Arial, sans-serif; font-size: 13px; }"
        "#cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(170px, 1fr)); gap: 16px; "
        "padding: 12px; }"
        ".card { display: flex; flex-direction: column; border: 1px solid #ccc; border-radius: 6px; }"
        ".card .cover { aspect-ratio: 16 / 9; background: #ddd; }"
        ".card h3 { margin: 6px 8px 2px; font-size: 14px; } .card p { margin: 0 8px 8px; color: #666; }"
        "</style></head><body><div id='cards'>";
    for (int i = 0; i < 60; ++i)
        p += "<div class='card'><div class='cover'></div><h3>游戏 Game " + std::to_string(i) +
             "</h3><p>角色扮演 · " + std::to_string(1 + i % 20) + ".4 GB</p></div>";
    p += "</div><script>window.addEventListener('load', function() { loaded(); });</script></body></html>";
    return p;
}

// count custom properties on :root, each used by a rule for 100 elements.
std::string makeVariablesPage(int count) {
    // count must be above zero, as it is a divisor below. Both page variants resolve to the same
    // lengths because 50 divides 200: element 9 takes its margin from --v13 (13px) with 50
    // variables and from --v63 (63 % 50 = 13px) with 200, so 6.5px either way. Only the number of
    // variables differs between the two measurements.
    std::string css = ":root {";
    for (int i = 0; i < count; ++i)
        css += " --v" + std::to_string(i) + ": " + std::to_string(i % 50) + "px;";
    css += " }";
    for (int i = 0; i < 100; ++i)
        css += " .e" + std::to_string(i) + " { width: var(--v" + std::to_string(i % count) +
               "); margin-left: calc(var(--v" + std::to_string((i * 7) % count) + ") / 2); }";
    std::string p = "<!DOCTYPE html><html><head><style>" + css + "</style></head><body>";
    for (int i = 0; i < 100; ++i)
        p += "<div class='e" + std::to_string(i) + "'>x</div>";
    p += "<script>window.addEventListener('load', function() { loaded(); });</script></body></html>";
    return p;
}

// The first style+layout of a page after its load, once per run.
std::vector<double> layoutTimes(wkeWebView view, const wchar_t* page, int runs) {
    // The page must be in g_files and call loaded(), since nothing else ends the wait. Every run
    // loads the page anew, which gives a fresh document to style and lay out, and the view is left
    // showing the page of the last run.
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        g_loaded = false;
        wkeLoadFileW(view, page);
        while (!g_loaded) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            // loaded() may have run during the dispatch above; without this test a finished load
            // would still wait for the next message or the 1 ms timeout.
            if (!g_loaded)
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
        // The clock starts after the load event, so fetching, parsing and the page's scripts are
        // not in the figure.
        double start = now();
        wkeDebugUpdateLayout(view);
        times.push_back(now() - start);
    }
    return times;
}

}  // namespace

int main() {
    wkeInit();
    wkeSetFileSystem(fsOpen, fsClose, fsSize, fsRead, fsSeek);
    jsBindFunction("loaded", loaded, 0);
    g_files["app.html"] = makePage();
    g_files["app.css"] = makeStyle();

    // The baseline is taken with the engine started and the sources built, so the later difference
    // leaves those out.
    size_t before = workingSet();
    wkeWebView view = wkeCreateWebView();
    // The sheet's 48 px header and 592 px main area add up to this height of 640.
    wkeResize(view, 960, 640);
    std::vector<double> first = layoutTimes(view, L"app.html", 10), update;
    double elements = 0;
    elements = jsToDouble(wkeGlobalExec(view), wkeRunJSW(view, L"document.getElementsByTagName('*').length"));
    for (int run = 0; run < 50; ++run) {
        wchar_t script[512];
        // Each %% becomes a single % in the script. Row 3 gets 21 in run 0 and 22 in run 1, so
        // each of the 20 rows changes from one run to the next and there is real work to time. The
        // text has to fit into the 512 wide characters.
        swprintf(script, 512,
                 L"for (var i = 0; i < 20; i++) { var v = (i * 7 + %d) %% 100;"
                 L" document.getElementById('fill' + i).style.width = v + '%%';"
                 L" document.getElementById('pct' + i).textContent = v + '%%';"
                 L" document.getElementById('speed' + i).textContent = (v / 10) + ' MB/s'; }",
                 run);
        wkeRunJSW(view, script);
        // Started after the script returned, so the DOM writes themselves are not counted, only
        // the style and layout they made necessary.
        double start = now();
        wkeDebugUpdateLayout(view);
        update.push_back(now() - start);
    }
    // Painting: the whole 960x640 view, then the 20-row update again with
    // style, layout and the paint of the damaged region in one wkePaint.
    std::vector<uint32_t> pixels(size_t(960) * 640);
    std::vector<double> fullPaint, updatePaint, damagePaint;
    for (int run = 0; run < 30; ++run) {
        // Marks the whole view for repainting; an unchanged page would otherwise have no damage to
        // paint. The last update was already laid out above, so no leftover layout is mixed into
        // this time.
        wkeSetDirty(view, true);
        double start = now();
        // The pitch is in bytes: 960 pixels of 4 bytes, 3840 a row.
        wkePaint(view, pixels.data(), 960 * 4);
        fullPaint.push_back(now() - start);
    }
    // The same page at device scale 2 (1920x1280 device pixels, 200 %).
    std::vector<double> fullPaint2;
    {
        // About 9.4 MB, released at the end of this block and so no longer held when the working
        // set is read.
        std::vector<uint32_t> pixels2(size_t(1920) * 1280);
        // Sizes are given in device pixels, so the view has to grow with the scale: 1920x1280 at
        // scale 2 is still 960x640 CSS pixels, and the page keeps its layout.
        wkeSetDeviceScale(view, 2);
        wkeResize(view, 1920, 1280);
        wkePaint(view, pixels2.data(), 1920 * 4);  // style and layout at the new scale
        for (int run = 0; run < 30; ++run) {
            wkeSetDirty(view, true);
            double start = now();
            wkePaint(view, pixels2.data(), 1920 * 4);
            fullPaint2.push_back(now() - start);
        }
        // Back to the first size and scale, with an untimed paint so that the next loop starts
        // with nothing pending from the change.
        wkeSetDeviceScale(view, 1);
        wkeResize(view, 960, 640);
        wkePaint(view, pixels.data(), 960 * 4);
    }
    for (int run = 0; run < 50; ++run) {
        wchar_t script[512];
        // A step of 3 instead of 7 makes even the first run change every row: the earlier loop
        // left i * 7 + 49, which differs from i * 3 by the odd number 4i + 49 and so not by a
        // multiple of 100.
        swprintf(script, 512,
                 L"for (var i = 0; i < 20; i++) { var v = (i * 3 + %d) %% 100;"
                 L" document.getElementById('fill' + i).style.width = v + '%%';"
                 L" document.getElementById('pct' + i).textContent = v + '%%';"
                 L" document.getElementById('speed' + i).textContent = (v / 10) + ' MB/s'; }",
                 run);
        wkeRunJSW(view, script);
        // Even runs leave style and layout to wkePaint and are timed from here, giving the whole
        // update. Odd runs lay out first and are timed from laidOut, giving the paint alone. The
        // 50 runs split into 25 samples for each series.
        double start = now();
        if (run % 2)
            wkeDebugUpdateLayout(view);
        double laidOut = now();
        wkePaint(view, pixels.data(), 960 * 4);
        (run % 2 ? damagePaint : updatePaint).push_back(now() - (run % 2 ? laidOut : start));
    }
    // Read before the pointer moves, which can make the view dirty again; it tells whether the
    // last paint used up all the damage.
    bool idleClean = !wkeIsDirty(view);
    // Pointer moves over the rows: hit testing (and the :hover restyle the
    // sheet asks for when the element under the pointer changes).
    std::vector<double> moves;
    for (int run = 0; run < 400; ++run) {
        // Scatters the pointer over the rows: x stays within 200 to 899, right of the 180 px side
        // bar, and y within 60 to 619, below the header. Run 1 gives (237, 113), which is in the
        // second row.
        int x = 200 + (run * 37) % 700, y = 60 + (run * 53) % 560;
        double start = now();
        wkeMouseEvent(view, WM_MOUSEMOVE, x, y, 0);
        moves.push_back(now() - start);
    }
    // An idle page: the message loop runs for two seconds with nothing to
    // do. Every message the engine's window gets is a wake (a timer, a
    // task); the process's CPU time shows what those wakes cost.
    wkePaint(view, pixels.data(), 960 * 4);
    // Kernel plus user time of the whole process in milliseconds. A FILETIME counts units of 100
    // ns in two 32-bit halves, so the halves are joined first and 10000 units make one
    // millisecond: 156250 becomes 15.625. Creation and exit times are fetched only because the
    // call requires them.
    auto cpuMs = [] {
        FILETIME c, e, k, u;
        GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
        auto ms = [](const FILETIME& f) {
            return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10000.0;
        };
        return ms(k) + ms(u);
    };
    int wakes = 0;
    double idleStart = now(), idleCpu = cpuMs();
    while (now() - idleStart < 2000) {
        MSG msg;
        // The queue is emptied before waiting, because MsgWaitForMultipleObjects reacts to new
        // input and not to messages already seen. Every message taken from this thread's queue
        // counts as a wake.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ++wakes;
            DispatchMessageW(&msg);
        }
        // Repaints as a host would, so the cost of a page that keeps changing itself shows up in
        // the CPU time.
        if (wkeIsDirty(view))
            wkePaint(view, pixels.data(), 960 * 4);
        // Sleeps for the rest of the two seconds instead of polling, so the loop adds little CPU
        // time of its own: after 500 ms the timeout is 1500. The lower bound of 1 matters because
        // the remainder can drop below zero by now, and a negative double must not be converted to
        // DWORD.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(std::max(1.0, 2000 - (now() - idleStart))),
                                  QS_ALLINPUT);
    }
    // The loop can run slightly past 2000 ms, so the percentage is taken from the time that really
    // passed.
    double idleMs = now() - idleStart;
    idleCpu = cpuMs() - idleCpu;
    // The pixels buffer is still held here, so its 960 x 640 x 4 bytes, about 2.3 MB, are part of
    // the figure.
    size_t after = workingSet();
    printf(
        "engine layout: first style+layout of a 960x640 page with %.0f elements: median %.2f ms (min %.2f, "
        "%zu runs)\n",
        elements, median(first), *std::min_element(first.begin(), first.end()), first.size());
    printf(
        "engine layout: 20 progress rows changed (width and text), style+layout: median %.2f ms (min %.2f, "
        "%zu runs)\n",
        median(update), *std::min_element(update.begin(), update.end()), update.size());
    printf(
        "engine layout: mouse move over the page (hit test, events, :hover restyle): median %.3f ms (min "
        "%.3f, "
        "max %.2f, %zu moves)\n",
        median(moves), *std::min_element(moves.begin(), moves.end()),
        *std::max_element(moves.begin(), moves.end()), moves.size());
    printf("engine paint: full paint of the 960x640 page: median %.2f ms (min %.2f, %zu runs)\n",
           median(fullPaint), *std::min_element(fullPaint.begin(), fullPaint.end()), fullPaint.size());
    printf(
        "engine paint: full paint of the page at scale 2 (1920x1280): median %.2f ms (min %.2f, %zu runs)\n",
        median(fullPaint2), *std::min_element(fullPaint2.begin(), fullPaint2.end()), fullPaint2.size());
    printf(
        "engine paint: 20 progress rows changed, style+layout+paint of the damaged region: median %.2f ms "
        "(min "
        "%.2f, %zu runs); idle afterwards: %s\n",
        median(updatePaint), *std::min_element(updatePaint.begin(), updatePaint.end()), updatePaint.size(),
        idleClean ? "not dirty" : "DIRTY");
    printf("engine paint: of which the paint of the damaged region alone: median %.2f ms (min %.2f)\n",
           median(damagePaint), *std::min_element(damagePaint.begin(), damagePaint.end()));
    printf("engine idle: the page idle for %.1f s: %d wakes, %.1f ms of CPU (%.2f %%)\n", idleMs / 1000,
           wakes, idleCpu, 100.0 * idleCpu / idleMs);
    printf("engine layout: working set with the page laid out %.1f MB (%.1f MB more than before the view)\n",
           double(after) / 1048576.0, double(after - before) / 1048576.0);

    // Grid and custom properties: a 60-card grid catalogue, and style
    // recalculation as the variables on :root grow (linear: four times the
    // variables, at most about four times the time).
    g_files["grid.html"] = makeGridPage();
    // The same generator with two counts; all else on the two pages is equal, so the ratio of
    // their medians shows the cost of the variables.
    g_files["vars50.html"] = makeVariablesPage(50);
    g_files["vars200.html"] = makeVariablesPage(200);
    std::vector<double> grid = layoutTimes(view, L"grid.html", 10);
    double v50 = median(layoutTimes(view, L"vars50.html", 10)),
           v200 = median(layoutTimes(view, L"vars200.html", 10));
    printf(
        "engine layout: first style+layout of a 60-card grid catalogue: median %.2f ms (min %.2f, 10 runs)\n",
        median(grid), *std::min_element(grid.begin(), grid.end()));
    // The lower bound on v50 keeps the ratio finite if the median comes out as zero.
    printf(
        "engine style: 100 elements using var(), style+layout with 50 / 200 custom properties on :root: "
        "median %.2f / %.2f ms (x%.2f for x4 the variables)\n",
        v50, v200, v200 / std::max(v50, 0.001));
    wkeDestroyWebView(view);
    wkeShutdown();
    return 0;
}
