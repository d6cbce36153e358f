// Loads a page into a view, one task at a time on the engine's event loop:
// fetch the page (host file system, or WinHTTP for network pages), parse it,
// run each script when its end tag is reached (fetching src= scripts the
// same way), collect style sheets, then DOMContentLoaded and load.
#pragma once

#include "core/Url.h"
#include "dom/Document.h"
#include "html/Parser.h"
#include "loader/HttpClient.h"

#include <memory>
#include <optional>
#include <string>

namespace wke {

class WebView;
class ScriptContext;

class DocumentLoader {
public:
    explicit DocumentLoader(WebView* view) : view_(view) {}
    ~DocumentLoader();

    // Starts a load after the current call returns; replaces any load in
    // progress.
    void start(const Url& url);
    // The same with the page's markup given (a frame's srcdoc, an empty
    // frame): url is the document's address.
    void startWithMarkup(const Url& url, std::string markup);
    void cancel();

    // Steps of a load, run as tasks of the event loop.
    void begin(uint64_t id);
    void fireLoad(uint64_t id);

    // A script element script inserted (or gave text or a src) while
    // connected: runs it now (inline) or fetches it, then runs it and
    // fires load or error. Asynchronous by default; async = false ones
    // run in the order they were inserted.
    void prepareScript(Element* script);

    // document.open/write/close of the view's document once its parser is
    // gone: open empties the document (and stops a load not yet begun),
    // write collects markup, close parses it as a new load of the same
    // document, running its scripts. write without open opens first.
    void documentOpen();
    void documentWrite(std::string_view text);
    void documentClose();

private:
    void received(uint64_t id, bool ok, std::string bytes, const std::string& finalUrl);
    void parse(uint64_t id);
    void runScript(RefPtr<Element> script, std::string code, const std::string& url);
    void fetchScript(uint64_t id, RefPtr<Element> script);
    void fetchStyleSheets();
    void finishParsing(uint64_t id);
    bool current(uint64_t id) const { return id == loadId_; }
    // Fetches a resource of the page. Network documents fetch over HTTP
    // (asynchronously); file documents read the host's file system.
    void fetch(const Url& url, std::function<void(bool, std::string)> done);

    struct InsertedScript {
        RefPtr<Element> element;
        bool ready = false;
        bool ok = false;
        std::string code, url;
    };
    void scriptFetched(uint64_t id, std::shared_ptr<InsertedScript> s, bool inOrder);
    void executeInserted(InsertedScript& s);
    void runInOrderScripts();

    WebView* view_;
    uint64_t loadId_ = 0;
    std::vector<std::shared_ptr<InsertedScript>> inOrder_;  // async = false scripts, in insertion order
    bool opened_ = false;                                   // between document.open and close
    std::string openMarkup_;
    Url url_;
    std::optional<std::string> markup_;
    std::unique_ptr<HtmlParser> parser_;
    RefPtr<Document> document_;
    ScriptContext* context_ = nullptr;
    std::shared_ptr<HttpJob> job_;
    bool waitingForScript_ = false;
    int pendingSheets_ = 0;     // network style sheets still loading
    bool loadWaiting_ = false;  // parsing ended; load waits for them
};

}  // namespace wke
