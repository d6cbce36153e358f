// The document tree as script holds it: a node keeps its ancestors and its
// document alive for as long as script can reach it, a dropped tree is
// collected whole, and loading page after page leaves no memory behind.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <psapi.h>

using namespace enginetest;

namespace {

const bool g_registered = [] {
    startEngine({});
    return true;
}();

// Collects garbage (no script is running between calls) and reads the
// engine's counters.
wkeStats collect() {
    wkeStats s;
    wkeGetStats(&s);
    wkeGetStats(&s);  // finalizers of the first pass may free more
    return s;
}

uint64_t privateBytes() {
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
    // Wine leaves PrivateUsage at zero; the commit charge is the same figure.
    return pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
}

class Dom : public ::testing::Test {
protected:
    void SetUp() override {
        view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        wkeDestroyWebView(view);
        pumpFor(20);
    }
    wkeWebView view = nullptr;
};

// Each case keeps one node in window.kept (script locals are gone once its
// function returns), collects garbage, then asks about the node's tree.
TEST_F(Dom, AHeldNodeKeepsItsAncestorsAndDocument) {
    TestFiles::put("frame.html", "<body><div id='fd'><p id='fp'>in frame</p></div></body>");
    TestFiles::put("own.html", "<body><div id='host'></div><iframe id='f' src='frame.html'></iframe></body>");
    ASSERT_TRUE(loadAndWait(view, "own.html"));
    ASSERT_TRUE(pumpUntil([&] {
        return runText(view,
                       "var d = document.getElementById('f').contentDocument;"
                       "String(!!(d && d.getElementById('fp')))") == "true";
    }));
    struct Case {
        const char* name;
        const char* keep;  // runs inside a function; sets window.kept
        const char* check;
        const char* expected;
    };
    const Case cases[] = {
        {"child of a removed element",
         "var d = document.createElement('div'); d.id = 'gone'; d.innerHTML = '<span>s</span>';"
         "document.body.appendChild(d); window.kept = d.firstChild; document.body.removeChild(d);",
         "kept.parentNode.id + ' ' + kept.parentNode.parentNode + ' ' + kept.ownerDocument.nodeName",
         "gone null #document"},
        {"child of a fragment",
         "var f = document.createDocumentFragment(); f.appendChild(document.createElement('i'));"
         "window.kept = f.firstChild;",
         "kept.parentNode.nodeName + ' ' + kept.parentNode.childNodes.length", "#document-fragment 1"},
        {"text node", "var p = document.createElement('p'); p.textContent = 't'; window.kept = p.firstChild;",
         "kept.parentNode.nodeName + kept.data + kept.parentNode.textContent", "Ptt"},
        {"element from innerHTML, three levels down",
         "var d = document.createElement('div'); d.innerHTML = '<ul><li><b>x</b></li></ul>';"
         "window.kept = d.querySelector('b');",
         "kept.parentNode.parentNode.parentNode.nodeName + ' ' + "
         "kept.parentNode.parentNode.parentNode.innerHTML",
         "DIV <ul><li><b>x</b></li></ul>"},
        {"properties of an unreferenced ancestor",
         "var d = document.createElement('div'); d.mark = 42; d.innerHTML = '<a><b></b></a>';"
         "window.kept = d.firstChild.firstChild;",
         "kept.parentNode.parentNode.mark", "42"},
        {"a listener on an unreferenced child of a held root",
         "var d = document.createElement('div'); d.innerHTML = '<a></a>';"
         "d.firstChild.addEventListener('click', function() { window.hit = (window.hit || 0) + 1; });"
         "window.kept = d;",
         "kept.firstChild.click(); String(window.hit)", "1"},
        {"an attribute of an element in a dropped tree",
         "var d = document.createElement('div'); d.innerHTML = '<a href=\\'#h\\'></a>';"
         "window.kept = d.firstChild.attributes[0];",
         "kept.value + ' ' + kept.ownerElement.nodeName + ' ' + kept.ownerElement.parentNode.nodeName",
         "#h A DIV"},
        {"an element of a removed frame's document",
         "var f = document.getElementById('f'); window.kept = f.contentDocument.getElementById('fp');"
         "f.parentNode.removeChild(f);",
         "kept.parentNode.id + ' ' + kept.ownerDocument.body.nodeName + ' ' + "
         "kept.ownerDocument.getElementById('fp').textContent",
         "fd BODY in frame"},
        {"a node of a parsed XML document nobody holds",
         "window.kept = new DOMParser().parseFromString('<r><a/></r>', "
         "'text/xml').documentElement.firstChild;",
         "kept.parentNode.nodeName + ' ' + kept.ownerDocument.documentElement.nodeName + ' ' + "
         "kept.ownerDocument.getElementsByTagName('a').length",
         "r r 1"},
        {"a node moved between trees",
         "var a = document.createElement('div'), b = document.createElement('section');"
         "a.innerHTML = '<i></i>'; b.appendChild(a.firstChild); window.kept = b.firstChild;",
         "kept.parentNode.nodeName + ' ' + kept.parentNode.childNodes.length", "SECTION 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runText(view, std::string("(function() {") + c.keep + "})(); ''");
        collect();
        EXPECT_EQ(runText(view, c.check), c.expected);
        runText(view, "window.kept = null; ''");
    }
}

// Trees script builds and drops (with listeners whose closures reach back
// into them, and expando properties) are collected whole: nodes and
// wrappers return to where they were.
TEST_F(Dom, DroppedTreesAreCollectedWhole) {
    TestFiles::put("drop.html", "<body><div id='host'></div></body>");
    ASSERT_TRUE(loadAndWait(view, "drop.html"));
    const char* build =
        "(function() {"
        "for (var i = 0; i < 200; i++) {"
        "  var d = document.createElement('div'); d.innerHTML = '<ul><li>a</li><li>b</li></ul>';"
        "  var li = d.querySelector('li'); li.self = li; d.back = d.firstChild;"
        "  li.addEventListener('click', function() { return d; });"
        "  var f = document.createDocumentFragment(); f.appendChild(d);"
        "  var host = document.getElementById('host'); host.appendChild(f);"
        "  host.removeChild(d);"
        "}})(); ''";
    runText(view, build);
    wkeStats before = collect();
    for (int round = 0; round < 5; ++round)
        runText(view, build);
    wkeStats after = collect();
    EXPECT_EQ(after.liveNodes, before.liveNodes);
    EXPECT_EQ(after.scriptObjects, before.scriptObjects);
    EXPECT_EQ(runText(view, "document.getElementById('host').childNodes.length"), "0");
}

// 1,000 documents loaded into one view, each building and dropping trees,
// holding nodes across its frame: the memory after the 100th and after the
// 1,000th differ by no more than a small allowance (no growth per page).
TEST_F(Dom, ThousandDocumentsLeaveAFlatHeap) {
    TestFiles::put("leaf.html", "<body><p id='x'>frame</p></body>");
    TestFiles::put("page.html",
                   "<body><div id='host'><iframe src='leaf.html'></iframe></div><script>"
                   "var keep = [];"
                   "for (var i = 0; i < 30; i++) {"
                   "  var d = document.createElement('div'); d.innerHTML = '<p><b>x</b><i>y</i></p>';"
                   "  d.firstChild.onclick = function() { return d; }; keep.push(d.querySelector('i'));"
                   "  document.getElementById('host').appendChild(d);"
                   "  if (i % 2) document.getElementById('host').removeChild(d);"
                   "}"
                   "window.onload = function() { var f = document.querySelector('iframe');"
                   "  window.fromFrame = f.contentDocument && f.contentDocument.getElementById('x'); };"
                   "</script></body>");
    wkeStats at100 = {}, at1000 = {};
    uint64_t bytes100 = 0, bytes1000 = 0;
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_TRUE(loadAndWait(view, "page.html")) << "load " << i;
        if (i == 100 || i == 1000) {
            pumpFor(10);
            wkeStats s = collect();
            (i == 100 ? at100 : at1000) = s;
            (i == 100 ? bytes100 : bytes1000) = privateBytes();
        }
    }
    // The same page is loaded: the same nodes and script objects live.
    EXPECT_LE(at1000.liveDocuments, at100.liveDocuments);
    EXPECT_LE(at1000.liveNodes, at100.liveNodes + 10);
    EXPECT_LE(at1000.scriptObjects, at100.scriptObjects + 50);
    EXPECT_LE(at1000.scriptHeapBytes, at100.scriptHeapBytes + 256 * 1024);
    // 900 pages more may not cost more than 1 KiB each.
    EXPECT_LE(bytes1000, bytes100 + 900 * 1024) << "private bytes " << bytes100 << " -> " << bytes1000;
    printf(
        "after 100 / 1000 documents: nodes %llu / %llu, documents %llu / %llu, script objects %llu / %llu, "
        "script heap %llu / %llu bytes, private %llu / %llu bytes\n",
        (unsigned long long)at100.liveNodes, (unsigned long long)at1000.liveNodes,
        (unsigned long long)at100.liveDocuments, (unsigned long long)at1000.liveDocuments,
        (unsigned long long)at100.scriptObjects, (unsigned long long)at1000.scriptObjects,
        (unsigned long long)at100.scriptHeapBytes, (unsigned long long)at1000.scriptHeapBytes,
        (unsigned long long)bytes100, (unsigned long long)bytes1000);
}

std::string readSourceFile(const std::string& path) {
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// NodeList, HTMLCollection, NamedNodeMap, Attr and DOMTokenList, case by
// case (tests/engine/dom/cases.js) against Chromium's answers to the same
// page (answers.json, from make_answers.sh).
TEST_F(Dom, ListInterfacesAnswerAsChromiumDoes) {
    const std::string dir = QV_DOM_DIR;
    std::string page = readSourceFile(dir + "/lists.html"), cases = readSourceFile(dir + "/cases.js"),
                answers = readSourceFile(dir + "/answers.json");
    ASSERT_FALSE(page.empty() || cases.empty() || answers.empty());
    TestFiles::put("lists.html", page);
    TestFiles::put("cases.js", cases);
    ASSERT_TRUE(loadAndWait(view, "lists.html"));
    std::string report =
        runText(view, "var expected = " + answers +
                          ";var got = window.__answers || [], bad = [];"
                          "expected.forEach(function (e, i) { var g = got[i] || [];"
                          "  if (g[0] !== e[0] || g[1] !== e[1])"
                          "    bad.push(e[0] + ': Chromium [' + e[1] + '], here [' + g[1] + ']'); });"
                          "(expected.length - bad.length) + '/' + expected.length + "
                          "(bad.length ? '\\n' + bad.join('\\n') : '')");
    printf("list interfaces: %s\n", report.substr(0, report.find('\n')).c_str());
    EXPECT_EQ(report.find('\n'), std::string::npos) << report;
}

}  // namespace
