// The document: root of the tree, its address and load state, and what the
// style system of a later stage will need (the style sheets' text).
#pragma once

#include "core/Url.h"
#include "dom/Node.h"

#include <functional>
#include <string>
#include <vector>

namespace wke {

struct StyleSheetSource {
    RefPtr<Element> owner; // <style> or <link>
    std::string url;       // empty for <style>
    std::string text;
};

class Document : public Node {
public:
    explicit Document(const Url& url);
    ~Document() override;

    std::string nodeName() const override { return "#document"; }
    const Url& url() const { return url_; }
    void setUrl(const Url& url) { url_ = url; }

    Element* documentElement() const;
    Element* head() const;
    Element* body() const;
    std::string title() const;
    void setTitle(std::string_view title);
    Element* getElementById(std::string_view id) const;

    enum class ReadyState { Loading, Interactive, Complete };
    ReadyState readyState() const { return readyState_; }
    void setReadyState(ReadyState s) { readyState_ = s; }
    const char* readyStateName() const;

    std::vector<StyleSheetSource>& styleSheets() { return styleSheets_; }
    std::string& cookie() { return cookie_; }

    // Called after every change of the tree, an attribute or a text.
    void setMutationObserver(std::function<void()> observer) { observer_ = std::move(observer); }
    void notifyMutation() { if (observer_) observer_(); }

    // Ends the document's life in its view: lets go of every wrapper the
    // tree holds and of the tree itself.
    void close(JSRuntime* rt);

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;

private:
    Url url_;
    ReadyState readyState_ = ReadyState::Loading;
    std::vector<StyleSheetSource> styleSheets_;
    std::string cookie_;
    std::function<void()> observer_;
};

} // namespace wke
