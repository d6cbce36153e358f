// Pages from the host's file system: name resolution, script order, load
// events, timers, and the document interface scripts use.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace enginetest;

namespace {

// Shared between the host function and the tests: page scripts append to it through note(), and a
// test reads it back to check which scripts ran and in what order. SetUp() empties it, so entries
// do not carry over from one test to the next.
std::vector<std::string> g_log;
// The host function pages call as note(text). It converts its first argument to a string and
// appends it, so the position of an entry in g_log is the order in which script made the call.
jsValue WKE_CALL note(jsExecState es) {
    g_log.push_back(jsToString(es, jsArg(es, 0)));
    return jsUndefined();
}

// The initializer runs before main() and so before gtest creates a fixture, which means the engine
// is started with note already bound when the first view is made. The bool exists to give the
// lambda something to initialize.
const bool g_registered = [] {
    startEngine({{"note", {note, 1}}});
    return true;
}();

// True if the exact name is among the requests recorded since the last TestFiles::clearRequests().
// The comparison is on the whole string, so a name that keeps its query or an unresolved "../"
// does not match.
bool asked(const std::string& name) {
    auto r = TestFiles::requested();
    return std::find(r.begin(), r.end(), name) != r.end();
}

// Gives each test its own web view, with the log and the list of requested names emptied first.
// The files, the log and the engine are shared by the tests, so a test puts the files it loads
// itself.
class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        TestFiles::clearRequests();
        view = wkeCreateWebView();
        // A fatal failure in SetUp() makes gtest skip the test body, so the tests can use view
        // without checking it.
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        wkeDestroyWebView(view);
        // Runs the loop once more after the view is destroyed, so that work still queued for it is
        // handled here and not in the middle of the next test.
        pumpFor(20);
    }
    wkeWebView view = nullptr;
};

TEST_F(Pages, ResourcesResolveAgainstThePagesOwnName) {
    struct Case {
        const char* page;
        const char* script;
        const char* expectedName;
    };
    // Each row gives a page, the src in its script tag and the name the host should be asked for.
    // From sub/deep/a.html the base folder is sub/deep/, so ../c.js steps up to sub/c.js. A
    // leading slash restarts at the root, turning /root.js into root.js. The query and fragment
    // are not part of the file name: q.js?v=3#frag asks for sub/q.js.
    const Case cases[] = {
        {"main.html", "js/down.js", "js/down.js"},   {"sub/a.html", "b.js", "sub/b.js"},
        {"sub/deep/a.html", "../c.js", "sub/c.js"},  {"sub/a.html", "/root.js", "root.js"},
        {"sub/a.html", "q.js?v=3#frag", "sub/q.js"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " + " + c.script);
        // Three rows share the page sub/a.html. Without clearing here, asked() could be satisfied
        // by a request made for an earlier row.
        TestFiles::clearRequests();
        TestFiles::put(c.page, std::string("<script src='") + c.script + "'></script>");
        // The script is stored under the expected name, so wrong resolution also shows as
        // window.ran not being set by the new page, not just as a missing entry in the request
        // list.
        TestFiles::put(c.expectedName, "window.ran = 'yes';");
        ASSERT_TRUE(loadAndWait(view, c.page));
        EXPECT_TRUE(asked(c.page));
        EXPECT_TRUE(asked(c.expectedName));
        EXPECT_EQ(runText(view, "window.ran"), "yes");
    }
}

TEST_F(Pages, LoadsAreAsynchronousAndReplaceThePage) {
    // The cookie is set by the first page and read from the second at the end of the test, which
    // shows that cookies outlive the page while script globals do not.
    TestFiles::put("one.html", "<script>window.which = 'one'; document.cookie = 'k=v; path=/';</script>");
    TestFiles::put("two.html", "<script>window.which = 'two';</script>");
    ASSERT_TRUE(loadAndWait(view, "one.html"));
    // Adds a global to the first page after it has loaded. The second page must start with a fresh
    // global object, so this name has to be gone there.
    runText(view, "window.leftover = 1");
    // Drops the names requested while loading one.html, so that the check after wkeLoadFileW()
    // looks at requests made by that call alone.
    TestFiles::clearRequests();
    wkeLoadFileW(view, L"two.html");
    // Nothing happens before the caller's loop runs.
    EXPECT_FALSE(asked("two.html"));
    // The old page is still in place and scriptable until the loop runs, so the bare name which
    // resolves to the first page's value.
    EXPECT_EQ(runText(view, "which"), "one");
    // Reads window.which and not the bare name, because a missing property gives undefined while a
    // missing bare name throws. The condition may be polled before the new page's script has set
    // it.
    EXPECT_TRUE(pumpUntil([&] { return runText(view, "window.which") == "two"; }));
    // typeof on an undeclared name gives "undefined" without throwing, so this tells a fresh
    // global object from one that was reused.
    EXPECT_EQ(runText(view, "typeof leftover"), "undefined");
    EXPECT_EQ(runText(view, "location.href"), "file:///two.html");
    EXPECT_EQ(runText(view, "document.cookie"), "k=v");
}

TEST_F(Pages, ScriptsRunInDocumentOrderThenTheLoadEvents) {
    // The page logs from every stage of loading. The inline script in the body runs while the
    // parser is stopped at its tag, so it finds the element before it and not the one after it.
    // The readyState values should go from loading during the head script, through interactive at
    // DOMContentLoaded, to complete at load.
    TestFiles::put(
        "order.html",
        "<!DOCTYPE html><html><head><script>note('head ' + document.readyState);</script>"
        "<script src='js/one.js'></script>"
        "<style>body { color: red }</style><link rel='stylesheet' href='css/a.css'>"
        "</head><body><div id='before'></div>"
        "<script>note('inline sees before=' + !!document.getElementById('before') +"
        " ' after=' + !!document.getElementById('after'));"
        "document.addEventListener('DOMContentLoaded', function() { note('ready ' + document.readyState); });"
        "window.addEventListener('load', function(e) { note('load ' + document.readyState + ' ' + e.type); "
        "});"
        "window.onload = function() { note('onload'); };</script>"
        "<script src='js/two.js'></script><div id='after'></div></body></html>");
    TestFiles::put("js/one.js", "note('one');");
    // The log entry "two undefined" comes from joining the text with document.scripts, so it pins
    // that this property is absent from the document. Adding the property to the engine changes
    // the expected entry below.
    TestFiles::put("js/two.js", "note('two ' + document.scripts);");
    TestFiles::put("css/a.css", "p { margin: 0 }");
    ASSERT_TRUE(loadAndWait(view, "order.html"));
    // js/two.js comes before the ready entry because DOMContentLoaded waits for parsing and its
    // blocking scripts. The load listener comes before onload because window handlers run in the
    // order they were registered, and addEventListener was called first.
    const char* expected[] = {"head loading",
                              "one",
                              "inline sees before=true after=false",
                              "two undefined",
                              "ready interactive",
                              "load complete load",
                              "onload"};
    // The sizes must agree before the loop indexes expected by the log's length. A fatal check
    // here prevents a read past the end of the array when a page logs too much.
    ASSERT_EQ(g_log.size(), std::size(expected));
    for (size_t i = 0; i < g_log.size(); ++i)
        EXPECT_EQ(g_log[i], expected[i]);
    EXPECT_TRUE(asked("css/a.css"));
}

TEST_F(Pages, BodyOnloadAttributeRunsWithTheLoadEvent) {
    // The attribute's code uses the name event, which the handler's scope has to supply, and it
    // runs when readyState is already complete.
    TestFiles::put("bodyload.html",
                   "<body onload=\"note('body ' + event.type + ' ' + document.readyState)\"></body>");
    ASSERT_TRUE(loadAndWait(view, "bodyload.html"));
    // Comparing the whole vector also checks that the handler ran exactly once, as a second call
    // would add a second entry.
    EXPECT_EQ(g_log, (std::vector<std::string>{"body load complete"}));
}

TEST_F(Pages, BrokenScriptsAndMissingResourcesDoNotStopThePage) {
    // Between the two good scripts stand four kinds of failure or skip: an exception thrown after
    // a was logged, a src the host has no file for, a syntax error, and a script type that is data
    // and not code. Each must end with its own element, leaving a and b as the full log.
    TestFiles::put("broken.html",
                   "<script>note('a'); throw new Error('first');</script>"
                   "<script src='missing.js'></script>"
                   "<script>this is not javascript</script>"
                   "<script type='text/template'>note('template must not run')</script>"
                   "<script>note('b');</script>");
    ASSERT_TRUE(loadAndWait(view, "broken.html"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "b"}));
    // A missing page leaves an empty view.
    ASSERT_TRUE(loadAndWait(view, "nowhere.html"));
    // loadAndWait() succeeds for the missing page too, so the load still finishes. The view then
    // has a document object that script can query, but that document has no body.
    EXPECT_EQ(runText(view, "document.body === null"), "true");
}

TEST_F(Pages, TimersRunFromTheCallersLoop) {
    // Covers the timer forms in one page: a plain callback, one with extra arguments, one
    // cancelled before it is due, an interval that clears itself on its third tick, and a string
    // of code. Four of them push an entry to out: zero, string, interval and later.
    TestFiles::put(
        "timers.html",
        "<script>window.out = [];"
        "setTimeout(function() { out.push('later'); }, 30);"
        "setTimeout(function(a, b) { out.push('zero ' + a + b); }, 0, 'x', 'y');"
        "var cancelled = setTimeout(function() { out.push('cancelled'); }, 10); clearTimeout(cancelled);"
        "var n = 0, iv = setInterval(function() { if (++n == 3) { clearInterval(iv); out.push('interval'); } "
        "}, 10);"
        "setTimeout(\"out.push('string')\", 5);</script>");
    ASSERT_TRUE(loadAndWait(view, "timers.html"));
    EXPECT_TRUE(pumpUntil([&] { return runNumber(view, "out.length") >= 4; }, 5000));
    // Keeps the loop running after the four expected entries have arrived. A cancelled timer or a
    // cleared interval that still fired would then have time to add its entry before out is read.
    pumpFor(100);
    std::string out = runText(view, "out.join('|')");
    // "zero xy|" is eight characters long, so the zero-delay timer must have run first and
    // received both extra arguments. The other entries are looked up anywhere in the text, because
    // their order relative to each other is not fixed by this test.
    EXPECT_EQ(out.substr(0, 8), "zero xy|");
    EXPECT_NE(out.find("later"), std::string::npos);
    EXPECT_NE(out.find("interval"), std::string::npos);
    EXPECT_NE(out.find("string"), std::string::npos);
    EXPECT_EQ(out.find("cancelled"), std::string::npos);
    // Timers of a replaced page never fire.
    runText(view, "setTimeout(function() { note('stale timer'); }, 20)");
    TestFiles::put("quiet.html", "<p>quiet</p>");
    ASSERT_TRUE(loadAndWait(view, "quiet.html"));
    // Longer than the 20 given to the stale timer, so it would have come due by now had it
    // survived the change of page.
    pumpFor(80);
    EXPECT_TRUE(std::find(g_log.begin(), g_log.end(), "stale timer") == g_log.end());
}

TEST_F(Pages, DocumentInterface) {
    // The markup is untidy on purpose of the rows below: the title has extra spaces that
    // document.title must collapse, the list items have no end tags, and a comment is the last
    // child of body, so that its data keeps the spaces around the word note.
    TestFiles::put("dom.html",
                   "<!DOCTYPE html><html><head><title> The  Title </title></head><body>"
                   "<div id='main' class='box wide'><p class='x'>one</p><p>two &amp; <b>three</b></p>"
                   "<ul><li>a<li>b<li class='x'>c</ul></div>"
                   "<input id='field' value='v0'><a id='link' href='page.html?q=1'>go</a>"
                   "<button id='btn' onclick=\"window.inline = (window.inline || 0) + 1; window.self_ = "
                   "this.id;\">b</button>"
                   "<!-- note --></body></html>");
    ASSERT_TRUE(loadAndWait(view, "dom.html"));
    struct Case {
        const char* script;
        const char* expected;
    };
    // The rows share one page and run from top to bottom, so order matters. The element made is
    // created in one row, and later rows fill it with three child nodes, insert an em to make
    // four, remove it again, replace the content with text and finally detach it. Moving or
    // removing such a row breaks those after it.
    const Case cases[] = {
        {"document.title", "The Title"},
        {"document.documentElement.tagName + ' ' + document.head.tagName + ' ' + document.body.tagName",
         "HTML HEAD BODY"},
        {"window === self && window.window === window && document.defaultView === window", "true"},
        {"document.getElementById('main').className", "box wide"},
        {"document.getElementsByTagName('li').length", "3"},
        {"document.getElementsByClassName('x').length", "2"},
        {"document.querySelector('#main > p.x').textContent", "one"},
        {"document.querySelectorAll('ul li').length", "3"},
        {"document.querySelectorAll('p, li.x').length", "3"},
        {"document.querySelector('li:last-child').textContent", "c"},
        {"document.querySelector('[href^=\"page\"]').id", "link"},
        {"document.querySelector('div p + p b').textContent", "three"},
        {"document.querySelector('.nothing') === null", "true"},
        {"try { document.querySelector('p:hover:frob(2n)'); 'no' } catch (e) { e.name }", "SyntaxError"},
        {"document.getElementById('main').children[1].innerHTML", "two &amp; <b>three</b>"},
        {"document.querySelector('ul').innerHTML", "<li>a</li><li>b</li><li class=\"x\">c</li>"},
        {"var d = document.createElement('div'); d.id = 'made'; "
         "d.appendChild(document.createTextNode('<hi>'));"
         "document.body.appendChild(d); document.getElementById('made').outerHTML",
         "<div id=\"made\">&lt;hi&gt;</div>"},
        {"var m = document.getElementById('made'); m.innerHTML = '<span>s</span>tail<i>i</i>';"
         "m.childNodes.length + ' ' + m.firstChild.tagName + ' ' + m.lastChild.textContent",
         "3 SPAN i"},
        {"var m = document.getElementById('made'); m.insertBefore(document.createElement('em'), "
         "m.firstChild);"
         "m.firstChild.tagName + ' ' + m.childNodes.length",
         "EM 4"},
        {"var m = document.getElementById('made'); m.removeChild(m.firstChild); m.textContent", "staili"},
        {"var m = document.getElementById('made'); m.textContent = 'plain'; m.innerHTML", "plain"},
        {"var m = document.getElementById('made'); m.parentNode.removeChild(m); "
         "document.getElementById('made')",
         "null"},
        {"var e = document.createElement('p'); e.setAttribute('data-x', '1'); e.getAttribute('data-x') + "
         "e.hasAttribute('data-y')",
         "1false"},
        {"var e = document.createElement('p'); e.setAttribute('A', 'b'); e.removeAttribute('a'); "
         "String(e.getAttribute('a'))",
         "null"},
        {"document.getElementById('field').value", "v0"},
        {"var f = document.getElementById('field'); f.value = 'typed'; f.value + ' ' + "
         "f.getAttribute('value')",
         "typed v0"},
        {"document.getElementById('link').href", "page.html?q=1"},
        {"document.body.lastChild.nodeType + ' ' + document.body.lastChild.data", "8  note "},
        {"var c = document.getElementById('main').cloneNode(true); c.id = 'copy';"
         "c.querySelectorAll('li').length + ' ' + (c.parentNode === null)",
         "3 true"},
        {"document.body.contains(document.querySelector('b'))", "true"},
        {"var el = document.querySelector('b'); el.foo = 'kept'; el = null; document.querySelector('b').foo",
         "kept"},
        {"try { document.body.appendChild(document.body.parentNode); 'no' } catch (e) { 'refused' }",
         "refused"},
        {"[function() { Node.prototype.appendChild.call({}, document.body); },"
         " function() { Element.prototype.getAttribute.call(document, 'x'); },"
         " function() { Document.prototype.getElementById.call(document.body, 'x'); }].map(function(f) {"
         " try { f(); return 'no'; } catch (e) { return e.name; } }).join()",
         "TypeError,TypeError,TypeError"},
        {"document.readyState + ' ' + location.protocol + ' ' + location.pathname",
         "complete file: /dom.html"},
        {"typeof console.log + typeof JSON.parse + typeof eval + typeof alert + typeof navigator.userAgent",
         "functionfunctionfunctionfunctionstring"},
        {"var hits = []; var t = document.getElementById('main'); var f = function(e) { "
         "hits.push(e.eventPhase + e.currentTarget.id); };"
         "t.addEventListener('ping', f); document.body.addEventListener('ping', function(e) { "
         "hits.push('body'); });"
         "var ev = new Event('ping', {bubbles: true}); t.dispatchEvent(ev); t.removeEventListener('ping', f);"
         "t.dispatchEvent(new Event('ping')); hits.join()",
         "2main,body"},
        {"var d = document.getElementById('main'); d.style.backgroundColor = 'red'; d.getAttribute('style')",
         "background-color: red;"},
        {"var d = document.getElementById('main'); d.style.cssText = 'color: blue; width: 10px'; "
         "d.style.backgroundColor = '';"
         "d.style.width + ' ' + getComputedStyle(d).getPropertyValue('color') + ' ' + "
         "getComputedStyle(d).display +"
         "' ' + getComputedStyle(document.querySelector('b')).display + ' ' + d.style.cssText",
         "10px rgb(0, 0, 255) block inline color: blue; width: 10px;"},
        {"document.cookie = 'a=1; path=/'; document.cookie = 'b=2'; document.cookie = 'a=3'; document.cookie",
         "b=2; a=3"},
        {"var l = document.getElementById('main').classList; l.add('new', 'box'); l.remove('wide'); "
         "l.toggle('t');"
         "l.toggle('new'); [l.contains('box'), l.contains('new'), l.length, String(l)].join()",
         "true,false,2,box t"},
        {"var b = document.getElementById('btn'); b.click(); b.click(); inline + ' ' + self_", "2 btn"},
        {"var n = 0; var b = document.querySelector('b'); b.onclick = function() { n++; }; b.click(); "
         "b.click(); n",
         "2"},
    };
    // Globals declared by a row stay for the next ones. The classList row, for example, starts
    // from "box wide": adding new and box gives "box wide new", removing wide gives "box new",
    // toggling t adds it and toggling new removes it, which leaves "box t" with length 2. In the
    // ping row the first event bubbles and logs 2main and body, phase 2 being the target. The
    // second does not bubble and finds its listener removed, so it adds nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A non-fatal check, so one failing row does not hide the results of the rest. The trace
        // above names the script that failed.
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
}

TEST_F(Pages, WritesDuringParsingLandInPlace) {
    // The written markup must enter the parser's input right after the running script and ahead of
    // the markup still to be parsed. Appending it to the end of the body would give a,b,w.
    TestFiles::put("write.html",
                   "<body><p id='a'>a</p><script>document.write('<p id=\"w\">written</p>');</script>"
                   "<p id='b'>b</p></body>");
    ASSERT_TRUE(loadAndWait(view, "write.html"));
    EXPECT_EQ(
        runText(
            view,
            "Array.prototype.map.call(document.querySelectorAll('p'), function(p) { return p.id; }).join()"),
        "a,w,b");
}

// data: addresses load wherever a page fetches, their media type honoured
// (what Chromium does with the same page).
TEST_F(Pages, DataAddressesLoadWherePagesFetch) {
    // A std::string and not a literal, so that the page below can be joined with operator+. It
    // carries no size of its own in the markup: the 7x5 checked later has to come from decoding
    // the image.
    const std::string png7x5 =
        "iVBORw0KGgoAAAANSUhEUgAAAAcAAAAFCAYAAACJmvbYAAAAEklEQVR4nGP4z8DwHxdmGABJAMDbRbsHmjcOAAAAAElFTkSuQmC"
        "C";
    // Pairs each accepted address with one that must be refused. The text/css sheet applies and
    // the text/plain one does not. The scripts typed text/javascript and without a type run, while
    // the image/png one and the one with malformed base64 do not. The percent escapes have to be
    // decoded before the content is used.
    TestFiles::put(
        "data.html",
        "<!DOCTYPE html><html><head>"
        "<link rel='stylesheet' href='data:text/css,%23t%7Bwidth:37px%7D'>"
        "<link rel='stylesheet' href='data:text/plain,%23u%7Bwidth:37px%7D'>"
        "<script src='data:text/javascript,note(%22script%22)'></script>"
        "<script src='data:;base64,bm90ZSgiYmFzZTY0Iik='></script>"
        "<script src='data:image/png,note(%22image%22)'></script>"
        "<script src='data:text/javascript;base64,!!'></script>"
        "</head><body><img id='i' src='data:image/png;base64," +
            png7x5 +
            "'><img id='bad' src='data:image/png;base64,AAAA'>"
            "<div id='t' style='display:inline-block'></div><div id='u' style='display:inline-block'></div>"
            "<iframe id='f' src='data:text/html,<p id=x>in frame</p><script>"
            "try { note(\"frame\") } catch (e) {}"
            "parent.postMessage(document.getElementById(\"x\").textContent, \"*\")"
            "</script>'></iframe>"
            "<script>window.addEventListener('message', function(e) { window.said = e.data; });</script>"
            "</body></html>");
    ASSERT_TRUE(loadAndWait(view, "data.html"));
    // Guards the indexing below, and with exactly two entries also shows that neither the
    // image-typed script nor the malformed one ran.
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0], "script");
    EXPECT_EQ(g_log[1], "base64");
    EXPECT_EQ(runText(view, "var i = document.getElementById('i'); i.offsetWidth + 'x' + i.offsetHeight"),
              "7x5");
    // Both divs are empty inline-blocks, so they have zero width unless a rule sets one. The 37
    // can come from the accepted sheet alone, and 0 shows that the other sheet was ignored.
    EXPECT_EQ(
        runText(view,
                "document.getElementById('t').offsetWidth + ',' + document.getElementById('u').offsetWidth"),
        "37,0");
    // A data: document is a page of its own origin: the host's functions
    // are not its to call, and its document is not the parent's to read.
    ASSERT_TRUE(pumpUntil([&] { return runText(view, "String(window.said)") != "undefined"; }));
    // The message reaches the parent through the loop, which is why the test polls for window.said
    // first. Its arrival also shows that the frame's script went on after its attempt to call
    // note().
    EXPECT_EQ(runText(view, "window.said"), "in frame");
    // Still the two entries from the page's own scripts: the frame's call to note() added nothing.
    EXPECT_EQ(g_log.size(), 2u);
    EXPECT_EQ(runText(view, "String(document.getElementById('f').contentDocument)"), "null");
    // XMLHttpRequest reads a data: body as a 200 with its media type; a
    // malformed address is a network error.
    runText(view,
            "window.r = [];"
            "var x = new XMLHttpRequest(); x.open('GET', 'data:text/plain;charset=iso-8859-1,caf%E9');"
            "x.onload = function() { r.push(x.status + ' ' + x.getResponseHeader('Content-Type') + ' ' + "
            "x.responseText); };"
            "x.send();"
            "var y = new XMLHttpRequest(); y.open('GET', 'data:;base64,@@@');"
            "y.onerror = function() { r.push('error ' + y.status); }; y.send(); ''");
    ASSERT_TRUE(pumpUntil([&] { return runNumber(view, "r.length") == 2; }));
    // The two requests may finish in either order, so the results are sorted before joining, and
    // "2" sorts before "e". The byte E9 is é in the declared iso-8859-1, which appears as C3 A9 in
    // the UTF-8 text that runText() returns.
    EXPECT_EQ(runText(view, "r.sort().join('|')"), "200 text/plain;charset=iso-8859-1 caf\xC3\xA9|error 0");
    // Synchronous requests of local addresses answer before send returns.
    EXPECT_EQ(runText(view,
                      "var s = new XMLHttpRequest(); s.open('GET', 'data:,sync', false); s.send();"
                      "s.readyState + ' ' + s.status + ' ' + s.responseText"),
              "4 200 sync");
    // The relative name resolves against the page, so the page reads its own source. A local file
    // has no HTTP status of its own, yet script is given 200. The response text is searched in the
    // same script as send(), with no turn of the loop between.
    EXPECT_EQ(runText(view,
                      "var f = new XMLHttpRequest(); f.open('GET', 'data.html', false); f.send();"
                      "f.status + ' ' + (f.responseText.indexOf('<iframe') > 0)"),
              "200 true");
}

// Scripts document.write writes run in order, each writing where it stands;
// markup written stays open for the page's own markup after it.
TEST_F(Pages, WrittenScriptsRunInOrderAndWriteInPlace) {
    // The second inline script writes a b element and leaves it open. The word bold and the end
    // tag come from the page itself, so they land inside the written element.
    TestFiles::put("w.html",
                   "<body><script src='w0.js'></script><p id='after'>after</p>"
                   "<script>document.write('<b id=b>');</script>bold</b>"
                   "<script>note('sees ' + document.getElementsByTagName('p').length + ' ' + "
                   "document.getElementById('b').textContent)</script></body>");
    // Writes two external script tags in one call. Their code has not run when write returns, so
    // w0 is logged before w1 and w2.
    TestFiles::put(
        "w0.js",
        "document.write('<script src=\"w1.js\"></scr' + 'ipt><script src=\"w2.js\"></scr' + 'ipt>');"
        "note('w0');");
    // At this point the tag for w2.js is already waiting in the parser's input. The paragraph
    // written here must go ahead of it, directly after the tag of w1.js.
    TestFiles::put("w1.js", "note('w1'); document.write('<p id=\"p1\">1</p>');");
    // The inline script it writes is logged after w2 and before the page's last script. The
    // paragraph p2 follows that inline script in the tree.
    TestFiles::put("w2.js",
                   "note('w2'); document.write('<script>note(\"inline\")</scr' + 'ipt><p id=\"p2\">2</p>');");
    ASSERT_TRUE(loadAndWait(view, "w.html"));
    // The last entry counts the paragraphs p1, p2 and after, and reads the text of the b element,
    // which shows that all written markup was in the tree by then.
    const char* expected[] = {"w0", "w1", "w2", "inline", "sees 3 bold"};
    ASSERT_EQ(g_log.size(), std::size(expected));
    for (size_t i = 0; i < g_log.size(); ++i)
        EXPECT_EQ(g_log[i], expected[i]);
    // Elements with an id are listed by it, others by tag name. From the left: the tag of w0.js,
    // the tag of w1.js, its p1, the tag of w2.js, the inline script it wrote, its p2, and then the
    // rest of the page's own markup.
    EXPECT_EQ(
        runText(view,
                "Array.prototype.map.call(document.body.children, function(e) { return e.id || e.tagName; })"
                ".join()"),
        "SCRIPT,SCRIPT,p1,SCRIPT,SCRIPT,p2,after,SCRIPT,b,SCRIPT");
}

// What the HTML parser gives script: namespaces, template contents, the
// doctype and the mode (answers as Chromium gives them).
TEST_F(Pages, ParsedTreeCarriesNamespacesTemplatesAndMode) {
    // The sole title element sits inside the svg, so it must not become document.title. The td in
    // the template has no table around it, and the td in the table has neither row nor body, which
    // makes the parser keep the first as it is and supply the missing parents for the second.
    TestFiles::put(
        "ns.html",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
        "<body><svg viewBox='0 0 1 1'><foreignObject><p>x</p></foreignObject><title>t</title></svg>"
        "<math><mi>m</mi></math><template id='tp'><td>cell</td></template><table><td id='c'>1</table>"
        "</body>");
    ASSERT_TRUE(loadAndWait(view, "ns.html"));
    struct Case {
        const char* script;
        const char* expected;
    };
    // The template's content lives in a separate fragment, so childNodes is 0 while content and
    // innerHTML show the cell. The parent of cell c is the implied tr and the next one up the
    // implied TBODY. Setting innerHTML parses in the context of the element: in a tr the cells
    // survive, and HTML inside an svg title returns to the HTML namespace.
    const Case cases[] = {
        {"document.querySelector('svg').namespaceURI", "http://www.w3.org/2000/svg"},
        {"document.body.namespaceURI", "http://www.w3.org/1999/xhtml"},
        {"document.querySelector('math').firstChild.namespaceURI", "http://www.w3.org/1998/Math/MathML"},
        {"document.querySelector('svg').firstChild.tagName", "foreignObject"},
        {"document.querySelector('svg p').namespaceURI", "http://www.w3.org/1999/xhtml"},
        {"document.querySelector('svg').getAttribute('viewBox')", "0 0 1 1"},
        {"document.getElementsByTagName('title')[0].namespaceURI", "http://www.w3.org/2000/svg"},
        {"document.title", ""},
        {"var t = document.getElementById('tp'); t.childNodes.length + ' ' + t.content.firstChild.tagName",
         "0 TD"},
        {"document.getElementById('tp').innerHTML", "<td>cell</td>"},
        {"document.getElementById('c').parentNode.parentNode.tagName", "TBODY"},
        {"document.doctype.name + '|' + document.doctype.publicId + '|' + document.doctype.systemId",
         "html|-//W3C//DTD HTML 4.01//EN|http://www.w3.org/TR/html4/strict.dtd"},
        {"document.compatMode", "CSS1Compat"},
        {"var e = document.createElementNS('http://www.w3.org/2000/svg', 'svg:rect'); e.namespaceURI + ' ' + "
         "e.tagName",
         "http://www.w3.org/2000/svg svg:rect"},
        {"var d = document.createElement('div'); d.innerHTML = '<svg><title><b>x</b></title></svg>';"
         "d.querySelector('b').namespaceURI",
         "http://www.w3.org/1999/xhtml"},
        {"var r = document.createElement('tr'); r.innerHTML = '<td>a<td>b'; r.children.length + r.innerHTML",
         "2<td>a</td><td>b</td>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
    // The counterpart to CSS1Compat above: with no doctype at all the page is in quirks mode.
    TestFiles::put("quirks.html", "<p>no doctype");
    ASSERT_TRUE(loadAndWait(view, "quirks.html"));
    EXPECT_EQ(runText(view, "document.compatMode"), "BackCompat");
}

// Reads a file from the real disk, not from TestFiles, in binary so that the bytes are unchanged.
// A file that cannot be opened gives an empty string, which the caller takes to mean it is
// missing.
std::string readHostFile(const char* path) {
    std::string out;
    if (FILE* f = fopen(path, "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// jQuery 1.x loads and its everyday API works (answers as in Chromium):
// its support tests read window.onsubmit and attributes by name, unique()
// relies on sort calling the comparator for identical elements.
TEST_F(Pages, JQueryOneLoadsAndRuns) {
    struct Version {
        const char* path;
        const char* version;
    };
    // The paths are macros that must expand to string literals. The version text is compared with
    // what the loaded library reports, so a path pointing at another release fails.
    const Version versions[] = {{QV_JQUERY_1_9, "1.9.1"}, {QV_JQUERY_1_12, "1.12.4"}};
    struct Case {
        const char* script;
        const char* expected;
    };
    // The rows run in order on one page. The span has four ancestors, p, div, body and html, and
    // adding the paragraphs to the selection must still give 4 because duplicates are dropped. The
    // row that calls html() replaces the paragraphs of a, so rows that need them have to stay
    // above it.
    const Case cases[] = {
        {"window.readyRan", "true"},
        {"$('#a p').length", "2"},
        {"$('#a').addClass('y').hasClass('y')", "true"},
        {"$('#a').attr('data-k', 'v').attr('data-k')", "v"},
        {"var a = document.body, b = document.documentElement; jQuery.unique([a, a, b]).length", "2"},
        {"$('#a span').parents().length", "4"},
        {"$('#a span, #a p').parents().length", "4"},
        {"$('#a span').closest('div').attr('id')", "a"},
        {"$('#a p').first().siblings().length", "1"},
        {"$('#a p').first().nextAll().length", "1"},
        {"$('#a p').last().prevUntil('div').length", "1"},
        {"var n = 0; $('#a').on('click', function() { n++; }); $('#a').trigger('click'); $('#a')[0].click(); "
         "n",
         "2"},
        {"var m = 0; document.getElementById('a').onclick = function() { m++; }; $('#a').trigger('click'); m",
         "1"},
        {"$('#a').css('width', '33px').css('width')", "33px"},
        {"$('#a').data('q', 5).data('q')", "5"},
        {"$('#a').is(':visible')", "true"},
        {"$('#a').hide().css('display') + ' ' + $('#a').show().css('display')", "none block"},
        {"$.parseJSON('{\"k\": 1}').k", "1"},
        {"$('<b>x</b><i>y</i>').length + $('#a').html('<b>x</b>').text()", "2x"},
        {"$.map([1, 2, 3], function(x) { return x * 2; }).join()", "2,4,6"},
    };
    for (const Version& v : versions) {
        SCOPED_TRACE(v.version);
        std::string jquery = readHostFile(v.path);
        ASSERT_FALSE(jquery.empty()) << v.path << " is missing: run tools/setup.sh";
        // Both versions use the same two file names, overwritten on each pass. Loading the page
        // again gives the second version a new document, free of the changes the rows made for the
        // first.
        TestFiles::put("jq1.js", jquery);
        TestFiles::put("jq1.html",
                       "<!DOCTYPE html><html><head><script src='jq1.js'></script>"
                       "<script>$(function() { window.readyRan = true; });</script></head><body>"
                       "<div id='a' class='x'><p><span>s</span></p><p></p></div></body></html>");
        ASSERT_TRUE(loadAndWait(view, "jq1.html"));
        // The typeof test turns a library that failed to load into the readable result "not
        // loaded" in place of a script exception.
        EXPECT_EQ(runText(view, "typeof jQuery === 'function' ? jQuery.fn.jquery : 'not loaded'"), v.version);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script);
            EXPECT_EQ(runText(view, c.script), c.expected);
        }
    }
}

// Form controls' interface where libraries read it (answers as in
// Chromium): type, tabIndex, default value and checkedness, lookup by name.
TEST_F(Pages, FormControlsAnswerAsChromiumDoes) {
    // The script at the end stores each listed element in a global named after its id, once the
    // elements exist. The rows below use those globals and do not look the elements up again.
    TestFiles::put(
        "form.html",
        "<form id='f'><select id='s1'><option>a</select><select id='s2' multiple></select>"
        "<input id='i1' value='v0'><input id='i2' type='CheckBox' checked><input id='i3' type='bogus'>"
        "<textarea id='t'>dv</textarea><button id='b'>b</button><button id='r' type='reset'></button>"
        "<a id='a1' href='#'>x</a><a id='a2'>y</a><div id='d' tabindex='4'></div>"
        "<input name='n1'><input name='n1'><div name='n1'></div></form><script>"
        "['f', 's1', 's2', 'i1', 'i2', 'i3', 't', 'b', 'r', 'a1', 'a2', 'd'].forEach(function(id) {"
        " window[id] = document.getElementById(id); });</script>");
    ASSERT_TRUE(loadAndWait(view, "form.html"));
    struct Case {
        const char* script;
        const char* expected;
    };
    // Unknown input types read as text and known ones in lower case. Rows on d build on each
    // other: its tabindex goes from 4 to 2, then an onclick attribute is added. Setting d.onclick
    // to null drops the handler but keeps the attribute, so the last row counts three: id,
    // tabindex and onclick.
    const Case cases[] = {
        {"s1.type + ' ' + s2.type", "select-one select-multiple"},
        {"i1.type + ' ' + i2.type + ' ' + i3.type + ' ' + t.type + ' ' + b.type + ' ' + r.type",
         "text checkbox text textarea submit reset"},
        {"[i1.tabIndex, a1.tabIndex, a2.tabIndex, d.tabIndex, f.tabIndex].join()", "0,0,-1,4,-1"},
        {"d.tabIndex = 2; d.getAttribute('tabindex')", "2"},
        {"i1.defaultValue + ' ' + t.defaultValue", "v0 dv"},
        {"i1.defaultValue = 'v1'; i1.getAttribute('value')", "v1"},
        {"i2.defaultChecked + ' ' + i1.defaultChecked", "true false"},
        {"document.getElementsByName('n1').length", "3"},
        {"typeof f.onsubmit + ' ' + ('onsubmit' in window) + ' ' + ('onclick' in d)", "object true true"},
        {"d.setAttribute('onclick', 'return 7'); typeof d.onclick + ' ' + d.onclick()", "function 7"},
        {"d.onclick = null; d.onclick === null", "true"},
        {"d.attributes['tabindex'].value + ' ' + d.attributes.length", "2 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(runText(view, c.script), c.expected);
    }
}

// A frame navigates when script assigns its window's location; its
// window.name stays across the navigation.
TEST_F(Pages, FrameNavigatesByLocationAndKeepsItsName) {
    TestFiles::put("fa.html", "<body><iframe id='f' src='fb.html'></iframe></body>");
    // This is the one page that sets window.name. The later frame pages leave it alone, so the
    // name read after a navigation has to have been carried over.
    TestFiles::put("fb.html", "<script>window.name = 'kept';</script><p id='b'>b</p>");
    TestFiles::put("fc.html", "<p id='c'>c</p>");
    TestFiles::put("fd.html", "<p id='d'>d</p>");
    ASSERT_TRUE(loadAndWait(view, "fa.html"));
    // Tells by a marker id which page the frame shows. The check for a null contentDocument makes
    // it false, not an exception, while there is no document to read, so it can be polled during a
    // navigation.
    auto frameHas = [&](const char* id) {
        return runText(view, std::string("var d = document.getElementById('f').contentDocument;"
                                         "String(!!(d && d.getElementById('") +
                                 id + "')))") == "true";
    };
    ASSERT_TRUE(pumpUntil([&] { return frameHas("b"); }));
    runText(view, "document.getElementById('f').contentWindow.location = 'fc.html'; ''");
    ASSERT_TRUE(pumpUntil([&] { return frameHas("c"); }));
    EXPECT_EQ(runText(view, "document.getElementById('f').contentWindow.name"), "kept");
    // The second way to navigate: through the href of the location object, where the step before
    // assigned to location itself.
    runText(view, "document.getElementById('f').contentWindow.location.href = 'fd.html'; ''");
    ASSERT_TRUE(pumpUntil([&] { return frameHas("d"); }));
    // The outer page must be unaffected by both navigations. Its own name is still empty, which is
    // why the expected text begins with the separator.
    EXPECT_EQ(runText(view, "window.name + '|' + location.pathname + '|' + window.location.pathname"),
              "|/fa.html|/fa.html");
}

TEST_F(Pages, DeepAndLargePagesLoad) {
    std::string deep;
    // The divs are left unclosed, so each one nests inside the one before it.
    for (int i = 0; i < 20000; ++i)
        deep += "<div>";
    deep += "x";
    TestFiles::put("deep.html", deep);
    ASSERT_TRUE(loadAndWait(view, "deep.html"));
    // A loose lower bound, not 20000, so a parser that limits its nesting depth still passes as
    // long as it loads the page and keeps more than 400 of the elements.
    EXPECT_GT(runNumber(view, "document.getElementsByTagName('div').length"), 400);
    // Script builds a deep chain too; releasing it must not overflow.
    runText(view,
            "var e = document.body; for (var i = 0; i < 50000; i++) e = "
            "e.appendChild(document.createElement('i'));"
            "e = null; document.body.innerHTML.length > 0");
    std::string big = "<ul>";
    // Breadth instead of depth: the items are siblings in one list. This count is checked exactly
    // below, so here no element may be dropped.
    for (int i = 0; i < 20000; ++i)
        big += "<li class='item'>item " + std::to_string(i) + "</li>";
    big += "</ul>";
    TestFiles::put("big.html", big);
    ASSERT_TRUE(loadAndWait(view, "big.html"));
    EXPECT_EQ(runNumber(view, "document.querySelectorAll('li.item').length"), 20000);
}

}  // namespace
