#include "html/Parser.h"

#include <gumbo.h>

#include <cstring>
#include <unordered_map>
#include <vector>

namespace wke {

namespace {

// gumbo allocates much and frees it all at the end: a bump arena is both
// faster than the C heap and freed at once (gumbo's own release of its tree
// recurses, which a hostile depth would overflow).
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    void* allocate(size_t n) {
        n = (n + 15) & ~size_t(15);
        if (n > left_) {
            size_t size = n > kBlock / 4 ? n : kBlock;
            blocks_.emplace_back(new char[size]);
            if (n > kBlock / 4)  // a large block of its own; keep the current one
                return blocks_.back().get();
            cur_ = blocks_.back().get();
            left_ = size;
        }
        void* p = cur_;
        cur_ += n;
        left_ -= n;
        return p;
    }

private:
    static constexpr size_t kBlock = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cur_ = nullptr;
    size_t left_ = 0;
};

void* arenaAllocate(void* arena, size_t size) { return static_cast<Arena*>(arena)->allocate(size); }
void arenaRelease(void*, void*) {}

struct Parse {
    Arena arena;
    GumboOutput* output = nullptr;
};

std::unique_ptr<Parse> runGumbo(const std::string& text, GumboTag context = GUMBO_TAG_LAST,
                                GumboNamespaceEnum contextNs = GUMBO_NAMESPACE_HTML) {
    auto p = std::make_unique<Parse>();
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arenaAllocate;
    options.deallocator = arenaRelease;
    options.userdata = &p->arena;
    options.max_errors = 0;
    options.fragment_context = context;
    options.fragment_namespace = contextNs;
    p->output = gumbo_parse_with_options(&options, text.data(), text.size());
    return p;
}

Namespace namespaceOf(GumboNamespaceEnum ns) {
    switch (ns) {
    case GUMBO_NAMESPACE_SVG:
        return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
        return Namespace::MathMl;
    default:
        return Namespace::Html;
    }
}

std::string tagNameOf(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN && e.tag_namespace != GUMBO_NAMESPACE_SVG)
        return gumbo_normalized_tagname(e.tag);
    GumboStringPiece original = e.original_tag;
    if (original.length >= 2 && original.data[0] == '<' && original.data[original.length - 1] == '>')
        gumbo_tag_from_original_text(&original);
    else
        original.length = 0;
    // SVG's mixed-case names (foreignObject, linearGradient).
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG && original.length)
        if (const char* svg = gumbo_normalize_svg_tagname(&original))
            return svg;
    if (e.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(e.tag);
    std::string name(original.data ? original.data : "", original.length);
    // The tokenizer lowers every tag name (the piece is the source's text).
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return name;
}

std::string attributeNameOf(const GumboAttribute& a) {
    switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return std::string("xlink:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return std::string("xml:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return std::strcmp(a.name, "xmlns") == 0 ? std::string("xmlns") : std::string("xmlns:") + a.name;
    default:
        return a.name;
    }
}

const GumboVector* childrenOf(const GumboNode* n) {
    switch (n->type) {
    case GUMBO_NODE_DOCUMENT:
        return &n->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &n->v.element.children;
    default:
        return nullptr;
    }
}

RefPtr<Node> createNode(Document* doc, const GumboNode* g) {
    switch (g->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = g->v.element;
        auto* e = new Element(doc, tagNameOf(el), namespaceOf(el.tag_namespace));
        for (unsigned i = 0; i < el.attributes.length; ++i) {
            auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
            e->appendParsedAttribute(attributeNameOf(*a), a->value);
        }
        // The loader runs the parser's scripts as they are reached; those of
        // fragments never run.
        if (e->hasTag("script")) {
            e->setScriptFlag(Element::kScriptFromParser, true);
            e->setScriptFlag(Element::kScriptStarted, true);
        }
        return RefPtr<Node>(e);
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        return RefPtr<Node>(new Text(doc, g->v.text.text));
    case GUMBO_NODE_COMMENT:
        return RefPtr<Node>(new Comment(doc, g->v.text.text));
    default:
        return RefPtr<Node>();
    }
}

// Text goes into the text node before it, as the parser's "insert a
// character" does (foster-parented runs meet there). The node that holds
// the text is returned.
RefPtr<Node> insertNode(Node* container, RefPtr<Node> node, Node* before) {
    Node* previous = before ? before->previousSibling() : container->lastChild();
    if (node->isText() && previous && previous->isText()) {
        static_cast<Text*>(previous)->appendData(static_cast<Text*>(node.get())->data());
        return RefPtr<Node>(previous);
    }
    container->insertBefore(node.get(), before);
    return node;
}

bool isHtmlScript(const GumboNode* g) {
    return g->type == GUMBO_NODE_ELEMENT && g->v.element.tag == GUMBO_TAG_SCRIPT &&
           g->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

// Where a node's children go: a template's into its contents; beyond the
// depth limit, into the element at the limit.
Node* childContainer(Node* node, const GumboNode* g, Node* parentContainer, size_t depth) {
    if (depth >= HtmlParser::kMaxDepth)
        return parentContainer;
    if (g->type == GUMBO_NODE_TEMPLATE && node->isElement())
        return static_cast<Element*>(node)->templateContent();
    return node;
}

// Builds a whole gumbo subtree under root without pausing (fragments).
void buildAll(Document* doc, const GumboNode* from, Node* root) {
    struct Frame {
        const GumboNode* g;
        Node* container;
        unsigned next;
    };
    std::vector<Frame> stack;
    stack.push_back({from, root, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector* kids = childrenOf(f.g);
        if (!kids || f.next >= kids->length) {
            stack.pop_back();
            continue;
        }
        auto* c = static_cast<const GumboNode*>(kids->data[f.next++]);
        RefPtr<Node> node = createNode(doc, c);
        if (!node)
            continue;
        Node* container = f.container;
        node = insertNode(container, node, nullptr);
        if (childrenOf(c))
            stack.push_back({c, childContainer(node.get(), c, container, stack.size()), 0});
    }
}

}  // namespace

struct HtmlParser::State {
    Document* document;
    std::string source;
    std::unique_ptr<Parse> parse;
    bool finished = false;
    bool doctypeDone = false;
    bool rewalk = false;  // the tree was parsed again: nodes may go before built ones

    // Every node built, by its place in the source: (offset, kind, nth of
    // that offset and kind in the walk). Held until the parse ends.
    struct Key {
        size_t offset;
        int kind;
        unsigned nth;
        bool operator==(const Key& o) const { return offset == o.offset && kind == o.kind && nth == o.nth; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<size_t>()(k.offset * 1000003u + size_t(k.kind) * 131u + k.nth);
        }
    };
    std::unordered_map<Key, RefPtr<Node>, KeyHash> built;
    std::unordered_map<uint64_t, unsigned> seen;  // (offset, kind) -> how many so far in this walk

    struct Frame {
        const GumboNode* g;
        Node* container;
        unsigned next;
        RefPtr<Element> script;  // a script built in this walk: returned once its text is in
    };
    std::vector<Frame> stack;

    // The script last returned: where its writes go, and what they are.
    size_t writeAt = std::string::npos;
    std::string pending;

    static int kindOf(const GumboNode* g) {
        if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE)
            return 16 + int(g->v.element.tag) * 4 + int(g->v.element.tag_namespace);
        return int(g->type);
    }
    static size_t offsetOf(const GumboNode* g) {
        if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE)
            return g->v.element.start_pos.offset;
        return g->v.text.start_pos.offset;
    }
    Key keyOf(const GumboNode* g, bool count) {
        size_t offset = offsetOf(g);
        int kind = kindOf(g);
        uint64_t k = (uint64_t(offset) << 20) ^ uint64_t(kind);
        unsigned& n = seen[k];
        Key key{offset, kind, n};
        if (count)
            ++n;
        return key;
    }

    void startWalk() {
        seen.clear();
        stack.clear();
        stack.push_back({parse->output->document, document, 0, RefPtr<Element>()});
        if (!doctypeDone) {
            doctypeDone = true;
            const GumboDocument& d = parse->output->document->v.document;
            if (d.has_doctype)
                document->appendChild(new DocumentType(document, d.name ? d.name : "",
                                                       d.public_identifier ? d.public_identifier : "",
                                                       d.system_identifier ? d.system_identifier : ""));
            document->setMode(d.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS ? Document::Mode::Quirks
                              : d.doc_type_quirks_mode == GUMBO_DOCTYPE_LIMITED_QUIRKS
                                  ? Document::Mode::LimitedQuirks
                                  : Document::Mode::NoQuirks);
        }
    }

    // The writes of the last script go into the source after its end tag;
    // nodes built from later source move their keys with it.
    void applyWrites() {
        if (pending.empty())
            return;
        size_t at = writeAt > source.size() ? source.size() : writeAt;
        size_t shift = pending.size();
        source.insert(at, pending);
        pending.clear();
        writeAt = at + shift;
        std::unordered_map<Key, RefPtr<Node>, KeyHash> moved;
        moved.reserve(built.size());
        for (auto& [k, v] : built) {
            Key nk = k;
            if (nk.offset >= at)
                nk.offset += shift;
            moved.emplace(nk, std::move(v));
        }
        built.swap(moved);
        parse = runGumbo(source);
        rewalk = true;
        startWalk();
    }

    // A node built again after a reparse goes before the first of its later
    // siblings that was built already.
    Node* builtSiblingAfter(const GumboVector* kids, unsigned from, Node* container) {
        for (unsigned i = from; i < kids->length; ++i) {
            auto* g = static_cast<const GumboNode*>(kids->data[i]);
            auto it = built.find(keyOf(g, false));
            if (it != built.end() && it->second->parent() == container)
                return it->second.get();
        }
        return nullptr;
    }

    RefPtr<Element> step() {
        applyWrites();
        while (!stack.empty()) {
            Frame& f = stack.back();
            const GumboVector* kids = childrenOf(f.g);
            if (!kids || f.next >= kids->length) {
                RefPtr<Element> script = std::move(f.script);
                const GumboNode* g = f.g;
                stack.pop_back();
                if (script) {
                    const GumboElement& el = g->v.element;
                    writeAt = el.original_end_tag.length ? el.end_pos.offset + el.original_end_tag.length
                                                         : source.size();
                    return script;
                }
                continue;
            }
            auto* c = static_cast<const GumboNode*>(kids->data[f.next++]);
            Key key = keyOf(c, true);
            auto it = built.find(key);
            RefPtr<Node> node;
            bool fresh = false;
            Node* container = f.container;
            if (it != built.end()) {
                node = it->second;
            } else {
                node = createNode(document, c);
                if (!node)
                    continue;
                fresh = true;
                Node* before = rewalk ? builtSiblingAfter(kids, f.next, container) : nullptr;
                node = insertNode(container, node, before);
                built.emplace(key, node);
            }
            if (childrenOf(c)) {
                Frame child{c, childContainer(node.get(), c, container, stack.size()), 0, RefPtr<Element>()};
                if (fresh && isHtmlScript(c))
                    child.script = RefPtr<Element>(static_cast<Element*>(node.get()));
                stack.push_back(std::move(child));
            }
        }
        finished = true;
        built.clear();
        parse.reset();
        return RefPtr<Element>();
    }
};

HtmlParser::HtmlParser(Document* document, std::string text) : state_(std::make_unique<State>()) {
    state_->document = document;
    state_->source = std::move(text);
}

HtmlParser::~HtmlParser() = default;

bool HtmlParser::finished() const { return state_->finished; }

RefPtr<Element> HtmlParser::parseUntilScript() {
    State& s = *state_;
    if (s.finished)
        return RefPtr<Element>();
    if (!s.parse) {
        s.parse = runGumbo(s.source);
        s.startWalk();
    }
    return s.step();
}

void HtmlParser::write(std::string_view text) {
    if (state_->finished)
        return;
    state_->pending.append(text.data(), text.size());
}

void parseFragment(Document* document, Node* root, std::string text, const Element* context) {
    GumboTag tag = GUMBO_TAG_BODY;
    GumboNamespaceEnum ns = GUMBO_NAMESPACE_HTML;
    if (context) {
        ns = context->ns() == Namespace::Svg      ? GUMBO_NAMESPACE_SVG
             : context->ns() == Namespace::MathMl ? GUMBO_NAMESPACE_MATHML
                                                  : GUMBO_NAMESPACE_HTML;
        tag = gumbo_tagn_enum(context->localName().data(), context->localName().size());
        if (tag == GUMBO_TAG_UNKNOWN)
            tag = ns == GUMBO_NAMESPACE_HTML ? GUMBO_TAG_DIV : GUMBO_TAG_LAST;
        if (tag == GUMBO_TAG_LAST) {
            // A foreign element gumbo has no tag for: one of its namespace's
            // ordinary elements parses the same.
            tag = ns == GUMBO_NAMESPACE_SVG ? GUMBO_TAG_SVG : GUMBO_TAG_MATH;
        }
    }
    auto parse = runGumbo(text, tag, ns);
    if (!parse->output || !parse->output->root)
        return;
    buildAll(document, parse->output->root, root);
}

}  // namespace wke
