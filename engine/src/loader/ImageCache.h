// Decoded images of one page, by URL: each image is decoded once (PNG,
// JPEG, GIF with its animation, BMP, ICO) through the system's imaging
// component into premultiplied BGRA (WebP through libwebp), and keeps
// scaled copies for the sizes it is drawn at. SVG documents stay vector:
// each size they are drawn at is rasterised from the markup. Files are decoded on first use; network images
// load in the background and mark the page for layout when they arrive. A broken or missing image is
// remembered as broken and draws nothing.
#pragma once

#include "core/Url.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wke {

class Document;

class DecodedImage {
public:
    struct Frame {
        std::vector<uint32_t> pixels;  // width x height, premultiplied BGRA
        int delayMs = 100;
    };
    int width = 0, height = 0;
    std::vector<Frame> frames;  // full composed frames
    int loopMs = 0;             // one pass of the animation

    // An SVG document: its markup, rasterised at each size asked for
    // (width x height is then its natural size in CSS pixels; ratioOnly
    // when it gives only a ratio). currentColor paints in `color`.
    std::string svg;
    bool ratioOnly = false;
    uint32_t color = 0xFF000000;

    bool animated() const { return frames.size() > 1 && loopMs > 0; }
    // The frame shown at `ms` since the image arrived, and how long it stays.
    size_t frameAt(double ms, double& remainingMs) const;
    // Frame `frame` scaled to w x h (box filter down, bilinear up; an SVG
    // rasterised at that size); kept.
    const uint32_t* scaled(size_t frame, int w, int h);

private:
    std::map<std::tuple<size_t, int, int>, std::vector<uint32_t>> scaled_;
};

// Decodes bytes; null when they are no image the system can read.
std::unique_ptr<DecodedImage> decodeImage(std::string_view data);
// An SVG document as an image (null when it has no <svg> root).
std::unique_ptr<DecodedImage> svgImage(std::string_view markup);

class ImageCache {
public:
    explicit ImageCache(Document* document) : document_(document) {}
    // The image at url, or null while it loads or when it is broken.
    DecodedImage* get(const Url& url);
    // When the image at url arrived (ms on the engine's clock); 0 unknown.
    double arrivedAt(const Url& url) const;
    // Size of a loaded image, for layout (network images).
    bool size(const Url& url, int& width, int& height);
    // An inline <svg> fragment's markup as an image, kept by its markup
    // and colour (a changed subtree is a new entry).
    DecodedImage* inlineSvg(const std::string& markup, uint32_t color);

private:
    struct Entry {
        std::unique_ptr<DecodedImage> image;
        bool pending = false;
        double arrived = 0;
    };
    Document* document_;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, std::unique_ptr<DecodedImage>> inline_;
};

// Milliseconds on a steady clock.
double paintClockMs();

}  // namespace wke
