// What pages do with scripts inserted by script, document.open/write/close,
// synchronous requests and forms: the table of tests/engine/scripts/cases.html
// (each case with the answer headless Chromium gives; chromium_check.sh in
// that folder checks those answers against Chromium), served over HTTP from
// the loopback server and run in the engine.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace enginetest;

namespace {

const bool g_registered = [] {
    startEngine({});
    return true;
}();

std::string readFile(std::string path) {
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Scripts, CasesAnswerAsChromiumDoes) {
    HttpServer server;
    const std::pair<const char*, const char*> files[] = {
        {"cases.html", "text/html"}, {"ok.js", "text/javascript"}, {"ok2.js", "text/javascript"},
        {"a.js", "text/javascript"}, {"b.js", "text/javascript"},  {"c.js", "text/javascript"},
        {"data.txt", "text/plain"},  {"frame.html", "text/html"},
    };
    for (auto& [name, type] : files) {
        std::string body = readFile(std::string(QV_SCRIPTS_DIR) + "/" + name);
        ASSERT_FALSE(body.empty()) << name;
        server.put(std::string("/") + name, body, type);
    }
    wkeWebView view = wkeCreateWebView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(loadUrlAndWait(view, server.url("/cases.html")));
    ASSERT_TRUE(pumpUntil([&] { return runText(view, "document.title") == "done"; }, 90000));
    int total = int(runNumber(view, "results.length"));
    EXPECT_EQ(total, int(runNumber(view, "cases.length")));
    for (int i = 0; i < total; ++i) {
        std::string at = "results[" + std::to_string(i) + "]";
        SCOPED_TRACE(runText(view, at + "[0]"));
        EXPECT_EQ(runText(view, at + "[1]"), runText(view, at + "[2]"));
    }
    wkeDestroyWebView(view);
    pumpFor(20);
}

}  // namespace
