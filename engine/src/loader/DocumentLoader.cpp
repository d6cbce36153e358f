/*
 * Carries a page from an address, or from markup handed in, to its load event. start() posts
 * begin(), which replaces the view's document; received() then sets up the parser, parse() runs it
 * from script to script, and finishParsing() and fireLoad() send the closing events. Scripts
 * inserted later and documents written by script after parsing are handled here too. Work that
 * finishes later carries the load number it began with, and cancel() raises that number, so stale
 * steps stop at current(). Posted tasks also ask WebView::isLive() first, because the loader is
 * reached through the view.
 */
#include "loader/DocumentLoader.h"

#include "bindings/ScriptContext.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "loader/EventLoop.h"
#include "loader/FileSystem.h"
#include "page/WebView.h"

namespace wke {

namespace {

// A missing or empty type counts as script. Parameters are cut off first, so "text/javascript;
// charset=utf-8" matches, while "module" does not.
bool isScriptType(const Element* script) {
    const std::string* type = script->attribute("type");
    if (!type)
        return true;
    std::string t = asciiLower(trimWhitespace(*type));
    size_t semicolon = t.find(';');
    if (semicolon != std::string::npos)
        t = std::string(trimWhitespace(t.substr(0, semicolon)));
    return t.empty() || t == "text/javascript" || t == "application/javascript" ||
           t == "application/x-javascript" || t == "text/ecmascript" || t == "application/ecmascript" ||
           t == "text/jscript";
}

// Escaping these two characters is enough for text between elements; quotes stay as they are, so
// the result does not suit an attribute value.
std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// A document from a data: address shows its body as a browser does: markup
// as a page, other text in a <pre>, an image by itself; anything else
// shows nothing.
std::string documentMarkupFor(const LocalResource& data, const Url& url) {
    const std::string& type = data.mediaType;
    // Tested before the "text/" prefix below, which would match text/html as well and show its
    // source.
    if (type == "text/html" || type == "application/xhtml+xml")
        return data.text();
    if (type.compare(0, 5, "text/") == 0 || type == "application/json" || type == "application/javascript" ||
        type == "application/xml")
        return "<pre style=\"word-wrap: break-word; white-space: pre-wrap;\">" + escapeText(data.text()) +
               "</pre>";
    if (type.compare(0, 6, "image/") == 0) {
        std::string src;
        // A quote would end the src attribute and an ampersand could begin a character reference.
        for (char c : url.toString())
            src += c == '"' ? std::string("%22") : c == '&' ? std::string("&amp;") : std::string(1, c);
        return "<body style=\"margin: 0\"><img src=\"" + src + "\">";
    }
    return std::string();
}

// The media types a script's body may not have (the HTML standard's
// strict check for scripts).
bool isBlockedScriptType(const std::string& type) {
    return type.compare(0, 6, "image/") == 0 || type.compare(0, 6, "audio/") == 0 ||
           type.compare(0, 6, "video/") == 0 || type == "text/csv";
}

bool isStyleSheetLink(const Element* e) {
    if (!e->hasTag("link"))
        return false;
    // rel is searched as a whole string, so "alternate stylesheet" is turned down although it
    // contains "stylesheet".
    std::string rel = asciiLower(e->attributeOr("rel"));
    return rel.find("stylesheet") != std::string::npos && rel.find("alternate") == std::string::npos;
}

}  // namespace

DocumentLoader::~DocumentLoader() { cancel(); }

// Drops all state of the running load. The number goes up first, so whatever is still pending is
// already stale when the rest is torn down. url_ and markup_ are kept: start() replaces them, and
// documentOpen() goes on with the old address.
void DocumentLoader::cancel() {
    ++loadId_;
    inOrder_.clear();
    opened_ = false;
    openMarkup_.clear();
    if (job_)
        job_->cancel();
    job_.reset();
    parser_.reset();
    document_ = RefPtr<Document>();
    context_ = nullptr;
    pendingSheets_ = 0;
    loadWaiting_ = false;
}

void DocumentLoader::start(const Url& url) {
    cancel();
    url_ = url;
    markup_.reset();
    // Read after cancel(), which has just changed it; begin() would otherwise drop this load as
    // stale.
    uint64_t id = loadId_;
    WebView* view = view_;
    EventLoop::instance().post([view, id]() {
        if (WebView::isLive(view))
            view->loader()->begin(id);
    });
}

void DocumentLoader::startWithMarkup(const Url& url, std::string markup) {
    start(url);
    // Set after start(), which clears markup_. This is in time because begin() runs from a posted
    // task.
    markup_ = std::move(markup);
}

void DocumentLoader::begin(uint64_t id) {
    if (!current(id))
        return;
    context_ = view_->replaceDocument(url_);
    if (!context_)
        return;
    document_ = context_->document();
    if (markup_) {
        // Moved to a local and cleared before received(), which can run page scripts, so markup_
        // is not touched after them.
        std::string markup = std::move(*markup_);
        markup_.reset();
        received(id, true, std::move(markup), std::string());
        return;
    }
    // Data addresses bypass fetch() because their media type, which fetch() does not pass on,
    // decides the markup.
    if (url_.isData()) {
        std::string error;
        auto data = readLocal(url_, &error);
        if (!data) {
            context_->console("error", error);
            received(id, false, std::string(), std::string());
            return;
        }
        received(id, true, documentMarkupFor(*data, url_), std::string());
        return;
    }
    fetch(url_,
          [this, id](bool ok, std::string bytes) { received(id, ok, std::move(bytes), std::string()); });
}

// Calls done later for a network address, but before returning for a local or unsupported one, so
// callers must cope with both. job_ holds one request at a time: the page, then each script that
// parsing waits for.
void DocumentLoader::fetch(const Url& url, std::function<void(bool, std::string)> done) {
    if (url.isNetwork()) {
        HttpRequest req;
        req.url = url;
        WebView* view = view_;
        uint64_t id = loadId_;
        job_ = startHttp(std::move(req), [this, view, id, done](HttpResponse& resp) {
            // The view is checked first; if it is gone, calling current() on this loader would not
            // be valid.
            if (!WebView::isLive(view) || !current(id))
                return;
            // Must precede done(), which may start the next fetch and store it in job_; a reset
            // afterwards would drop that one.
            job_.reset();
            // An HTTP error page counts as a failure: a 404 passes false even if a body came with
            // it.
            done(resp.ok && resp.status < 400, std::move(resp.body));
        });
        return;
    }
    if (url.isLocal()) {
        std::string error;
        auto data = readLocal(url, &error);
        if (!data && context_ && url.isData())
            context_->console("error", error);
        // A data: body's charset is honoured here; the page decoder then
        // leaves the UTF-8 as it is.
        done(data.has_value(),
             data ? (data->charset.empty() ? std::move(data->body) : data->text()) : std::string());
        return;
    }
    done(false, std::string());
}

void DocumentLoader::received(uint64_t id, bool ok, std::string bytes, const std::string&) {
    if (!current(id) || !context_)
        return;
    if (!ok) {
        context_->console("error", "Failed to load " + url_.toString());
        // A failed load ends here: the document is marked complete, but no load event is sent.
        document_->setReadyState(Document::ReadyState::Complete);
        // The frame element hears of the end of the load all the same.
        view_->frameLoaded();
        return;
    }
    parser_ = std::make_unique<HtmlParser>(document_.get(), decodePageText(bytes));
    // Lets running scripts write into the parser's input. False tells the caller that the text was
    // not taken, because the load is stale or parsing is over.
    context_->documentWriter() = [this, id](std::string_view text) {
        if (!current(id) || !parser_)
            return false;
        parser_->write(text);
        return true;
    };
    parse(id);
}

void DocumentLoader::parse(uint64_t id) {
    WebView* view = view_;
    // Checked again on every round, because a script run below may start another load or close the
    // view. isLive() comes first, so members are not read once the view is gone.
    while (WebView::isLive(view) && current(id) && parser_) {
        RefPtr<Element> script = parser_->parseUntilScript();
        if (!script) {
            // No script can also mean that the parser stopped before the end; only a finished one
            // moves on to the closing events.
            if (parser_ && parser_->finished())
                finishParsing(id);
            return;
        }
        if (!isScriptType(script.get()))
            continue;
        if (const std::string* src = script->attribute("src")) {
            Url url = document_->url().resolve(*src);
            // The callback holds a reference to the element and calls parse() again, after a
            // failure too, so one missing script does not stop the page.
            if (url.isNetwork()) {
                // Parsing waits for the script; the rest runs when it arrives.
                fetch(url, [this, id, script, url](bool ok, std::string code) {
                    if (!current(id))
                        return;
                    if (ok)
                        runScript(script, decodePageText(code), url.toString());
                    else if (context_)
                        context_->console("error", "Failed to load script " + url.toString());
                    parse(id);
                });
                return;
            }
            std::string error;
            auto data = url.isLocal() ? readLocal(url, &error) : std::nullopt;
            if (data && url.isData() && isBlockedScriptType(data->mediaType))
                context_->console("error", "Refused to execute script of type " + data->mediaType);
            else if (data)
                runScript(script, decodePageText(data->text()), url.isData() ? "data:" : url.toString());
            else
                context_->console("error",
                                  "Failed to load script " + (url.isData() ? error : url.toString()));
        } else {
            runScript(script, script->textContent(), document_->url().toString());
        }
    }
}

void DocumentLoader::runScript(RefPtr<Element> /*script*/, std::string code, const std::string& url) {
    // The context can end while a script is being fetched, so this is asked just before running
    // the code.
    if (!context_ || !context_->alive())
        return;
    context_->evaluate(code, url);
}

void DocumentLoader::fetchStyleSheets() {
    // Linked style sheets: file ones are read now, network ones when they
    // arrive (the style system restyles then).
    for (Node* n = document_->firstChild(); n; n = n->nextInPreOrder(document_.get())) {
        if (!n->isElement())
            continue;
        auto* e = static_cast<Element*>(n);
        // <style> text is read from the tree by the style system.
        if (isStyleSheetLink(e) && e->hasAttribute("href")) {
            Url url = document_->url().resolve(e->attributeOr("href"));
            size_t index = document_->styleSheets().size();
            // The entry is added before its text is there, which keeps the list in document order.
            // If the second of two sheets arrives first, it fills index 1 and index 0 stays empty
            // until the first comes.
            document_->styleSheets().push_back({RefPtr<Element>(e), url.toString(), std::string()});
            RefPtr<Document> doc = document_;
            if (url.isLocal()) {
                // A data: sheet must say it is CSS, as for a network sheet.
                auto data = readLocal(url);
                if (data && (!url.isData() || data->mediaType == "text/css"))
                    doc->styleSheets()[index].text = decodePageText(data->text());
            } else if (url.isNetwork()) {
                HttpRequest req;
                req.url = url;
                // The load event waits for the page's style sheets.
                ++pendingSheets_;
                WebView* view = view_;
                uint64_t id = loadId_;
                startHttp(std::move(req), [doc, index, view, id](HttpResponse& resp) {
                    // Runs before the checks on view and load: doc is held by reference, so its
                    // sheet can be filled even when the load is stale.
                    if (resp.ok && resp.status < 400 && index < doc->styleSheets().size()) {
                        doc->styleSheets()[index].text = decodePageText(resp.body);
                        doc->styleSheetsChanged();
                    }
                    if (!WebView::isLive(view))
                        return;
                    DocumentLoader* loader = view->loader();
                    // The count drops only for the current load, as cancel() has already zeroed it
                    // for older ones. With two sheets it goes 2, 1, 0, and the last one posts load
                    // if finishParsing() is waiting. Failed sheets count down too, so they do not
                    // hold load back.
                    if (!loader->current(id) || --loader->pendingSheets_ > 0 || !loader->loadWaiting_)
                        return;
                    loader->loadWaiting_ = false;
                    EventLoop::instance().post([view, id]() {
                        if (WebView::isLive(view))
                            view->loader()->fireLoad(id);
                    });
                });
            }
        }
    }
}

static void fireSimpleEvent(ScriptContext* sc, Node* target, const char* type, bool bubbles);

// Runs a script element put into the view's current document, at most once. Inline code runs at
// once, before this returns; code with a src goes through scriptFetched() in a later step.
void DocumentLoader::prepareScript(Element* script) {
    ScriptContext* sc = view_->context();
    if (!sc || !sc->alive() || !script || script->scriptFlag(Element::kScriptStarted) ||
        script->document() != sc->document() || !script->isConnected())
        return;
    const std::string* src = script->attribute("src");
    std::string text = src ? std::string() : script->textContent();
    if (!src && text.empty())
        return;  // it runs once it gets text
    if (!isScriptType(script))
        return;
    // Set before the code runs, so a call made for the same element from inside it returns early.
    // Elements turned away above stay unmarked and can be tried again.
    script->setScriptFlag(Element::kScriptStarted, true);
    Document* doc = sc->document();
    if (!src) {
        sc->evaluate(text, doc->url().toString());
        return;
    }
    auto s = std::make_shared<InsertedScript>();
    s->element = RefPtr<Element>(script);
    bool inOrder = script->scriptFlag(Element::kScriptInOrder) && !script->hasAttribute("async");
    // Queued before the fetch starts, so the place in line follows the order of insertion and not
    // of arrival.
    if (inOrder)
        inOrder_.push_back(s);
    uint64_t id = loadId_;
    Url url = doc->url().resolve(*src);
    s->url = url.isData() ? "data:" : url.toString();
    WebView* view = view_;
    if (url.isNetwork()) {
        HttpRequest req;
        req.url = url;
        startHttp(std::move(req), [view, id, s, inOrder](HttpResponse& resp) {
            if (!WebView::isLive(view))
                return;
            s->ok = resp.ok && resp.status < 400;
            if (s->ok)
                s->code = decodePageText(resp.body);
            view->loader()->scriptFetched(id, s, inOrder);
        });
        return;
    }
    // Files of a file page and data: addresses are read now; the script
    // still runs as a task of its own, as a fetched one would.
    std::string error;
    // File scripts are read for file pages alone; on other pages they end up as failed and get an
    // error event.
    bool mayRead = url.isData() || (url.isFile() && doc->url().isFile());
    auto data = mayRead ? readLocal(url, &error) : std::nullopt;
    if (data && url.isData() && isBlockedScriptType(data->mediaType)) {
        sc->console("error", "Refused to execute script of type " + data->mediaType);
        // Clearing data makes ok false below, so a refused script gets an error event rather than
        // load.
        data.reset();
    } else if (!data && url.isData()) {
        sc->console("error", "Failed to load script " + error);
    }
    s->ok = data.has_value();
    if (data)
        s->code = decodePageText(data->text());
    EventLoop::instance().post([view, id, s, inOrder]() {
        if (WebView::isLive(view))
            view->loader()->scriptFetched(id, s, inOrder);
    });
}

void DocumentLoader::scriptFetched(uint64_t id, std::shared_ptr<InsertedScript> s, bool inOrder) {
    if (!current(id))
        return;
    // Also set for a failed fetch; otherwise that script would block all those queued behind it.
    s->ready = true;
    if (inOrder)
        runInOrderScripts();
    else
        executeInserted(*s);
}

void DocumentLoader::runInOrderScripts() {
    // Stops at the first script still on its way. With A and B queued, B arriving first runs
    // nothing; when A arrives, both run in turn.
    while (!inOrder_.empty() && inOrder_.front()->ready) {
        std::shared_ptr<InsertedScript> s = inOrder_.front();
        // Taken off the queue before it runs, because the script may add to the queue, clear it
        // through cancel(), or enter this loop again.
        inOrder_.erase(inOrder_.begin());
        uint64_t id = loadId_;
        executeInserted(*s);
        if (!current(id))
            return;
    }
}

void DocumentLoader::executeInserted(InsertedScript& s) {
    ScriptContext* sc = view_->context();
    // The element may have moved to another document, or the view may have got a new one, during
    // the fetch.
    if (!sc || !sc->alive() || s.element->document() != sc->document())
        return;
    if (!s.ok) {
        // Failures of data: scripts were logged in prepareScript(), where the reason was known.
        if (s.url.compare(0, 5, "data:") != 0)
            sc->console("error", "Failed to load script " + s.url);
        fireSimpleEvent(sc, s.element.get(), "error", false);
        return;
    }
    sc->evaluate(s.code, s.url);
    if (sc->alive())
        fireSimpleEvent(sc, s.element.get(), "load", false);
}

void DocumentLoader::documentOpen() {
    ScriptContext* sc = view_->context();
    // While the parser is at work this does nothing; written text reaches it through
    // documentWriter().
    if (!sc || !sc->alive() || parser_)
        return;
    // This reference keeps the document alive while cancel() lets go of document_. The fields
    // below are set after cancel(), since it clears them.
    RefPtr<Document> doc(sc->document());
    // A load not yet begun (an empty frame's) is stopped: the page writes
    // this document instead.
    cancel();
    document_ = doc;
    context_ = sc;
    opened_ = true;
    doc->removeAllChildren();
    doc->setReadyState(Document::ReadyState::Loading);
}

void DocumentLoader::documentWrite(std::string_view text) {
    if (!opened_)
        documentOpen();
    // Asked again because documentOpen() may have declined. Text is only gathered here; parsing
    // starts at documentClose().
    if (opened_)
        openMarkup_.append(text.data(), text.size());
}

void DocumentLoader::documentClose() {
    if (!opened_ || !context_)
        return;
    // State is cleared before received(), because scripts in the written markup may open the
    // document anew. From there the markup takes the same path as a fetched page, up to its load
    // event.
    opened_ = false;
    std::string markup = std::move(openMarkup_);
    openMarkup_.clear();
    received(loadId_, true, std::move(markup), std::string());
}

// A null target means the window. The value from newEvent() is owned here and must be released
// after dispatch.
static void fireSimpleEvent(ScriptContext* sc, Node* target, const char* type, bool bubbles) {
    auto* e = new Event;
    e->type = type;
    e->bubbles = bubbles;
    JSValue ev = sc->newEvent(e);
    if (target)
        sc->dispatch(target, ev);
    else
        sc->dispatchToWindow(ev);
    JS_FreeValue(sc->js(), ev);
}

void DocumentLoader::finishParsing(uint64_t id) {
    // With the parser gone, a later write from script opens the document afresh instead of adding
    // to this one.
    parser_.reset();
    if (context_)
        context_->documentWriter() = nullptr;
    document_->setReadyState(Document::ReadyState::Interactive);
    // Comes before the events, so local sheets are in place for their listeners and pendingSheets_
    // is known when it is tested below.
    fetchStyleSheets();
    if (context_ && context_->alive()) {
        fireSimpleEvent(context_, document_.get(), "readystatechange", false);
        // A readystatechange listener may have started another load or ended the context.
        if (current(id) && context_->alive())
            fireSimpleEvent(context_, document_.get(), "DOMContentLoaded", true);
    }
    if (pendingSheets_ > 0) {
        loadWaiting_ = true;  // the last style sheet to arrive fires load
        return;
    }
    WebView* view = view_;
    EventLoop::instance().post([view, id]() {
        if (WebView::isLive(view))
            view->loader()->fireLoad(id);
    });
}

void DocumentLoader::fireLoad(uint64_t id) {
    if (!current(id) || !context_)
        return;
    // The state changes before any event, so listeners see a complete document. They may start a
    // new load, hence the check on id before each further step.
    document_->setReadyState(Document::ReadyState::Complete);
    view_->setDirty(true);
    if (!context_->alive())
        return;
    fireSimpleEvent(context_, document_.get(), "readystatechange", false);
    if (current(id) && context_->alive())
        fireSimpleEvent(context_, nullptr, "load", false);
    if (current(id))
        view_->frameLoaded();
}

}  // namespace wke
