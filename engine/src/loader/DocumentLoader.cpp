#include "loader/DocumentLoader.h"

#include "bindings/ScriptContext.h"
#include "core/Text.h"
#include "dom/Event.h"
#include "loader/EventLoop.h"
#include "loader/FileSystem.h"
#include "page/WebView.h"

namespace wke {

namespace {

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

bool isStyleSheetLink(const Element* e) {
    if (!e->hasTag("link"))
        return false;
    std::string rel = asciiLower(e->attributeOr("rel"));
    return rel.find("stylesheet") != std::string::npos && rel.find("alternate") == std::string::npos;
}

}  // namespace

DocumentLoader::~DocumentLoader() { cancel(); }

void DocumentLoader::cancel() {
    ++loadId_;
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
    uint64_t id = loadId_;
    WebView* view = view_;
    EventLoop::instance().post([view, id]() {
        if (WebView::isLive(view))
            view->loader()->begin(id);
    });
}

void DocumentLoader::startWithMarkup(const Url& url, std::string markup) {
    start(url);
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
        std::string markup = std::move(*markup_);
        markup_.reset();
        received(id, true, std::move(markup), std::string());
        return;
    }
    fetch(url_,
          [this, id](bool ok, std::string bytes) { received(id, ok, std::move(bytes), std::string()); });
}

void DocumentLoader::fetch(const Url& url, std::function<void(bool, std::string)> done) {
    if (url.isNetwork()) {
        HttpRequest req;
        req.url = url;
        WebView* view = view_;
        uint64_t id = loadId_;
        job_ = startHttp(std::move(req), [this, view, id, done](HttpResponse& resp) {
            if (!WebView::isLive(view) || !current(id))
                return;
            job_.reset();
            done(resp.ok && resp.status < 400, std::move(resp.body));
        });
        return;
    }
    if (url.isFile()) {
        auto data = readFile(url.fileName());
        done(data.has_value(), data ? std::move(*data) : std::string());
        return;
    }
    done(false, std::string());
}

void DocumentLoader::received(uint64_t id, bool ok, std::string bytes, const std::string&) {
    if (!current(id) || !context_)
        return;
    if (!ok) {
        context_->console("error", "Failed to load " + url_.toString());
        document_->setReadyState(Document::ReadyState::Complete);
        // The frame element hears of the end of the load all the same.
        view_->frameLoaded();
        return;
    }
    parser_ = std::make_unique<HtmlParser>(document_.get(), decodePageText(bytes));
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
    while (WebView::isLive(view) && current(id) && parser_) {
        RefPtr<Element> script = parser_->parseUntilScript();
        if (!script) {
            if (parser_ && parser_->finished())
                finishParsing(id);
            return;
        }
        if (!isScriptType(script.get()))
            continue;
        if (const std::string* src = script->attribute("src")) {
            Url url = document_->url().resolve(*src);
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
            auto data = url.isFile() ? readFile(url.fileName()) : std::nullopt;
            if (data)
                runScript(script, decodePageText(*data), url.toString());
            else
                context_->console("error", "Failed to load script " + url.toString());
        } else {
            runScript(script, script->textContent(), document_->url().toString());
        }
    }
}

void DocumentLoader::runScript(RefPtr<Element> /*script*/, std::string code, const std::string& url) {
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
            document_->styleSheets().push_back({RefPtr<Element>(e), url.toString(), std::string()});
            RefPtr<Document> doc = document_;
            if (url.isFile()) {
                if (auto data = readFile(url.fileName()))
                    doc->styleSheets()[index].text = decodePageText(*data);
            } else if (url.isNetwork()) {
                HttpRequest req;
                req.url = url;
                // The load event waits for the page's style sheets.
                ++pendingSheets_;
                WebView* view = view_;
                uint64_t id = loadId_;
                startHttp(std::move(req), [doc, index, view, id](HttpResponse& resp) {
                    if (resp.ok && resp.status < 400 && index < doc->styleSheets().size()) {
                        doc->styleSheets()[index].text = decodePageText(resp.body);
                        doc->styleSheetsChanged();
                    }
                    if (!WebView::isLive(view))
                        return;
                    DocumentLoader* loader = view->loader();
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
    parser_.reset();
    if (context_)
        context_->documentWriter() = nullptr;
    document_->setReadyState(Document::ReadyState::Interactive);
    fetchStyleSheets();
    if (context_ && context_->alive()) {
        fireSimpleEvent(context_, document_.get(), "readystatechange", false);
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
