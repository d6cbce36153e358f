// jQuery 1.9.1's own test suite (the test folder of its npm package, on
// QUnit 1.11 from npm), unchanged, one module at a time (those that need no
// server side), served over HTTP as jquery_suite/chromium_suite.sh serves it
// to headless Chromium. Chromium's figures are in jquery_suite/chromium.txt;
// the engine must pass at least the floor of jquery_suite/floor.txt, and
// both figures are printed.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace enginetest;

namespace {

const bool g_registered = [] {
    // The engine's own budget for one task of script (10 s), not the
    // harness's short one: QUnit runs tests for up to a second per task.
    _putenv("WKE_SCRIPT_BUDGET_MS=10000");
    startEngine({});
    return true;
}();

std::string winPath(std::string path) { return !path.empty() && path[0] == '/' ? "Z:" + path : path; }

std::string readFile(const std::string& path) {
    std::ifstream in(winPath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string typeOf(const std::string& name) {
    auto ends = [&](const char* e) {
        size_t n = strlen(e);
        return name.size() >= n && name.compare(name.size() - n, n, e) == 0;
    };
    if (ends(".html"))
        return "text/html";
    if (ends(".js"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".xml"))
        return "text/xml";
    if (ends(".json"))
        return "application/json";
    if (ends(".jpg"))
        return "image/jpeg";
    return "text/plain";
}

// Every file of dir under prefix, .php left out (there is no server side).
void serveTree(HttpServer& server, const std::string& dir, const std::string& prefix) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root(winPath(dir));
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".php") == 0)
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        server.put(prefix + rel, s.str(), typeOf(rel));
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

TEST(JQuerySuite, OwnTestsPassAsInChromium) {
    std::string jq = QV_JQUERY_1_9_PACKAGE, qunit = QV_QUNIT_PACKAGE;
    if (readFile(jq + "/test/index.html").empty())
        GTEST_SKIP() << "jQuery 1.9.1's package is not in " << jq << " (tools/setup.sh fetches it)";
    HttpServer server;
    serveTree(server, jq, "/");
    server.put("/dist/jquery.min.js", readFile(jq + "/jquery.min.js"), "text/javascript");
    server.put("/dist/jquery.js", readFile(jq + "/jquery.js"), "text/javascript");
    server.put("/test/qunit/qunit/qunit.js", readFile(qunit + "/qunit/qunit.js"), "text/javascript");
    server.put("/test/qunit/qunit/qunit.css", readFile(qunit + "/qunit/qunit.css"), "text/css");

    // Chromium's figures: "module passed total" lines.
    std::map<std::string, std::pair<int, int>> chromium;
    for (const std::string& l : lines(readFile(std::string(QV_JQUERY_SUITE_DIR) + "/chromium.txt"))) {
        char name[64];
        int p = 0, t = 0;
        if (l[0] != ' ' && sscanf(l.c_str(), "%63s %d %d", name, &p, &t) == 3)
            chromium[name] = {p, t};
    }
    int floor = std::atoi(readFile(std::string(QV_JQUERY_SUITE_DIR) + "/floor.txt").c_str());

    int passed = 0, total = 0, chromiumPassed = 0, chromiumTotal = 0;
    // QV_JQUERY_MODULES="css offset" runs only those modules (the floor is
    // then not checked).
    std::vector<std::string> modules = lines(readFile(std::string(QV_JQUERY_SUITE_DIR) + "/modules.txt"));
    const char* only = getenv("QV_JQUERY_MODULES");
    if (only && *only) {
        modules.clear();
        std::stringstream s(only);
        for (std::string m; s >> m;)
            modules.push_back(m);
    }
    for (const std::string& module : modules) {
        wkeWebView view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
        wkeResize(view, 1024, 768);
        bool loaded = loadUrlAndWait(view, server.url("/test/index.html?module=" + module), 30000);
        // A module that makes no progress for 60 s (a test that never
        // ends) is cut short; its finished tests count.
        bool done = false;
        int seen = -1;
        DWORD lastProgress = GetTickCount();
        while (loaded && !done && GetTickCount() - lastProgress < 60000) {
            pumpFor(250);
            done = runText(view,
                           "var r = document.getElementById('qunit-testresult');"
                           "String(!!r && /completed/.test(r.textContent))") == "true";
            int now = int(runNumber(view, "document.querySelectorAll('#qunit-tests > li').length"));
            if (now != seen) {
                seen = now;
                lastProgress = GetTickCount();
            }
        }
        // The module's own tests (the page also reports a sub-project the
        // package does not ship, under its own name).
        runText(view,
                "var own = Array.prototype.filter.call(document.querySelectorAll('#qunit-tests > li'),"
                "function(li) { var m = li.querySelector('.module-name');"
                "return m && m.textContent === '" +
                    module + "'; }); ''");
        bool counted = loaded;
        int p =
            counted
                ? int(runNumber(view, "own.filter(function(li) { return li.className === 'pass'; }).length"))
                : 0;
        int t = counted ? int(runNumber(view, "own.length")) : 0;
        std::string failed =
            counted
                ? runText(view,
                          "own.filter(function(li) { return li.className === 'fail'; }).map(function(li) {"
                          "return '  fail ' + li.querySelector('.test-name').textContent; }).join('\\n')")
                : "  (did not load)";
        if (!done)
            failed += std::string(failed.empty() ? "" : "\n") + "  (stopped: no progress for 60 s)";
        auto c = chromium[module];
        printf("%-13s engine %4d of %4d   Chromium %4d of %4d\n%s%s", module.c_str(), p, t, c.first, c.second,
               failed.c_str(), failed.empty() ? "" : "\n");
        passed += p;
        total += t;
        chromiumPassed += c.first;
        chromiumTotal += c.second;
        wkeDestroyWebView(view);
        pumpFor(20);
    }
    printf("jQuery 1.9.1's suite: engine %d of %d tests pass, Chromium %d of %d\n", passed, total,
           chromiumPassed, chromiumTotal);
    if (!only || !*only) {
        EXPECT_GE(passed, floor);
    }
}

}  // namespace
