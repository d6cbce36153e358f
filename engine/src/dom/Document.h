// The document: root of the tree, its address and load state, the text of
// its linked style sheets, the user-action states (hover, active, focus) and
// the dirty bits that tell the style and layout stages what changed.
#pragma once

#include "core/Url.h"
#include "dom/Node.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wke {

struct StyleSheetSource {
    RefPtr<Element> owner;  // <style> or <link>
    std::string url;        // empty for <style>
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

    // An XML document (DOMParser, responseXML, createDocument): names keep
    // their case; contentType is what it was made from.
    bool isXml() const { return xml_; }
    void setXml(bool xml) { xml_ = xml; }
    const std::string& contentType() const { return contentType_; }
    void setContentType(std::string type) { contentType_ = std::move(type); }
    // The <?xml ...?> declaration an XML document was parsed with (standalone
    // -1 when not given); the serializer writes it back.
    struct XmlDeclaration {
        std::string version, encoding;
        int standalone = -1;
    };
    const XmlDeclaration* xmlDeclaration() const { return xmlDecl_ ? &*xmlDecl_ : nullptr; }
    void setXmlDeclaration(std::string version, std::string encoding, int standalone) {
        xmlDecl_ = XmlDeclaration{std::move(version), std::move(encoding), standalone};
    }

    // Set by the parser from the doctype (document.compatMode).
    enum class Mode { NoQuirks, LimitedQuirks, Quirks };
    Mode mode() const { return mode_; }
    void setMode(Mode m) { mode_ = m; }

    // Linked style sheets (<link rel=stylesheet>) and their loaded text;
    // <style> elements are read from the tree.
    std::vector<StyleSheetSource>& styleSheets() { return styleSheets_; }
    std::string& cookie() { return cookie_; }

    // Tree changes, reported by the nodes themselves. They only set dirty
    // bits; style and layout catch up when someone needs them.
    void childListChanged(Node* parent, Node* child);
    void attributeChanged(Element* element, std::string_view name);
    void textChanged(CharacterData* node);
    void styleSheetsChanged();

    bool styleSheetsDirty() const { return sheetsDirty_; }
    bool styleDirty() const { return childNeedsStyle() || needsStyle() || sheetsDirty_; }
    bool layoutDirty() const { return layoutDirty_; }
    void setLayoutDirty() {
        layoutDirty_ = true;
        ++version_;
    }
    void clearStyleSheetsDirty() { sheetsDirty_ = false; }
    void clearLayoutDirty() { layoutDirty_ = false; }
    // Changes with every change that may alter what the page shows.
    uint64_t version() const { return version_; }
    // Something shown changed outside the tree (a control's caret or
    // selection): repaint without restyling anything.
    void noteVisualChange() { ++version_; }
    // Frame owners (iframe, frame) may have been inserted, removed or
    // pointed elsewhere: the page layer looks again. The observer hears the
    // first change after each look.
    bool framesDirty() const { return framesDirty_; }
    void clearFramesDirty() { framesDirty_ = false; }
    void setFramesObserver(std::function<void()> observer) { framesObserver_ = std::move(observer); }
    // Script elements that may have to run: one became connected, got
    // children or a src while connected (and was not built by the parser).
    // The observer hears each after the change is complete.
    void setScriptsObserver(std::function<void(Element*)> observer) {
        scriptsObserver_ = std::move(observer);
    }
    // The style system says which changes reach beyond one element.
    void setStyleDependsOnSiblings(bool v) { siblingRules_ = v; }
    void setStyleDependsOnUserActions(bool v) { stateRules_ = v; }
    // :has() and :focus-within: an element's style follows its subtree, so
    // every change restyles the whole tree.
    void setStyleDependsOnDescendants(bool v) { descendantRules_ = v; }

    // User-action states for :hover, :active and :focus.
    Element* hoverElement() const { return hover_.get(); }
    Element* activeElement() const { return active_.get(); }
    Element* focusedElement() const { return focus_.get(); }
    void setHoverElement(Element* e) { setState(hover_, e, true); }
    void setActiveElement(Element* e) { setState(active_, e, true); }
    void setFocusedElement(Element* e) { setState(focus_, e, false); }

    // What the page layer keeps for this document (style and layout state);
    // it goes with the document.
    struct RenderingData {
        virtual ~RenderingData() = default;
    };
    std::unique_ptr<RenderingData>& rendering() { return rendering_; }
    // What editing keeps for this document (live form control state).
    struct EditingData {
        virtual ~EditingData() = default;
    };
    std::unique_ptr<EditingData>& editing() { return editing_; }

    // Ends the document's life in its view: lets go of what the view kept
    // for it (style, layout, editing, user-action states). The tree stays
    // while anything holds the document (script of another page may).
    void close(JSRuntime* rt);

    // Nodes point at their document without owning it (the document owns
    // its tree; the other way round would be a cycle). The document is
    // owned by its holders: view, loader, wrappers (script holding any node
    // holds its document's wrapper). When the last holder goes, the tree is
    // released; the document is deleted with its last node.
    void nodeCreated() { ++nodes_; }
    void nodeDestroyed();

protected:
    RefPtr<Node> cloneSelf(Document* into) const override;
    bool releaseLastReference() override;

private:
    size_t nodes_ = 0;
    bool released_ = false;
    Url url_;
    ReadyState readyState_ = ReadyState::Loading;
    Mode mode_ = Mode::NoQuirks;
    bool xml_ = false;
    std::string contentType_ = "text/html";
    std::optional<XmlDeclaration> xmlDecl_;
    std::vector<StyleSheetSource> styleSheets_;
    void setState(RefPtr<Element>& slot, Element* e, bool withAncestors);
    // Marks node's style; layout follows only when a style changes, unless
    // layoutToo (the tree or a box's content changed).
    void invalidate(Node* node, bool layoutToo);

    void markFramesDirty();

    std::string cookie_;
    bool framesDirty_ = false;
    std::function<void()> framesObserver_;
    std::function<void(Element*)> scriptsObserver_;
    void noteScripts(Node* parent, Node* child);
    bool sheetsDirty_ = true;
    bool layoutDirty_ = true;
    bool siblingRules_ = false;
    bool stateRules_ = true;
    bool descendantRules_ = false;
    uint64_t version_ = 1;
    RefPtr<Element> hover_, active_, focus_;
    std::unique_ptr<RenderingData> rendering_;
    std::unique_ptr<EditingData> editing_;
};

}  // namespace wke
