// Engine benchmark: time from wkeLoadFileW to the load event for a page of
// about 200 elements and 50 KB of script, and an allocation-heavy script.
// The allocator is chosen by WKE_ALLOCATOR (unset: the engine's own,
// "system": the C runtime's), so two runs show the difference.
#include <wke.h>
#include <wke_debug.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Serves a generated page and three generated scripts from g_files and times two things on one
// view: loading that page, then running a script that allocates heavily. A load starts with
// wkeLoadFileW and is driven by the message loop in main; the page's load listener calls loaded(),
// which stores the end time here. Zero means "not loaded yet", so main clears it before each load
// and pumps messages until it changes.
double g_loadedAt = 0;
jsValue WKE_CALL loaded(jsExecState) {
    g_loadedAt = now();
    return jsUndefined();
}

// ~50 KB of script in three files: helpers, data building, DOM work.
std::string makeScript(int part) {
    // The size test is made before each append, so a part ends a little over 16500 bytes and three
    // parts give about 50 KB. Each generated function calls itself until b reaches 0: f0_5(5, 2)
    // calls f0_5(6, 1), then f0_5(7, 0), which makes three JSON strings.
    std::string s = "(function(){\n";
    char buf[512];
    for (int i = 0; s.size() < 16500; ++i) {
        snprintf(buf, sizeof buf,
                 "function f%d_%d(a, b) { var o = {id: a, name: 'item' + a, tags: [a, b, a + b]};"
                 " return JSON.stringify(o).length + (b ? f%d_%d(a + 1, b - 1) : 0); }\n"
                 "window.r%d_%d = f%d_%d(%d, 2);\n",
                 part, i, part, i, part, i, part, i, i);
        s += buf;
    }
    // All three parts carry this tail, but a.js and b.js run from the head, before the list
    // exists, and skip it. Only c.js, placed after the ul, adds its 20 items.
    s += "var list = document.getElementById('list'); if (list) for (var k = 0; k < 20; k++) {"
         " var li = document.createElement('li'); li.className = 'gen'; li.textContent = 'generated ' + k;"
         " list.appendChild(li); }\n})();\n";
    return s;
}

std::string makePage() {
    std::string p =
        "<!DOCTYPE html><html><head><title>bench</title>"
        "<script src='js/a.js'></script><script src='js/b.js'></script></head><body>";
    for (int i = 0; i < 40; ++i) {
        p += "<div class='row' id='row" + std::to_string(i) + "'><span class='name'>Game " +
             std::to_string(i) + "</span><a href='#g" + std::to_string(i) +
             "'>open</a><p>Description &amp; notes</p><em>new</em></div>";
    }
    p += "<ul id='list'></ul><script src='js/c.js'></script>"
         "<script>window.addEventListener('load', function() { loaded(); });</script></body></html>";
    return p;
}

}  // namespace

int main() {
    wkeInit();
    wkeSetFileSystem(fsOpen, fsClose, fsSize, fsRead, fsSeek);
    // Bindings reach only views created later, so this has to come before wkeCreateWebView.
    jsBindFunction("loaded", loaded, 0);
    // fsOpen looks names up byte for byte, so these keys must equal the names the page uses in its
    // src attributes.
    g_files["bench.html"] = makePage();
    g_files["js/a.js"] = makeScript(0);
    g_files["js/b.js"] = makeScript(1);
    g_files["js/c.js"] = makeScript(2);
    size_t scriptBytes = g_files["js/a.js"].size() + g_files["js/b.js"].size() + g_files["js/c.js"].size();

    wkeWebView view = wkeCreateWebView();
    std::vector<double> loads;
    for (int run = 0; run < 15; ++run) {
        g_loadedAt = 0;
        double start = now();
        wkeLoadFileW(view, L"bench.html");
        // The load event arrives from inside DispatchMessageW, so the flag is tested again before
        // waiting. The end time is taken in loaded(), which keeps the wait of up to 1 ms out of
        // the result.
        while (g_loadedAt == 0) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            if (g_loadedAt == 0)
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
        loads.push_back(g_loadedAt - start);
    }
    // Counted after the scripts ran: 40 rows of 5 elements, 20 generated items and 9 others make
    // 229.
    double elements =
        jsToDouble(wkeGlobalExec(view), wkeRunJSW(view, L"document.getElementsByTagName('*').length"));
    std::sort(loads.begin(), loads.end());

    // Allocation-heavy script: many short-lived objects, arrays and strings.
    const wchar_t* alloc =
        L"(function(){ var keep = [], total = 0;"
        L" for (var i = 0; i < 100000; i++) {"
        L"  var o = {id: i, name: 'n' + i, list: [i, i * 2, {x: i}]};"
        L"  keep.push(o); if (keep.length > 2000) keep = [];"
        L"  total += o.name.length + o.list.length; }"
        L" var s = []; for (var j = 0; j < 20000; j++) s.push(('k' + j).repeat(3)); return total + "
        L"s.join(',').length; })()";
    std::vector<double> allocs;
    // wkeRunJSW is synchronous, so no messages are pumped here. Each run makes 100000 records and
    // drops the kept ones whenever their number reaches 2001.
    for (int run = 0; run < 5; ++run) {
        double start = now();
        wkeRunJSW(view, alloc);
        allocs.push_back(now() - start);
    }
    std::sort(allocs.begin(), allocs.end());

    // Read after the timed runs, because wkeGetStats may collect garbage first.
    wkeStats stats;
    wkeGetStats(&stats);
    printf(
        "engine (%s allocator): load of a page with %.0f elements and %zu KB of script: median %.1f ms (min "
        "%.1f, max %.1f, %zu runs)\n",
        stats.fastAllocator ? "engine's own" : "C runtime", elements, scriptBytes / 1024,
        loads[loads.size() / 2], loads.front(), loads.back(), loads.size());
    printf("engine (%s allocator): allocation-heavy script: median %.1f ms (min %.1f, max %.1f, %zu runs)\n",
           stats.fastAllocator ? "engine's own" : "C runtime", allocs[allocs.size() / 2], allocs.front(),
           allocs.back(), allocs.size());
    wkeDestroyWebView(view);
    wkeShutdown();
    return 0;
}
