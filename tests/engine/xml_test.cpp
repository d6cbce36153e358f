// XML documents in script against headless Chromium's answers: DOMParser,
// XMLSerializer, document.implementation, the XML node kinds, responseXML,
// jQuery's parseXML and isXMLDoc. The cases are xml/cases.js, Chromium's
// answers xml/expected.json (xml/make_expected.py records them); both are
// run by xml/runner.js in a page, as make_expected.py runs them in Chromium.
// Hostile XML (entity expansion, deep nesting, huge attributes) must come
// back quickly with a document or an error.
#include "engine_harness.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

const bool g_registered = [] {
    startEngine({});
    return true;
}();

std::string readHostFile(const std::string& path) {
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

class Xml : public ::testing::Test {
protected:
    void SetUp() override {
        view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
        for (const char* name : {"cases.js", "runner.js", "expected.json"}) {
            std::string text = readHostFile(std::string(QV_XML_DIR "/") + name);
            ASSERT_FALSE(text.empty()) << QV_XML_DIR "/" << name << " is missing";
            files[name] = text;
        }
        TestFiles::put("xml_cases.js", files["cases.js"]);
        TestFiles::put("xml_runner.js", files["runner.js"]);
        TestFiles::put("xml_expected.js", "var EXPECTED = " + files["expected.json"] + ";");
    }
    void TearDown() override {
        wkeDestroyWebView(view);
        pumpFor(20);
    }
    // A page with the cases, the runner and Chromium's answers (and a
    // jQuery before them when given); true once its requests have ended.
    bool loadCases(const std::string& jquery = {}) {
        std::string page = "<!DOCTYPE html><html><head>";
        if (!jquery.empty()) {
            TestFiles::put("xml_jquery.js", jquery);
            page += "<script src='xml_jquery.js'></script>";
        }
        page +=
            "<script src='xml_cases.js'></script><script src='xml_runner.js'></script>"
            "<script src='xml_expected.js'></script></head><body></body></html>";
        TestFiles::put("xml.html", page);
        return loadAndWait(view, "xml.html") &&
               pumpUntil([&] { return runText(view, "XHR_DONE") == "true"; });
    }
    // Each case of list against its answer in EXPECTED[answers].
    void runCases(const std::string& list, const std::string& answers) {
        int count = int(runNumber(view, list + ".length"));
        ASSERT_GT(count, 0);
        for (int i = 0; i < count; ++i) {
            std::string item = list + "[" + std::to_string(i) + "]";
            std::string script = runText(view, item);
            SCOPED_TRACE(script);
            ASSERT_EQ(runText(view, "typeof " + answers + "[" + item + "]"), "string")
                << "no answer from Chromium: run tests/engine/xml/make_expected.py";
            EXPECT_EQ(runText(view, "RUN(" + item + ")"), runText(view, answers + "[" + item + "]"));
        }
    }
    wkeWebView view = nullptr;
    std::map<std::string, std::string> files;
};

TEST_F(Xml, AnswersAsChromiumDoes) {
    ASSERT_TRUE(loadCases());
    runCases("CASES", "EXPECTED.cases");
}

TEST_F(Xml, JQueryParsesAndFindsInXml) {
    struct Version {
        const char* path;
        const char* version;
    };
    const Version versions[] = {{QV_JQUERY_1_9, "1.9.1"}, {QV_JQUERY_1_12, "1.12.4"}};
    for (const Version& v : versions) {
        SCOPED_TRACE(v.version);
        std::string jquery = readHostFile(v.path);
        ASSERT_FALSE(jquery.empty()) << v.path << " is missing: run tools/setup.sh";
        ASSERT_TRUE(loadCases(jquery));
        ASSERT_EQ(runText(view, "jQuery.fn.jquery"), v.version);
        runCases("JQ_CASES", std::string("EXPECTED.jquery['") + v.version + "']");
    }
}

// A page's own XML file (served without a type) comes as a document; the
// declared encoding does not decode the text a second time.
TEST_F(Xml, FilesOfThePageComeAsDocuments) {
    TestFiles::put("data.xml",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                   "<list><Item n=\"1\">caf\xc3\xa9</Item><Item n=\"2\"/></list>");
    TestFiles::put("broken.xml", "<list><Item></list>");
    ASSERT_TRUE(loadCases());
    runText(view,
            "window.got = []; ['data.xml', 'broken.xml'].forEach(function(name) {"
            " var r = new XMLHttpRequest(); r.open('GET', name); r.onload = function() {"
            " var x = r.responseXML; got.push(name + ' ' + (x ? x.getElementsByTagName('Item').length + ' ' +"
            " x.documentElement.firstChild.textContent : x)); }; r.send(); });");
    ASSERT_TRUE(pumpUntil([&] { return runText(view, "got.length") == "2"; }));
    EXPECT_EQ(runText(view, "got.sort().join('|')"), "broken.xml null|data.xml 2 caf\xc3\xa9");
}

// Hostile documents: each comes back (a document, or the error document)
// and the page goes on. Entity expansion is refused past expat's
// amplification limit; nesting beyond the parser's depth is flattened.
TEST_F(Xml, HostileDocumentsAreBounded) {
    ASSERT_TRUE(loadCases());
    struct Case {
        const char* build;  // script leaving the text in t
        const char* check;  // script over the parsed document x
        const char* expected;
    };
    const Case cases[] = {
        // Ten levels of ten references: 10^9 "lol"s.
        {"var e = '<!ENTITY a0 \"lol\">'; for (var i = 1; i < 10; i++) { e += '<!ENTITY a' + i + ' \"' + "
         "Array(11).join('&a' + (i - 1) + ';') + '\">'; } var t = '<!DOCTYPE l [' + e + ']><l>&a9;</l>';",
         "x.getElementsByTagName('parsererror').length", "1"},
        {"var e = '<!ENTITY a0 \"lol\">'; for (var i = 1; i < 10; i++) { e += '<!ENTITY a' + i + ' \"' + "
         "Array(11).join('&a' + (i - 1) + ';') + '\">'; } var t = '<!DOCTYPE l [' + e + ']><l v=\"&a9;\"/>';",
         "x.getElementsByTagName('parsererror').length", "1"},
        // A 2 KiB entity referenced 20,000 times: 40 MB from 62 KB.
        {"var t = '<!DOCTYPE q [<!ENTITY x \"' + Array(2001).join('x') + '\">]><q>' + "
         "Array(20001).join('&x;') + "
         "'</q>';",
         "x.getElementsByTagName('parsererror').length", "1"},
        // Small expansions are fine.
        {"var t = '<!DOCTYPE q [<!ENTITY x \"' + Array(101).join('x') + '\">]><q>' + Array(101).join('&x;') "
         "+ "
         "'</q>';",
         "x.documentElement.textContent.length", "10000"},
        // 5,000 entities in a chain.
        {"var e = ''; for (var i = 0; i < 5000; i++) e += '<!ENTITY e' + i + ' \"&e' + (i + 1) + ';\">'; "
         "var t = '<!DOCTYPE c [' + e + '<!ENTITY e5000 \"end\">]><c>&e0;</c>';",
         "x.documentElement.textContent", "end"},
        {"var t = '<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>';",
         "x.getElementsByTagName('parsererror').length", "1"},
        // 100,000 levels, closed and not.
        {"var t = Array(100001).join('<a>') + Array(100001).join('</a>');",
         "x.getElementsByTagName('a').length + ' ' + x.getElementsByTagName('parsererror').length",
         "100000 0"},
        {"var t = Array(100001).join('<p:a xmlns:p=\"u\">');",
         "x.getElementsByTagName('parsererror').length + ' ' + (S.serializeToString(x).length > 100000)",
         "1 true"},
        // An 8 MiB attribute and an 8 MiB text.
        {"var t = '<r a=\"' + Array(1 << 23).join('v') + '\">' + Array(1 << 23).join('t') + '</r>';",
         "x.documentElement.getAttribute('a').length + ' ' + x.documentElement.textContent.length",
         "8388607 8388607"},
        // 100,000 attributes on one element.
        {"var a = []; for (var i = 0; i < 100000; i++) a.push('a' + i + '=\"' + i + '\"'); "
         "var t = '<r ' + a.join(' ') + '/>';",
         "x.documentElement.attributes.length", "100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        std::string script = std::string("(function() { ") + c.build +
                             " var x = P.parseFromString(t, 'text/xml'); return " + c.check + "; })()";
        EXPECT_EQ(runText(view, script), c.expected);
        EXPECT_EQ(runText(view, "document.readyState"), "complete");
    }
}

}  // namespace
