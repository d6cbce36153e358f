// The engine's addresses: parsing, resolving references against a page's
// address, file names, and printing (which must parse back the same).
#include "core/Url.h"

using namespace wke;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Url u = Url::parse(text);
    if (u.valid()) {
        std::string s = u.toString();
        u.origin();
        u.hostWithPort();
        if (u.isFile())
            u.fileName();
        Url again = Url::parse(s);
        (void)again;
    }
    static const Url bases[] = {Url::parse("file:///ui/main.html"),
                                Url::parse("http://127.0.0.1:8080/box/?x#y")};
    for (const Url& base : bases)
        base.resolve(text).toString();
    Url::fromFileName(text).toString();
    return 0;
}
