// Decoded images of one page, by URL: each image is decoded once (PNG,
// JPEG, GIF with its animation, BMP, ICO) through the system's imaging
// component into premultiplied BGRA, and keeps scaled copies for the sizes
// it is drawn at. Files are decoded on first use; network images load in
// the background and mark the page for layout when they arrive. A broken
// or missing image is remembered as broken and draws nothing.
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

    bool animated() const { return frames.size() > 1 && loopMs > 0; }
    // The frame shown at `ms` since the image arrived, and how long it stays.
    size_t frameAt(double ms, double& remainingMs) const;
    // Frame `frame` scaled to w x h (box filter down, bilinear up); kept.
    const uint32_t* scaled(size_t frame, int w, int h);

private:
    std::map<std::tuple<size_t, int, int>, std::vector<uint32_t>> scaled_;
};

// Decodes bytes; null when they are no image the system can read.
std::unique_ptr<DecodedImage> decodeImage(std::string_view data);

class ImageCache {
public:
    explicit ImageCache(Document* document) : document_(document) {}
    // The image at url, or null while it loads or when it is broken.
    DecodedImage* get(const Url& url);
    // When the image at url arrived (ms on the engine's clock); 0 unknown.
    double arrivedAt(const Url& url) const;
    // Size of a loaded image, for layout (network images).
    bool size(const Url& url, int& width, int& height);

private:
    struct Entry {
        std::unique_ptr<DecodedImage> image;
        bool pending = false;
        double arrived = 0;
    };
    Document* document_;
    std::unordered_map<std::string, Entry> entries_;
};

// Milliseconds on a steady clock.
double paintClockMs();

}  // namespace wke
