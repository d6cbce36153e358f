// The cascade: collects the document's style sheets (the user-agent sheet,
// <style>, <link rel=stylesheet> with their @imports, style attributes),
// indexes their rules, matches them and computes each element's style.
// Updates are lazy and incremental: only elements the document marked (and
// their subtrees) are recomputed.
#pragma once

#include "core/Url.h"
#include "css/StyleSheet.h"
#include "dom/Document.h"
#include "style/Animations.h"
#include "style/ComputedStyle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wke {

const char* userAgentStyleSheet();

// How deep the rendered tree goes: elements below get no style and no box.
constexpr int kMaxRenderDepth = 512;

class StyleEngine {
public:
    explicit StyleEngine(Document* document);

    // The document's transitions and animations.
    AnimationController& animations() { return *animations_; }

    // Reads an @import's text (null when it cannot be read now).
    using SheetReader = std::function<std::optional<std::string>(const Url&)>;
    void setSheetReader(SheetReader reader) { reader_ = std::move(reader); }
    // The content box of a size container from the last layout (false when
    // it has none): @container queries and cq* units read it.
    using ContainerSizes = std::function<bool(const Element*, float& w, float& h)>;
    void setContainerSizes(ContainerSizes sizes) { containerSizes_ = std::move(sizes); }
    // After a layout: whether a container now has another size than the
    // styles were computed with; then invalidateContainers() and style again.
    bool containerSizesChanged() const;
    void invalidateContainers();

    // Brings every element's style up to date for a viewport of w x h.
    // Returns true when any style changed (layout must follow).
    bool update(float viewportWidth, float viewportHeight);
    // After an update that changed styles: whether only values that paint
    // (colours, backgrounds, shadows, decorations) changed, and on which
    // elements; their boxes can take the new styles without a new layout.
    bool onlyPaintChanged() const { return !layoutChange_; }
    const std::vector<Element*>& paintChanged() const { return paintChanged_; }

    // The style of an element outside the rendered tree (getComputedStyle
    // of a disconnected element or one under display:none), computed now.
    std::shared_ptr<const ComputedStyle> styleFor(const Element* element);
    static const ComputedStyle& initialStyle();

    size_t ruleCount() const { return ruleCount_; }

    // Device pixels per CSS pixel (the view's scale); a change restyles
    // everything at the next update.
    void setZoom(float zoom) {
        if (zoom > 0 && zoom != zoom_) {
            zoom_ = zoom;
            vw_ = vh_ = -1;
        }
    }
    float zoom() const { return zoom_; }

private:
    enum Origin : uint8_t { UserAgent, Author };
    struct RuleRef {
        const StyleRule* rule;
        const SelectorList::Complex* selector;
        uint32_t specificity;
        uint32_t order;
        Origin origin;
        int layer;  // index into layers_; -1: not in a layer
        const StyleSheet* sheet;
    };

    void rebuildSheets();
    void addSheet(std::unique_ptr<StyleSheet> sheet, const Url& base, Origin origin, int depth);
    void index(const StyleSheet& sheet, Origin origin);
    void rankLayers();
    bool containerSize(const Element* e, const std::string& name, bool needsHeight, float& w, float& h) const;
    bool containerQueryHolds(const StyleSheet& sheet, int index, const Element* e) const;
    void recalc(Node* node, const ComputedStyle* parentStyle, bool force, bool& changed, int depth);
    std::shared_ptr<ComputedStyle> compute(const Element* e, const ComputedStyle* parent,
                                           PseudoElement pseudo);
    void collect(const Element* e, PseudoElement pseudo, std::vector<const RuleRef*>& out) const;
    static std::shared_ptr<const std::map<std::string, std::string>> resolveCustomProperties(
        const std::unordered_map<std::string, std::pair<const CssDeclaration*, uint64_t>>& declared,
        const ComputedStyle* parent);
    static std::unique_ptr<CssDeclaration> substituteVariables(
        const CssDeclaration& d, const std::map<std::string, std::string>* vars);

    Document* document_;
    SheetReader reader_;
    ContainerSizes containerSizes_;
    struct UsedSize {
        float w, h;
        bool known;
    };
    mutable std::unordered_map<const Element*, UsedSize> containersUsed_;
    bool containersSeen_ = false;
    std::vector<std::unique_ptr<StyleSheet>> sheets_;
    std::unordered_map<std::string, std::vector<RuleRef>> byId_, byClass_, byTag_;
    std::vector<RuleRef> universal_;
    bool layoutChange_ = false;
    std::vector<Element*> paintChanged_;
    bool pseudoRules_ = false;
    bool siblingRules_ = false, stateRules_ = false,
         descendantRules_ = false;  // sheets use + / ~, or :hover and friends
    // Cascade layers by full name in the order the document first names
    // them, and each one's rank: sublayers before their layer, layers in
    // that order, rules outside every layer above them all.
    std::vector<std::string> layers_;
    std::vector<uint8_t> layerRank_;
    uint8_t unlayeredRank_ = 0;
    uint32_t nextOrder_ = 0;
    size_t ruleCount_ = 0;
    float vw_ = -1, vh_ = -1;
    float zoom_ = 1;
    // The initial values at zoom_ (lengths in device pixels), made on use.
    const ComputedStyle& zoomedInitialStyle();
    std::unique_ptr<ComputedStyle> zoomedInitial_;
    float zoomedInitialZoom_ = 0;
    std::vector<const RuleRef*> scratch_;
    std::unique_ptr<AnimationController> animations_;
    bool animating_ = false;  // styles being computed are the tree's (not styleFor's)
};

}  // namespace wke
