#include "page/Rendering.h"

#include "core/Text.h"
#include "loader/FileSystem.h"
#include "loader/HttpClient.h"
#include "loader/ImageHeader.h"
#include "loader/SvgImage.h"
#include "loader/ImageSource.h"

namespace wke {

Rendering& Rendering::of(Document* document) {
    auto& slot = document->rendering();
    if (!slot)
        slot.reset(new Rendering(document));
    return *static_cast<Rendering*>(slot.get());
}

Rendering::Rendering(Document* document) : document_(document), style_(document), images_(document) {
    // Each animation frame restyles what moves (and lays out when it must).
    style_.animations().setFrameCallback([this] { update(); });
    // @import and late <link>s: files are read at once; network sheets are
    // fetched, kept with the document, and restyle the page when they come.
    style_.setContainerSizes([this](const Element* e, float& w, float& h) {
        const LayoutBox* b = layout_.root() ? layout_.boxFor(e) : nullptr;
        if (!b)
            return false;
        w = b->contentWidth();
        h = b->contentHeight();
        return true;
    });
    style_.setSheetReader([document](const Url& url) -> std::optional<std::string> {
        if (url.isLocal()) {
            auto data = readLocal(url);
            if (!data || (url.isData() && data->mediaType != "text/css"))
                return std::nullopt;
            return decodePageText(data->text());
        }
        if (!url.isNetwork())
            return std::nullopt;
        std::string key = url.toString();
        for (auto& sheet : document->styleSheets())
            if (!sheet.owner && sheet.url == key)
                return sheet.text;
        document->styleSheets().push_back({RefPtr<Element>(), key, std::string()});
        RefPtr<Document> doc(document);
        HttpRequest request;
        request.url = url;
        startHttp(std::move(request), [doc, key](HttpResponse& response) {
            if (!response.ok || response.status >= 400)
                return;
            for (auto& sheet : doc->styleSheets())
                if (!sheet.owner && sheet.url == key) {
                    sheet.text = decodePageText(response.body);
                    doc->styleSheetsChanged();
                    return;
                }
        });
        return std::string();
    });
}

bool Rendering::imageSize(const Element* e, float& w, float& h, bool& ratioOnly) {
    // The chosen candidate's natural size in CSS pixels (divided by its
    // density), laid out at the view's scale.
    float z = zoom();
    ratioOnly = false;
    ImageSource source = chooseImageSource(*e, z, float(vw_) / z, float(vh_) / z);
    if (source.url.empty())
        return false;
    const float scale = z / (source.density > 0 ? source.density : 1);
    Url url = document_->url().resolve(source.url);
    if (!url.isLocal()) {
        // Network images get their size when they have arrived.
        int iw = 0, ih = 0;
        DecodedImage* img = url.isNetwork() ? images_.get(url) : nullptr;
        if (!img || !images_.size(url, iw, ih))
            return false;
        w = float(iw) * scale;
        h = float(ih) * scale;
        ratioOnly = img->ratioOnly;
        return true;
    }
    std::string key = url.toString();
    auto it = imageSizes_.find(key);
    if (it == imageSizes_.end()) {
        NaturalSize size;
        int iw = 0, ih = 0;
        auto data = readLocal(url);
        if (data && readImageSize(data->body, iw, ih)) {
            size.w = float(iw), size.h = float(ih);
        } else if (data && looksLikeSvg(data->body)) {
            // SVG: its width and height, or its viewBox's ratio.
            readSvgSize(data->body).natural(size.w, size.h, size.ratioOnly);
        }
        it = imageSizes_.emplace(key, size).first;
    }
    if (it->second.w <= 0 || it->second.h <= 0)
        return false;
    w = it->second.w * scale;
    h = it->second.h * scale;
    ratioOnly = it->second.ratioOnly;
    return true;
}

void Rendering::setZoom(float zoom) {
    if (zoom <= 0 || zoom == style_.zoom())
        return;
    style_.setZoom(zoom);
    layout_.setZoom(zoom);
    laidOutW_ = laidOutH_ = -1;
}

void Rendering::update(int w, int h) {
    vw_ = w;
    vh_ = h;
    update();
}

// Boxes take the new styles of elements whose changes only paint: the
// element's box, its text and the anonymous boxes that inherit from it.
// False when a box is not where the layout put it (then lay out again).
bool Rendering::restyleBoxes() {
    if (!layout_.root())
        return false;
    for (Element* e : style_.paintChanged()) {
        const ComputedStyle* s = e->computedStyle();
        LayoutBox* b = layout_.boxFor(e);
        if (!s)
            return false;
        if (!b) {
            if (s->display != Display::None)
                return false;
            continue;
        }
        b->style = s;
        std::vector<LayoutBox*> stack(b->children.begin(), b->children.end());
        while (!stack.empty()) {
            LayoutBox* c = stack.back();
            stack.pop_back();
            if (c->kind == BoxKind::Text && c->node && c->node->parent() == e) {
                c->style = s;
            } else if (c->anonymous && c->ownStyle && !c->element) {
                auto* own = const_cast<ComputedStyle*>(c->ownStyle.get());
                own->color = s->color;
                own->cursor = s->cursor;
                stack.insert(stack.end(), c->children.begin(), c->children.end());
            }
        }
    }
    return true;
}

void Rendering::update() {
    bool styled = style_.update(float(vw_), float(vh_));
    if (styled && style_.onlyPaintChanged() && !document_->layoutDirty() && laidOutW_ == vw_ &&
        laidOutH_ == vh_ && restyleBoxes())
        return;
    if (styled || document_->layoutDirty() || laidOutW_ != vw_ || laidOutH_ != vh_) {
        // Styles under @container read the containers' sizes of the layout
        // before: when a layout changes one, style and lay out again (a few
        // rounds at most, so sizes that feed back cannot loop).
        for (int round = 0; round < 3; ++round) {
            layout_.build(document_, float(vw_), float(vh_),
                          [this](const Element* e, float& iw, float& ih, bool& ratioOnly) {
                              return imageSize(e, iw, ih, ratioOnly);
                          });
            ++layouts_;
            if (round == 2 || !style_.containerSizesChanged())
                break;
            style_.invalidateContainers();
            style_.update(float(vw_), float(vh_));
        }
        document_->clearLayoutDirty();
        laidOutW_ = vw_;
        laidOutH_ = vh_;
    }
}

std::shared_ptr<const ComputedStyle> Rendering::computedStyle(Element* element) {
    update();
    if (const ComputedStyle* s = element->computedStyle()) {
        // Elements removed from the tree keep a stale style: recompute.
        if (element->isConnected()) {
            bool rendered = true;
            for (Element* p = element->parentElement(); p; p = p->parentElement())
                if (!p->computedStyle())
                    rendered = false;
            if (rendered)
                return std::shared_ptr<const ComputedStyle>(std::shared_ptr<const ComputedStyle>(), s);
        }
    }
    return style_.styleFor(element);
}

}  // namespace wke
