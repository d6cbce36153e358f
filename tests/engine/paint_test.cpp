// Painting through wkePaint, as a host drives it: fixture pages rendered
// into a buffer and compared with reference images (paint/references,
// written by paint/update_references.sh and reviewed by eye), the alpha of
// a transparent view, repainting only what changed, and views that stay
// idle unless something moves.
#include "engine_harness.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincodec.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace enginetest;

namespace {

const bool g_started = [] {
    startEngine({});
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return true;
}();

std::string hostPath(std::string path) { return !path.empty() && path[0] == '/' ? "Z:" + path : path; }

std::string readFile(const std::string& path) {
    std::ifstream in(hostPath(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kPages = std::string(QV_PAINT_DIR) + "/pages/";
const std::string kReferences = std::string(QV_PAINT_DIR) + "/references/";

void putFixtures() {
    for (const char* name :
         {"boxes.html",     "text.html",          "transparent.html", "stacking.html",     "images.html",
          "controls.html",  "borders.html",       "popup.html",       "frames.html",       "frame_inner.html",
          "alpha.png",      "photo.jpg",          "anim.gif",         "icon.bmp",          "icon.ico",
          "tile.png",       "broken.png",         "still.gif",        "cr_gradients.html", "cr_effects.html",
          "cr_layers.html", "cr_app.html",        "cr_webp.html",     "photo.webp",        "alpha.webp",
          "anim.webp",      "cr_transforms.html", "cr_svg.html",      "badge.svg",         "wide.svg",
          "tile.svg"})
        TestFiles::put(name, readFile(kPages + name));
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // premultiplied BGRA
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

IWICImagingFactory* wic() {
    static IWICImagingFactory* f = [] {
        IWICImagingFactory* made = nullptr;
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         reinterpret_cast<void**>(&made));
        return made;
    }();
    return f;
}

// PNGs hold the buffer's bytes as they are (premultiplied BGRA), so a
// reference compares exactly what the host receives.
bool savePng(const std::string& path, const Image& img) {
    std::string host = hostPath(path);
    std::wstring wide(host.begin(), host.end());
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    bool ok = SUCCEEDED(wic()->CreateStream(&stream)) &&
              SUCCEEDED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE)) &&
              SUCCEEDED(wic()->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(img.width, img.height));
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    ok = ok && SUCCEEDED(frame->SetPixelFormat(&format)) &&
         IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
         SUCCEEDED(frame->WritePixels(img.height, img.width * 4, UINT(img.pixels.size() * 4),
                                      reinterpret_cast<BYTE*>(const_cast<uint32_t*>(img.pixels.data())))) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    if (frame)
        frame->Release();
    if (encoder)
        encoder->Release();
    if (stream)
        stream->Release();
    return ok;
}

bool loadPng(const std::string& path, Image& img) {
    std::string data = readFile(path);
    if (data.empty())
        return false;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* bgra = nullptr;
    UINT w = 0, h = 0;
    bool ok =
        SUCCEEDED(wic()->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(data.data()), DWORD(data.size()))) &&
        SUCCEEDED(wic()->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, &bgra)) &&
        SUCCEEDED(bgra->GetSize(&w, &h));
    if (ok) {
        img.width = int(w);
        img.height = int(h);
        img.pixels.assign(size_t(w) * h, 0);
        ok = SUCCEEDED(
            bgra->CopyPixels(nullptr, w * 4, w * h * 4, reinterpret_cast<BYTE*>(img.pixels.data())));
    }
    for (IUnknown* u : std::initializer_list<IUnknown*>{bgra, frame, decoder, stream})
        if (u)
            u->Release();
    return ok;
}

int channelDiff(uint32_t a, uint32_t b) {
    int worst = 0;
    for (int s = 0; s < 32; s += 8)
        worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return worst;
}

// Premultiplied pixels never have a colour channel above their alpha.
int badlyPremultiplied(const Image& img) {
    int bad = 0;
    for (uint32_t p : img.pixels) {
        uint32_t a = p >> 24;
        if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a)
            ++bad;
    }
    return bad;
}

class Paint : public ::testing::Test {
protected:
    void SetUp() override {
        putFixtures();
        view = wkeCreateWebView();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        wkeDestroyWebView(view);
        pumpFor(20);
    }
    void open(const std::string& page, int w, int h, bool transparent) {
        wkeSetTransparent(view, transparent);
        wkeResize(view, w, h);
        width = w;
        height = h;
        ASSERT_TRUE(loadAndWait(view, page));
        // Pages with frames say when theirs have loaded.
        ASSERT_TRUE(pumpUntil([&] { return runText(view, "String(window.ready !== false)") == "true"; }));
    }
    Image paint() {
        Image img;
        img.width = width;
        img.height = height;
        if (buffer.size() != size_t(img.width) * img.height)
            buffer.assign(size_t(img.width) * img.height, 0xFF00FF00u);  // anything the paint must overwrite
        wkePaint(view, buffer.data(), img.width * 4);
        img.pixels = buffer;
        return img;
    }
    wkeWebView view = nullptr;
    int width = 0, height = 0;
    std::vector<uint32_t> buffer;
};

struct Shot {
    const char* page;
    int width, height;
    bool transparent;
    int clickX = -1, clickY = -1;  // a click before the shot (opens a select's list)
};

const Shot kShots[] = {
    {"boxes.html", 240, 160, false},     {"text.html", 260, 200, false},
    {"transparent.html", 220, 90, true}, {"stacking.html", 240, 160, false},
    {"images.html", 300, 120, false},    {"controls.html", 320, 220, false},
    {"borders.html", 290, 160, false},   {"popup.html", 240, 150, false, 40, 18},
    {"frames.html", 240, 160, false},
};

TEST_F(Paint, PagesMatchTheirReferences) {
    bool update = getenv("QV_PAINT_UPDATE") != nullptr;
    for (const Shot& s : kShots) {
        SCOPED_TRACE(s.page);
        open(s.page, s.width, s.height, s.transparent);
        if (s.clickX >= 0) {
            wkeMouseEvent(view, WM_LBUTTONDOWN, s.clickX, s.clickY, MK_LBUTTON);
            wkeMouseEvent(view, WM_LBUTTONUP, s.clickX, s.clickY, 0);
        }
        Image actual = paint();
        EXPECT_EQ(badlyPremultiplied(actual), 0);
        std::string name = std::string(s.page).substr(0, std::string(s.page).find('.'));
        if (update) {
            ASSERT_TRUE(savePng(kReferences + name + ".png", actual));
            continue;
        }
        Image expected;
        ASSERT_TRUE(loadPng(kReferences + name + ".png", expected))
            << "no reference: run update_references.sh";
        ASSERT_EQ(expected.width, actual.width);
        ASSERT_EQ(expected.height, actual.height);
        int bad = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < actual.height; ++y)
            for (int x = 0; x < actual.width; ++x)
                if (channelDiff(actual.at(x, y), expected.at(x, y)) > 16 && bad++ == 0)
                    firstX = x, firstY = y;
        if (bad) {
            savePng(std::string(QV_PAINT_OUT) + "/" + name + ".actual.png", actual);
            ADD_FAILURE() << bad << " pixels differ, first at (" << firstX << ", " << firstY
                          << "): " << std::hex << actual.at(firstX, firstY) << " instead of "
                          << expected.at(firstX, firstY);
        }
        buffer.clear();
    }
}

// Pages painted as Chromium paints them (paint/chromium/make_references.sh),
// at device scales 1, 1.5 and 2: both images reduced to a quarter (box
// filter), then the root mean square of the colour channels (0..1).
struct BrowserShot {
    const char* page;
    int width, height;  // CSS pixels
};
const BrowserShot kBrowserShots[] = {
    {"cr_gradients", 420, 190}, {"cr_effects", 560, 300},    {"cr_layers", 700, 360}, {"cr_app", 960, 640},
    {"cr_webp", 420, 200},      {"cr_transforms", 640, 200}, {"cr_svg", 640, 420},
};

double quarterRmse(const Image& a, const Image& b) {
    int w = std::min(a.width, b.width) / 4, h = std::min(a.height, b.height) / 4;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 24; ch += 8) {
                double va = 0, vb = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        va += (a.at(x * 4 + i, y * 4 + j) >> ch) & 0xFF;
                        vb += (b.at(x * 4 + i, y * 4 + j) >> ch) & 0xFF;
                    }
                double d = (va - vb) / (16 * 255.0);
                sum += d * d;
            }
    return w && h ? std::sqrt(sum / (double(w) * h * 3)) : 1;
}

TEST_F(Paint, PagesMatchChromiumAtEachDeviceScale) {
    for (const BrowserShot& shot : kBrowserShots)
        for (double scale : {1.0, 1.5, 2.0}) {
            std::ostringstream name;
            name << shot.page << "@" << scale;
            SCOPED_TRACE(name.str());
            wkeSetDeviceScale(view, float(scale));
            open(std::string(shot.page) + ".html", int(shot.width * scale), int(shot.height * scale), false);
            EXPECT_EQ(runText(view, "String(devicePixelRatio) + ' ' + innerWidth + 'x' + innerHeight"),
                      std::to_string(scale).substr(0, scale == 1.5 ? 3 : 1) + " " +
                          std::to_string(shot.width) + "x" + std::to_string(shot.height));
            Image actual = paint();
            buffer.clear();
            Image expected;
            ASSERT_TRUE(
                loadPng(std::string(QV_PAINT_DIR) + "/chromium/references/" + name.str() + ".png", expected))
                << "no reference: run paint/chromium/make_references.sh";
            ASSERT_EQ(expected.width, actual.width);
            ASSERT_EQ(expected.height, actual.height);
            double rmse = quarterRmse(actual, expected);
            std::printf("%s: RMSE %.4f\n", name.str().c_str(), rmse);
            savePng(std::string(QV_PAINT_OUT) + "/" + name.str() + ".actual.png", actual);
            EXPECT_LE(rmse, 0.06);
        }
}

// Layout in CSS pixels at the view's scale: script sees CSS pixels,
// the buffer holds device pixels.
// font-display while a web font loads (from a server that accepts and
// never answers): "fallback" hides the text for its 100 ms block period,
// then shows the fallback face; "swap" shows the fallback at once.
TEST_F(Paint, WebFontsBlockPeriodHidesTextUntilItEnds) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET silent = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    int len = sizeof addr;
    getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string font = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/never.woff2";
    TestFiles::put("fontdisplay.html",
                   "<!DOCTYPE html><style>body { margin: 0; background: #fff; font: 20px sans-serif }"
                   "@font-face { font-family: Slow; src: url(" +
                       font +
                       "); font-display: fallback }"
                       "@font-face { font-family: Quick; src: url(" +
                       font +
                       "?2); font-display: swap }"
                       "div { height: 30px }</style><div style='font-family: Slow, sans-serif'>WWWWWW</div>"
                       "<div style='font-family: Quick, sans-serif'>WWWWWW</div>");
    open("fontdisplay.html", 200, 60, false);
    auto inked = [](const Image& img, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < img.width; ++x)
                n += (img.at(x, y) & 0xFF) < 128;
        return n;
    };
    Image first = paint();
    EXPECT_EQ(inked(first, 0, 30), 0) << "text in its block period is drawn";
    EXPECT_GT(inked(first, 30, 60), 50) << "swap text is not drawn at once";
    pumpFor(300);
    Image later = paint();
    EXPECT_GT(inked(later, 0, 30), 50) << "the fallback face does not show after the block period";
    closesocket(silent);
}

TEST_F(Paint, DeviceScaleLaysOutInCssPixels) {
    TestFiles::put("dpi.html",
                   "<!DOCTYPE html><body style='margin:0'><div id=b style='width:100px;height:40px;"
                   "border:1px solid #000;background:#f00'></div></body>");
    wkeSetDeviceScale(view, 1.5f);
    open("dpi.html", 300, 150, false);
    // Borders stay whole device pixels, as in browsers: 1 px is 2/3 of a CSS pixel.
    EXPECT_EQ(
        runText(view, "String(Math.round(document.getElementById('b').getBoundingClientRect().width * 1.5))"),
        "152");
    EXPECT_EQ(runText(view, "String(document.getElementById('b').offsetHeight)"), "41");
    EXPECT_EQ(runText(view, "getComputedStyle(document.getElementById('b')).width"), "100px");
    EXPECT_EQ(runText(view, "String(screen.width > 0)"), "true");
    Image img = paint();
    // 100 CSS px of red are 150 device pixels, the 1 px border 1 device pixel.
    EXPECT_EQ(img.at(1, 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(img.at(150, 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(img.at(152, 10) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(img.at(0, 10) & 0xFFFFFF, 0u);
    // Input arrives in device pixels and reaches script in CSS pixels.
    runText(view, "document.onmousedown = function(e) { window.at = e.clientX + ',' + e.clientY; }; ''");
    wkeMouseEvent(view, WM_LBUTTONDOWN, 60, 30, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, 60, 30, 0);
    EXPECT_EQ(runText(view, "String(window.at)"), "40,20");
}

// :focus-visible: a button focused by a click shows no ring, by Tab it does;
// the outline is drawn outline-offset away from the box.
TEST_F(Paint, FocusVisibleOutlineFollowsHowTheFocusCame) {
    TestFiles::put("focus.html",
                   "<!DOCTYPE html><style>body{margin:0;background:#fff} button{position:absolute;left:20px;"
                   "top:20px;width:60px;height:30px;border:0;background:#ccc} button:focus-visible{outline:"
                   "3px solid #f00;outline-offset:2px}</style><button id=b>x</button>");
    open("focus.html", 120, 80, false);
    // The ring is 3 px wide, 2 px away from the box: x 15..17, the gap at 18..19.
    auto ringAt = [&](const Image& img) { return img.at(16, 40) & 0xFFFFFF; };
    wkeMouseEvent(view, WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    wkeMouseEvent(view, WM_LBUTTONUP, 40, 30, 0);
    ASSERT_EQ(runText(view, "document.activeElement.id"), "b");
    EXPECT_EQ(ringAt(paint()), 0xFFFFFFu);
    runText(view, "document.activeElement.blur(); ''");
    wkeKeyDown(view, VK_TAB, 0, 0);
    wkeKeyUp(view, VK_TAB, 0, 0);
    ASSERT_EQ(runText(view, "document.activeElement.id"), "b");
    EXPECT_EQ(runText(view, "getComputedStyle(document.activeElement).outlineStyle"), "solid");
    Image shown = paint();
    EXPECT_EQ(ringAt(shown), 0xFF0000u);
    EXPECT_EQ(shown.at(18, 40) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(shown.at(14, 40) & 0xFFFFFF, 0xFFFFFFu);
}

// An animated WebP (made with img2webp: red for 200 ms, then blue for
// 300 ms) changes frame by itself.
TEST_F(Paint, AnimatedWebpShowsItsFramesInTime) {
    TestFiles::put("anim_webp.html", "<!DOCTYPE html><body style='margin:0'><img src='anim.webp'></body>");
    open("anim_webp.html", 40, 40, false);
    EXPECT_EQ(paint().at(8, 8) & 0xFFFFFF, 0xFF0000u);
    EXPECT_TRUE(pumpUntil([&] { return wkeIsDirty(view) && (paint().at(8, 8) & 0xFFFFFF) == 0x0000FFu; }));
}

// srcset and <picture>: the candidate for the view's scale, shown at its
// natural size over its density (photo.jpg is 16 px, alpha.png and
// alpha.webp 24 px).
TEST_F(Paint, SrcsetAndPictureChooseByScaleTypeAndMedia) {
    TestFiles::put("srcset.html",
                   "<!DOCTYPE html><body style='margin:0'>"
                   "<img id=x srcset='photo.jpg 1x, alpha.png 2x'>"
                   "<img id=w srcset='photo.jpg 16w, alpha.png 24w' sizes='(max-width: 5px) 100px, 12px'>"
                   "<picture><source srcset='nothing.avif' type='image/avif'>"
                   "<source media='(max-width: 10px)' srcset='photo.jpg'>"
                   "<source srcset='alpha.webp' type='image/webp'><img id=p src='photo.jpg'></picture>"
                   "<img id=s src='photo.jpg' srcset='alpha.png 2x'></body>");
    auto widths = [&] {
        return runText(view,
                       "['x', 'w', 'p', 's'].map(function (id) { var r = "
                       "document.getElementById(id).getBoundingClientRect(); return r.width + ':' + "
                       "r.height; }).join(' ')");
    };
    open("srcset.html", 200, 60, false);
    EXPECT_EQ(widths(), "16:16 12:12 24:24 16:16");
    wkeSetDeviceScale(view, 2);
    wkeResize(view, 400, 120);
    width = 400, height = 120;
    EXPECT_EQ(widths(), "12:12 12:12 24:24 12:12");
    Image img = paint();
    // At scale 2 the 2x candidate (alpha.png, a red disc) is drawn: red at
    // the centre of its box.
    int cx =
        2 * atoi(runText(view,
                         "String(Math.round(document.getElementById('x').getBoundingClientRect().left + 6))")
                     .c_str());
    int cy =
        2 *
        atoi(runText(view, "String(Math.round(document.getElementById('x').getBoundingClientRect().top + 6))")
                 .c_str());
    uint32_t centre = img.at(cx, cy);
    EXPECT_GT(int((centre >> 16) & 0xFF), 200) << std::hex << centre;
    EXPECT_LT(int((centre >> 8) & 0xFF), 100) << std::hex << centre;
}

// Hit testing goes through transforms: a square turned 45 degrees is hit
// at its centre and at its tips past the square's own box, not at the box's
// corners; the point maps through a scaled box too.
TEST_F(Paint, HitTestingFollowsTransforms) {
    TestFiles::put(
        "turned.html",
        "<!DOCTYPE html><body style='margin:0'><div id=d style='position:absolute;left:50px;top:50px;"
        "width:100px;height:100px;background:#00f;transform:rotate(45deg)'></div>"
        "<div id=s style='position:absolute;left:200px;top:0;width:40px;height:40px;background:#0f0;"
        "transform:scale(2);transform-origin:0 0'></div></body>");
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        wkeSetDeviceScale(view, scale);
        open("turned.html", int(300 * scale), int(220 * scale), false);
        auto at = [&](int x, int y) {
            return runText(view, "var e = document.elementFromPoint(" + std::to_string(x) + ", " +
                                     std::to_string(y) + "); e ? e.id || e.tagName : 'none'");
        };
        EXPECT_EQ(at(100, 100), "d");
        EXPECT_EQ(at(54, 54), "HTML");  // a corner of the untransformed box (the body is empty)
        EXPECT_EQ(at(100, 35), "d");    // the turned square's top tip, above the box
        EXPECT_EQ(at(270, 70), "s");    // inside the scaled box only
        EXPECT_EQ(at(245, 45), "s");
    }
}

// @font-face: a page's family names a font file it ships; text is measured
// and drawn in that face. The fixtures are Debian's DejaVu Sans Mono (TTF)
// and URW's Nimbus Mono PS (CFF OpenType): four 'i' at 20 px are ~48 px in
// them, about half that in the serif fallback. A WOFF 2 source is passed
// over for the next one.
TEST_F(Paint, FontFaceLoadsTrueTypeAndOpenTypeFiles) {
    std::string ttf = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    std::string otf = readFile("/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf");
    if (ttf.empty() || otf.empty())
        GTEST_SKIP() << "fonts-dejavu-core and fonts-urw-base35 are not installed";
    TestFiles::put("web.ttf", ttf);
    TestFiles::put("web.otf", otf);
    TestFiles::put("fonts.html",
                   "<!DOCTYPE html><style>@font-face { font-family: 'Webby Mono'; src: url(nothing.woff2) "
                   "format('woff2'), url(web.ttf) format('truetype'); } @font-face { font-family: Otto; src: "
                   "url(web.otf); } span { font-size: 20px }</style><body>"
                   "<span id=a style=\"font-family: 'Webby Mono', serif\">iiii</span> "
                   "<span id=o style='font-family: Otto, serif'>iiii</span> "
                   "<span id=s style='font-family: serif'>iiii</span> "
                   "<span id=u style='font-family: Unknown, serif'>iiii</span></body>");
    open("fonts.html", 400, 80, false);
    auto width = [&](const char* id) {
        return atof(runText(view, std::string("String(document.getElementById('") + id +
                                      "').getBoundingClientRect().width)")
                        .c_str());
    };
    EXPECT_NEAR(width("a"), 48, 1.5);
    EXPECT_NEAR(width("o"), 48, 1.5);
    EXPECT_LT(width("s"), 30);
    EXPECT_NEAR(width("u"), width("s"), 0.01);
}

TEST_F(Paint, TransparentViewKeepsThePageShapeInAlpha) {
    open("transparent.html", 220, 90, true);
    Image img = paint();
    auto alpha = [&](int x, int y) { return int(img.at(x, y) >> 24); };
    EXPECT_EQ(alpha(0, 0), 0);  // outside the page's boxes
    EXPECT_EQ(alpha(219, 89), 0);
    EXPECT_EQ(alpha(10, 10), 0);         // cut away by the rounded corner
    EXPECT_NEAR(alpha(80, 75), 217, 2);  // rgba(.., 0.85) inside
    // The curve of the corner has partial alpha.
    int partial = 0;
    for (int y = 10; y < 24; ++y)
        for (int x = 10; x < 24; ++x)
            if (alpha(x, y) > 0 && alpha(x, y) < 210)
                ++partial;
    EXPECT_GE(partial, 6);
    // Text keeps the box's alpha and adds light on it: no holes, no fringes.
    int lit = 0;
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 140; ++x) {
            EXPECT_GE(alpha(x, y), 215) << x << "," << y;
            if (((img.at(x, y) >> 8) & 0xFF) > 120)
                ++lit;
        }
    EXPECT_GT(lit, 40);
    // The half-transparent circle: alpha 128 at its centre, 0 beyond it.
    EXPECT_NEAR(alpha(185, 45), 128, 2);
    EXPECT_EQ(alpha(162, 22), 0);
    EXPECT_EQ(badlyPremultiplied(img), 0);
    // An opaque view paints every pixel opaque.
    wkeSetTransparent(view, false);
    Image opaque = paint();
    for (uint32_t p : opaque.pixels)
        ASSERT_EQ(p >> 24, 255u);
}

TEST_F(Paint, RepaintsOnlyWhatChanged) {
    TestFiles::put("rows.html", R"(<!DOCTYPE html><html><body style="margin:0;font:12px Arial">
        <div id="a" style="height:20px;background:#ddd">first</div>
        <div id="b" style="height:20px">second</div>
        <div style="height:200px"></div><div id="c" style="height:20px;background:#ccf">last</div></body></html>)");
    open("rows.html", 200, 280, false);
    Image first = paint();
    EXPECT_FALSE(wkeIsDirty(view));
    // A pixel outside the change that a full repaint would overwrite.
    buffer[size_t(260) * 200 + 150] = 0xFF123456;
    runText(view, "document.getElementById('b').textContent = 'changed'; ''");
    EXPECT_TRUE(wkeIsDirty(view));
    Image partial = paint();
    EXPECT_EQ(partial.at(150, 260), 0xFF123456u) << "the whole view was repainted";
    EXPECT_FALSE(wkeIsDirty(view));
    // The changed rows look as a full repaint draws them.
    std::vector<uint32_t> kept = buffer;
    buffer.assign(buffer.size(), 0);
    wkeSetDirty(view, true);
    Image full = paint();
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(partial.at(x, y), full.at(x, y)) << x << "," << y;
    EXPECT_NE(first.pixels, full.pixels);
    // A style change that moves nothing repaints too.
    runText(view, "document.getElementById('a').style.background = 'red'; ''");
    EXPECT_TRUE(wkeIsDirty(view));
    Image red = paint();
    EXPECT_EQ(red.at(5, 5), 0xFFFF0000u);
}

// Many small changes apart (a column of forty status cells and one cell at
// the other side) repaint where they are, not the box around all of them;
// what is repainted looks as a full repaint draws it.
TEST_F(Paint, ScatteredChangesRepaintWhereTheyAre) {
    std::string page = "<!DOCTYPE html><html><body style='margin:0;background:#fff'>";
    for (int i = 0; i < 40; ++i)
        page += "<div class='cell' style='position:absolute;left:0;top:" + std::to_string(i * 20) +
                "px;width:10px;height:5px;background:#00f'></div>";
    page +=
        "<div class='cell' style='position:absolute;left:190px;top:780px;width:10px;height:5px;"
        "background:#00f'></div></body></html>";
    TestFiles::put("cells.html", page);
    open("cells.html", 200, 800, false);
    paint();
    // Pixels well away from every cell: the old way repainted the box
    // around all the cells, which holds them.
    const int kSentinels[][2] = {{150, 100}, {100, 500}, {180, 20}};
    for (auto& p : kSentinels)
        buffer[size_t(p[1]) * 200 + p[0]] = 0xFF123456;
    runText(view,
            "var cells = document.querySelectorAll('.cell');"
            "for (var i = 0; i < cells.length; i++) cells[i].style.background = '#f00'; ''");
    Image partial = paint();
    for (auto& p : kSentinels)
        EXPECT_EQ(partial.at(p[0], p[1]), 0xFF123456u) << p[0] << "," << p[1] << " was repainted";
    wkeSetDirty(view, true);
    Image full = paint();
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 200; ++x) {
            bool sentinel = false;
            for (auto& p : kSentinels)
                sentinel |= p[0] == x && p[1] == y;
            if (!sentinel) {
                ASSERT_EQ(partial.at(x, y), full.at(x, y)) << x << "," << y;
            }
        }
    EXPECT_EQ(full.at(5, 782), 0xFFFF0000u);
    EXPECT_EQ(full.at(195, 782), 0xFFFF0000u);
}

// A clipping box with rounded corners cuts its children's painting to the
// curve: a child filling it shows nothing outside the corners, and a
// positioned child and a scrolled one are cut too; a box that does not clip
// leaves its children alone.
TEST_F(Paint, RoundedClipsCutTheirChildrenAtTheCorners) {
    TestFiles::put("round.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#fff">
        <div id="a" style="position:absolute;left:10px;top:10px;width:100px;height:60px;border-radius:20px;
             overflow:hidden;background:#00f"><div style="height:60px;background:#f00"></div></div>
        <div id="b" style="position:absolute;left:130px;top:10px;width:100px;height:60px;border-radius:20px;
             border:4px solid #0f0;overflow:hidden">
          <div style="position:absolute;left:0;top:0;width:300px;height:300px;background:#f00"></div></div>
        <div id="c" style="position:absolute;left:10px;top:90px;width:100px;height:60px;border-radius:20px;
             overflow:auto"><div style="height:200px;background:#f00"></div></div>
        <div id="d" style="position:absolute;left:130px;top:90px;width:100px;height:60px;border-radius:20px">
          <div style="height:60px;background:#f00"></div></div></body></html>)");
    open("round.html", 260, 170, false);
    runText(view, "document.getElementById('c').scrollTop = 50; ''");
    Image img = paint();
    const uint32_t kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000;
    // The corner outside the curve, the middle and the middle of an edge.
    EXPECT_EQ(img.at(11, 11), kWhite);
    EXPECT_EQ(img.at(60, 40), kRed);
    EXPECT_EQ(img.at(60, 10), kRed);
    // Inside a border: cut to the padding box's smaller curve, and the
    // border itself stays.
    EXPECT_EQ(img.at(136, 16), 0xFF00FF00u) << "the border's corner was painted over";
    EXPECT_EQ(img.at(180, 40), kRed);
    EXPECT_EQ(img.at(131, 11), kWhite);
    EXPECT_EQ(img.at(11, 91), kWhite);
    EXPECT_EQ(img.at(60, 120), kRed);
    // Not clipping: the child paints its square corners.
    EXPECT_EQ(img.at(131, 91), kRed);
}

TEST_F(Paint, AFrameRepaintsOnlyItsOwnRect) {
    open("frames.html", 240, 160, false);
    paint();
    EXPECT_FALSE(wkeIsDirty(view));
    // The frame's content box is at (24, 24) to (174, 124) in the view.
    const int outside = 140 * 240 + 200;
    buffer[outside] = 0xFF123456;
    auto frameScript = [&](const std::string& code) {
        return runText(view, "(function(w) { " + code + " })(document.getElementById('f').contentWindow)");
    };
    frameScript("w.document.getElementById('top').style.background = 'rgb(0, 0, 255)'; return ''");
    EXPECT_TRUE(wkeIsDirty(view));
    Image changed = paint();
    EXPECT_EQ(changed.at(200, 140), 0xFF123456u) << "more than the frame was repainted";
    EXPECT_EQ(changed.at(30, 26), 0xFF0000FFu);  // the frame's top block, scrolled by 10
    EXPECT_FALSE(wkeIsDirty(view));
    // Scrolling the frame moves its content under the parent's clip.
    frameScript("w.scrollTo(0, 0); return ''");
    EXPECT_TRUE(wkeIsDirty(view));
    Image scrolled = paint();
    EXPECT_EQ(scrolled.at(200, 140), 0xFF123456u);
    EXPECT_EQ(scrolled.at(124, 24 + 35), 0xFFFFCC33u);  // #wide now starts at 30
    EXPECT_EQ(scrolled.at(30, 20), 0xFF333366u);        // the frame's border stays
    // The repaint matches a full paint.
    std::vector<uint32_t> kept = buffer;
    kept[outside] = 0;
    wkeSetDirty(view, true);
    Image full = paint();
    full.pixels[outside] = 0;
    EXPECT_EQ(kept, full.pixels);
    // Removing the frame repaints where it was and drops its page.
    runText(view, "var f = document.getElementById('f'); f.parentNode.removeChild(f); ''");
    EXPECT_TRUE(wkeIsDirty(view));
    Image gone = paint();
    EXPECT_EQ(gone.at(60, 60), 0xFFEEEEFFu);
}

TEST_F(Paint, IdlePagesStayCleanAndAnimationsAskForFrames) {
    open("text.html", 260, 200, false);
    paint();
    pumpFor(400);
    EXPECT_FALSE(wkeIsDirty(view)) << "an idle page became dirty";

    // anim.gif: red for 100 ms, then blue for 30 s, so a slow machine still paints the blue frame.
    TestFiles::put("gif.html", "<body style='margin:0'><img src='anim.gif' width='40' height='40'>");
    open("gif.html", 60, 60, false);
    Image one = paint();
    EXPECT_EQ(one.at(20, 20), 0xFFFF0000u);
    EXPECT_TRUE(pumpUntil([&] { return wkeIsDirty(view) != 0; }, 2000))
        << "the animation never asked for a frame";
    Image two = paint();
    EXPECT_EQ(two.at(20, 20), 0xFF0000FFu);
}

TEST_F(Paint, BrokenImagesPaintNothing) {
    TestFiles::put("broken.html",
                   "<body style='margin:0;background:#fff'><img src='broken.png' width='30' "
                   "height='30'><img src='missing.png' width='30' height='30'><img "
                   "src='http://127.0.0.1:1/x.png' width='30' height='30'>");
    open("broken.html", 100, 40, false);
    Image img = paint();
    for (uint32_t p : img.pixels)
        ASSERT_EQ(p, 0xFFFFFFFFu);
}

TEST_F(Paint, OddBuffersAndSizesAreSafe) {
    open("boxes.html", 240, 160, false);
    // No buffer, a pitch too small: nothing is written.
    wkePaint(view, nullptr, 240 * 4);
    std::vector<uint32_t> small(10, 7);
    wkePaint(view, small.data(), 4);
    EXPECT_EQ(small[0], 7u);
    // A pitch wider than the row leaves the gap alone.
    std::vector<uint32_t> wide(size_t(250) * 160, 0xABCDEF01u);
    wkePaint(view, wide.data(), 250 * 4);
    EXPECT_EQ(wide[245], 0xABCDEF01u);
    EXPECT_NE(wide[5], 0xABCDEF01u);
    // Zero and tiny sizes.
    wkeResize(view, 0, 0);
    wkePaint(view, wide.data(), 0);
    wkeResize(view, 1, 1);
    pumpFor(10);
    uint32_t one = 0;
    wkePaint(view, &one, 4);
    EXPECT_EQ(one >> 24, 255u);
}

}  // namespace

// A :hover that changes only colours restyles the boxes in place (no new
// layout), and the text (in anonymous boxes too) paints in the new colour.
TEST_F(Paint, ColourOnlyHoverRepaintsWithoutALayout) {
    TestFiles::put("hover.html",
                   "<body style='margin:0'><style>#a { font: 40px Arial; height: 100px }"
                   " #a:hover { color: rgb(255, 0, 0); background: rgb(0, 0, 255) }</style>"
                   "<div id='a'>WWW<div>WWW</div></div></body>");
    open("hover.html", 200, 120, false);
    auto count = [](const Image& img, uint32_t pixel) {
        int n = 0;
        for (uint32_t p : img.pixels)
            n += p == pixel;
        return n;
    };
    Image before = paint();
    EXPECT_GT(count(before, 0xFF000000u), 100);  // black text
    unsigned layouts = wkeDebugLayoutCount(view);
    wkeMouseEvent(view, WM_MOUSEMOVE, 20, 20, 0);
    Image hovered = paint();
    EXPECT_EQ(wkeDebugLayoutCount(view), layouts);
    EXPECT_EQ(count(hovered, 0xFF000000u), 0);
    EXPECT_GT(count(hovered, 0xFFFF0000u), 200);  // both lines red
    EXPECT_GT(count(hovered, 0xFF0000FFu), 10000);
    wkeMouseEvent(view, WM_MOUSEMOVE, 20, 115, 0);
    Image after = paint();
    EXPECT_EQ(after.pixels, before.pixels);
    EXPECT_EQ(wkeDebugLayoutCount(view), layouts);
}
