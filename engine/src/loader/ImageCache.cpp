/*
 * Loads images by address, decodes them and keeps them ready at the sizes they are painted.
 * ImageCache::get reads local addresses at once and fetches network ones in the background,
 * returning null until they arrive; decodeImage then chooses the SVG, WebP or WIC path by looking
 * at the bytes. The result is a DecodedImage holding premultiplied 32-bit frames, or markup for
 * SVG. For painting, frameAt turns a time into a frame index and scaled gives that frame's pixels,
 * caching each size inside the image.
 */
#include "loader/ImageCache.h"

#include "dom/Document.h"
#include "loader/FileSystem.h"
#include "loader/HttpClient.h"
#include "loader/SvgImage.h"

#include <windows.h>
#include <wincodec.h>

#ifdef WKE_HAVE_WEBP
#include <webp/decode.h>
#include <webp/demux.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace wke {

// Milliseconds on a steady clock, so differences between two readings are unaffected by changes to
// the system time. The value means nothing as a date.
double paintClockMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// Releases its pointer at the end of the scope. It has no reference counting on copy, so a copy
// would release the same object twice; use it as a local.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p)
            p->Release();
    }
    // For out parameters. It does not release a pointer already held, so use it only while p is
    // null.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

IWICImagingFactory* factory() {
    // Made once on first use. A failure is kept as null too, so later WIC decodes fail at once
    // instead of trying again.
    static IWICImagingFactory* f = [] {
        // The host's thread may already be initialised in another mode;
        // either way COM is usable for in-process objects.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IWICImagingFactory* made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&made))))
            made = nullptr;
        return made;
    }();
    return f;
}

// Reads an unsigned metadata value of 1, 2 or 4 bytes. A missing reader, a missing entry or any
// other type gives fallback, so callers need not check whether a frame has metadata.
unsigned metaNumber(IWICMetadataQueryReader* reader, const wchar_t* name, unsigned fallback) {
    if (!reader)
        return fallback;
    PROPVARIANT v;
    PropVariantInit(&v);
    unsigned out = fallback;
    if (SUCCEEDED(reader->GetMetadataByName(name, &v))) {
        if (v.vt == VT_UI1)
            out = v.bVal;
        else if (v.vt == VT_UI2)
            out = v.uiVal;
        else if (v.vt == VT_UI4)
            out = v.ulVal;
    }
    PropVariantClear(&v);
    return out;
}

// Converts any WIC source to premultiplied BGRA, one uint32_t per pixel with blue in the low byte,
// the layout that scaled and the GIF composition rely on.
bool readPixels(IWICBitmapSource* source, UINT& w, UINT& h, std::vector<uint32_t>& out) {
    ComPtr<IWICBitmapSource> converted;
    if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, source, &converted)))
        return false;
    // Both limits are needed: 16384 x 8192 passes the side check but exceeds the 64M pixel cap,
    // while 8192 x 8192 just fits. The cap also keeps the byte count below within a UINT.
    if (FAILED(converted->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384 ||
        uint64_t(w) * h > (64u << 20))
        return false;
    out.assign(size_t(w) * h, 0);
    return SUCCEEDED(
        converted->CopyPixels(nullptr, w * 4, UINT(out.size() * 4), reinterpret_cast<BYTE*>(out.data())));
}

}  // namespace

// Walks the frame delays to find the one showing at ms. With delays 100 and 50 (loopMs 150), ms =
// 420 wraps to 120; taking off 100 leaves 20, so frame 1 shows with 30 ms remaining. Negative
// times count as 0.
size_t DecodedImage::frameAt(double ms, double& remainingMs) const {
    remainingMs = 0;
    if (!animated())
        return 0;
    double t = std::fmod(std::max(0.0, ms), double(loopMs));
    for (size_t i = 0; i < frames.size(); ++i) {
        if (t < frames[i].delayMs) {
            remainingMs = frames[i].delayMs - t;
            return i;
        }
        t -= frames[i].delayMs;
    }
    // Reached only if the delays add up to less than the wrapped time; the first frame is then
    // shown for its full delay.
    remainingMs = frames[0].delayMs;
    return 0;
}

// Returns w x h pixels, or null when they cannot be made. The pointer leads into this image's own
// storage, and a later call for a new size may clear scaled_ and free it, so don't keep it across
// calls.
const uint32_t* DecodedImage::scaled(size_t frame, int w, int h) {
    if (!svg.empty()) {
        // The frame index is left out of the key, since a drawing has just one frame.
        auto key = std::make_tuple(size_t(0), w, h);
        auto it = scaled_.find(key);
        if (it != scaled_.end())
            return it->second.empty() ? nullptr : it->second.data();
        if (scaled_.size() > 8)
            scaled_.clear();
        std::vector<uint32_t> out;
        // A refused document is remembered as empty at that size.
        if (!rasterizeSvg(svg, w, h, float(width), float(height), color, out))
            out.clear();
        auto& kept = scaled_.emplace(key, std::move(out)).first->second;
        return kept.empty() ? nullptr : kept.data();
    }
    if (frame >= frames.size() || w <= 0 || h <= 0 || uint64_t(w) * h > (64u << 20))
        return nullptr;
    // At natural size the stored frame is returned directly and takes no place in the cache.
    if (w == width && h == height)
        return frames[frame].pixels.data();
    auto key = std::make_tuple(frame, w, h);
    auto it = scaled_.find(key);
    if (it != scaled_.end())
        return it->second.data();
    // Dropping everything is a simple bound on memory while a page animates an image's size; at
    // most 33 results are held at once.
    if (scaled_.size() > 32)
        scaled_.clear();
    // Separable: rows first into a float buffer, then columns.
    auto axis = [](int src, int dst, std::vector<int>& idx, std::vector<float>& wt, std::vector<int>& start,
                   std::vector<int>& n) {
        // For each target pixel i, start[i] and n[i] mark its run of source indices in idx and
        // their weights in wt. The weights of a run add up to about 1, so brightness is kept.
        float scale = float(src) / float(dst);
        for (int i = 0; i < dst; ++i) {
            start.push_back(int(idx.size()));
            if (scale > 1) {
                // Shrinking averages by covered area. From 3 pixels to 2, scale is 1.5 and target
                // 0 covers 0 to 1.5: source 0 weighs 1 / 1.5 = 0.667 and source 1 weighs 0.5 / 1.5
                // = 0.333.
                float a = i * scale, b = (i + 1) * scale;
                for (int s = int(a); s < std::min(src, int(std::ceil(b))); ++s) {
                    float cover = std::min(b, float(s + 1)) - std::max(a, float(s));
                    if (cover > 0) {
                        idx.push_back(s);
                        wt.push_back(cover / scale);
                    }
                }
            } else {
                // Enlarging blends the two nearest pixel centres. From 2 pixels to 4, target 1
                // gives c = 0.25, so source 0 weighs 0.75 and source 1 weighs 0.25. Target 0 gives
                // c = -0.25, and clamping turns both neighbours into source 0.
                float c = (i + 0.5f) * scale - 0.5f;
                int s0 = int(std::floor(c));
                float f = c - s0;
                idx.push_back(std::clamp(s0, 0, src - 1));
                wt.push_back(1 - f);
                idx.push_back(std::clamp(s0 + 1, 0, src - 1));
                wt.push_back(f);
            }
            n.push_back(int(idx.size()) - start.back());
        }
    };
    std::vector<int> xi, xs, xn, yi, ys, yn;
    std::vector<float> xw, yw;
    axis(width, w, xi, xw, xs, xn);
    axis(height, h, yi, yw, ys, yn);
    const std::vector<uint32_t>& src = frames[frame].pixels;
    // Target width by source height, four floats per pixel. Keeping floats between the passes
    // avoids rounding twice.
    std::vector<float> mid(size_t(w) * height * 4);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = src.data() + size_t(y) * width;
        for (int x = 0; x < w; ++x) {
            float acc[4] = {};
            for (int k = 0; k < xn[x]; ++k) {
                uint32_t p = row[xi[xs[x] + k]];
                float f = xw[xs[x] + k];
                acc[0] += f * (p & 0xFF);
                acc[1] += f * ((p >> 8) & 0xFF);
                acc[2] += f * ((p >> 16) & 0xFF);
                acc[3] += f * (p >> 24);
            }
            std::memcpy(&mid[(size_t(y) * w + x) * 4], acc, sizeof acc);
        }
    }
    std::vector<uint32_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float acc[4] = {};
            for (int k = 0; k < yn[y]; ++k) {
                const float* p = &mid[(size_t(yi[ys[y] + k]) * w + x) * 4];
                float f = yw[ys[y] + k];
                for (int c = 0; c < 4; ++c)
                    acc[c] += f * p[c];
            }
            uint32_t a = uint32_t(std::clamp(acc[3] + 0.5f, 0.0f, 255.0f));
            // In premultiplied pixels no colour may exceed alpha; separate rounding could break
            // that by one, so each channel is held to a.
            auto ch = [a](float v) { return std::min(a, uint32_t(std::clamp(v + 0.5f, 0.0f, 255.0f))); };
            out[size_t(y) * w + x] = (a << 24) | (ch(acc[2]) << 16) | (ch(acc[1]) << 8) | ch(acc[0]);
        }
    }
    return scaled_.emplace(key, std::move(out)).first->second.data();
}

#ifdef WKE_HAVE_WEBP
// WebP, still or animated, through libwebp's animation decoder (it composes
// each frame on the canvas, premultiplied BGRA as the painter wants).
std::unique_ptr<DecodedImage> decodeWebp(std::string_view data) {
    // Only points at the caller's bytes, which must stay alive until the decoder is deleted.
    WebPData in{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return nullptr;
    options.color_mode = MODE_bgrA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&in, &options);
    if (!decoder)
        return nullptr;
    auto image = std::make_unique<DecodedImage>();
    WebPAnimInfo info;
    if (WebPAnimDecoderGetInfo(decoder, &info) && info.canvas_width > 0 && info.canvas_height > 0 &&
        info.canvas_width <= 16384 && info.canvas_height <= 16384 &&
        uint64_t(info.canvas_width) * info.canvas_height <= (64u << 20)) {
        image->width = int(info.canvas_width);
        image->height = int(info.canvas_height);
        size_t n = size_t(info.canvas_width) * info.canvas_height;
        int previous = 0;
        uint64_t total = 0;
        while (WebPAnimDecoderHasMoreFrames(decoder) && image->frames.size() < 2000) {
            uint8_t* pixels = nullptr;
            int timestamp = 0;
            if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp) || !pixels)
                break;
            // Counts the composed bytes of all frames. Past 512 MiB decoding stops, and the frames
            // already kept play as a shorter animation.
            total += n * 4;
            if (total > (512u << 20))
                break;  // an animation too large to keep composed
            DecodedImage::Frame frame;
            frame.pixels.resize(n);
            // The decoder owns pixels and reuses them for the next frame, so they are copied.
            memcpy(frame.pixels.data(), pixels, n * 4);
            // Browsers give frames of 10 ms or less 100 ms.
            int delay = timestamp - previous;
            frame.delayMs = delay <= 10 ? 100 : delay;
            // Holds the file's own timestamp, not the adjusted delay. Timestamps 40 and 45 give
            // delays of 40 and 100, and the next delay is still measured from 45.
            previous = timestamp;
            image->frames.push_back(std::move(frame));
        }
    }
    WebPAnimDecoderDelete(decoder);
    if (image->frames.empty())
        return nullptr;
    // loopMs stays 0 for a single frame, as for the other still images.
    if (image->frames.size() > 1)
        for (auto& f : image->frames)
            image->loopMs += f.delayMs;
    return image;
}
#endif

// Keeps the markup instead of pixels; scaled rasterizes it later at each size asked for. Returns
// null when no size can be read from it.
std::unique_ptr<DecodedImage> svgImage(std::string_view markup) {
    SvgSize size = readSvgSize(markup);
    if (!size.ok)
        return nullptr;
    auto image = std::make_unique<DecodedImage>();
    float w, h;
    size.natural(w, h, image->ratioOnly);
    // Rounded to whole pixels but never below 1, so a natural width of 0.4 becomes 1 rather than
    // 0.
    image->width = std::max(1, int(std::lround(w)));
    image->height = std::max(1, int(std::lround(h)));
    image->svg = std::string(markup);
    image->frames.emplace_back();  // drawn from the markup, size by size
    return image;
}

// Returns null when nothing could be decoded. SVG is tested first because it is text that the WIC
// path is not meant to see, and WebP goes to libwebp when that is built in.
std::unique_ptr<DecodedImage> decodeImage(std::string_view data) {
    if (looksLikeSvg(data))
        return svgImage(data);
#ifdef WKE_HAVE_WEBP
    if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP")
        return decodeWebp(data);
#endif
    IWICImagingFactory* f = factory();
    if (!f || data.empty() || data.size() > 0x7FFFFFFF)
        return nullptr;
    // The stream reads data in place without copying it. Being declared before the decoder, it is
    // released after it.
    ComPtr<IWICStream> stream;
    if (FAILED(f->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                            DWORD(data.size()))))
        return nullptr;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(f->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)))
        return nullptr;
    UINT count = 0;
    if (FAILED(decoder->GetFrameCount(&count)) || count == 0)
        return nullptr;
    GUID format = {};
    decoder->GetContainerFormat(&format);
    auto image = std::make_unique<DecodedImage>();
    // Everything except a GIF with several frames becomes a still image; formats other than icons
    // use frame 0.
    if (!IsEqualGUID(format, GUID_ContainerFormatGif) || count == 1) {
        // Icons hold several sizes: take the largest.
        UINT best = 0, bestArea = 0;
        if (IsEqualGUID(format, GUID_ContainerFormatIco)) {
            for (UINT i = 0; i < count; ++i) {
                ComPtr<IWICBitmapFrameDecode> fr;
                UINT w = 0, h = 0;
                // The strict comparison keeps the first of several equally large entries.
                if (SUCCEEDED(decoder->GetFrame(i, &fr)) && SUCCEEDED(fr->GetSize(&w, &h)) &&
                    w * h > bestArea) {
                    bestArea = w * h;
                    best = i;
                }
            }
        }
        ComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(best, &frame)))
            return nullptr;
        UINT w = 0, h = 0;
        DecodedImage::Frame out;
        if (!readPixels(frame.p, w, h, out.pixels))
            return nullptr;
        image->width = int(w);
        image->height = int(h);
        image->frames.push_back(std::move(out));
        return image;
    }
    // An animated GIF: compose each frame onto the logical screen.
    ComPtr<IWICMetadataQueryReader> global;
    decoder->GetMetadataQueryReader(&global);
    unsigned sw = metaNumber(global.p, L"/logscrdesc/Width", 0),
             sh = metaNumber(global.p, L"/logscrdesc/Height", 0);
    std::vector<uint32_t> screen, previous;
    int loop = 0;
    for (UINT i = 0; i < count && i < 1000; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(i, &frame)))
            break;
        ComPtr<IWICMetadataQueryReader> meta;
        frame->GetMetadataQueryReader(&meta);
        UINT fw = 0, fh = 0;
        std::vector<uint32_t> px;
        if (!readPixels(frame.p, fw, fh, px))
            break;
        unsigned left = metaNumber(meta.p, L"/imgdesc/Left", 0), top = metaNumber(meta.p, L"/imgdesc/Top", 0);
        if (i == 0) {
            // Without a usable logical screen size, the first frame's right and bottom edges set
            // the canvas.
            if (!sw || !sh) {
                sw = left + fw;
                sh = top + fh;
            }
            if (sw > 16384 || sh > 16384 || uint64_t(sw) * sh > (64u << 20))
                return nullptr;
            screen.assign(size_t(sw) * sh, 0);
            image->width = int(sw);
            image->height = int(sh);
        }
        unsigned disposal = metaNumber(meta.p, L"/grctlext/Disposal", 0);
        // The file counts in hundredths of a second: a stored 4 becomes 40 ms, and a missing value
        // falls back to 10, which is 100 ms.
        int delay = int(metaNumber(meta.p, L"/grctlext/Delay", 10)) * 10;
        if (delay <= 10)
            delay = 100;  // as browsers do for 0 and 1
        // Disposal 3 restores what was there before this frame, so the screen has to be saved
        // before drawing.
        if (disposal == 3)
            previous = screen;
        for (UINT y = 0; y < fh && top + y < sh; ++y)
            for (UINT x = 0; x < fw && left + x < sw; ++x) {
                uint32_t s = px[size_t(y) * fw + x];
                // Transparent pixels leave the earlier picture showing through. GIF pixels are
                // either opaque or fully transparent, so copying is enough and no blending is
                // needed.
                if (s >> 24)
                    screen[size_t(top + y) * sw + left + x] = s;
            }
        // Stored before disposal, which affects only what the next frame is drawn over.
        image->frames.push_back({screen, delay});
        loop += delay;
        if (disposal == 2) {
            for (UINT y = 0; y < fh && top + y < sh; ++y)
                for (UINT x = 0; x < fw && left + x < sw; ++x)
                    screen[size_t(top + y) * sw + left + x] = 0;
        } else if (disposal == 3) {
            screen = previous;
        }
    }
    if (image->frames.empty())
        return nullptr;
    image->loopMs = image->frames.size() > 1 ? loop : 0;
    return image;
}

// Returns the image, or null while it is loading or when it failed. Calling it again for the same
// address is cheap and never starts a second load.
DecodedImage* ImageCache::get(const Url& url) {
    std::string key = url.toString();
    auto it = entries_.find(key);
    if (it != entries_.end())
        return it->second.image.get();
    // Inserted before loading, so a failure is remembered as an entry without an image and is not
    // retried.
    Entry& e = entries_[key];
    if (url.isLocal()) {
        if (auto data = readLocal(url))
            e.image = decodeImage(data->body);
        e.arrived = paintClockMs();
        return e.image.get();
    }
    if (!url.isNetwork())
        return nullptr;
    e.pending = true;
    // Keeps the document alive until the response arrives, so that its rendering can be checked
    // before self is touched.
    RefPtr<Document> doc(document_);
    HttpRequest request;
    request.url = url;
    ImageCache* self = this;
    startHttp(std::move(request), [doc, self, key](HttpResponse& response) {
        // The cache lives with the document's rendering: it is gone when
        // the document is.
        if (!doc->rendering())
            return;
        // Looked up again by key rather than holding a reference to the entry across the wait.
        auto found = self->entries_.find(key);
        if (found == self->entries_.end())
            return;
        found->second.pending = false;
        found->second.arrived = paintClockMs();
        // ok alone only says that a response came, so an error page with status 404 must be kept
        // from the decoder.
        if (response.ok && response.status < 400)
            found->second.image = decodeImage(response.body);
        // Its size may change layout; either way the page repaints.
        doc->setLayoutDirty();
    });
    return nullptr;
}

DecodedImage* ImageCache::inlineSvg(const std::string& markup, uint32_t color) {
    std::string key = markup;
    // The colour's four bytes extend the key: the same markup drawn in two colours gives two
    // images, each with its own rasterized sizes.
    key.append(reinterpret_cast<const char*>(&color), sizeof color);
    auto it = inline_.find(key);
    if (it != inline_.end())
        return it->second.get();
    // Fragments that changed leave old entries behind: a page that keeps
    // changing its drawings starts over now and then.
    if (inline_.size() >= 512)
        inline_.clear();
    std::unique_ptr<DecodedImage> image = svgImage(markup);
    if (image)
        image->color = color;
    // A null image is stored as well, so markup that cannot be read is not parsed again on each
    // call.
    return inline_.emplace(std::move(key), std::move(image)).first->second.get();
}

// Gives 0 for an address that was never requested.
double ImageCache::arrivedAt(const Url& url) const {
    auto it = entries_.find(url.toString());
    return it == entries_.end() ? 0 : it->second.arrived;
}

// Looks only at what is already decoded and never starts a load. On false, width and height are
// left as they were.
bool ImageCache::size(const Url& url, int& width, int& height) {
    auto it = entries_.find(url.toString());
    if (it == entries_.end() || !it->second.image)
        return false;
    width = it->second.image->width;
    height = it->second.image->height;
    return true;
}

}  // namespace wke
