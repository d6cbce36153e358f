/*
 * Splits addresses into parts, resolves references against a base and writes addresses back as
 * text. parse, fromFileName and resolve share the same helpers: schemeOf decides whether a text
 * stands on its own, splitQueryFragment cuts off the tail, and removeDotSegments normalises what
 * is left as the path. The tail has to go first, so that slashes or dots in a query do not count
 * as path. A Url with an empty scheme is the sign of failure.
 */
#include "core/Url.h"

#include "core/Text.h"

#include <vector>

namespace wke {

namespace {

std::string normalizeSlashes(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

// Removes "." and ".." segments; the result starts with "/".
std::string removeDotSegments(std::string_view path) {
    // "/a/b/../c" becomes "/a/c". A ".." at the root has nothing to remove and is ignored, and
    // empty segments are kept, so "/a//b" stays as it is.
    std::vector<std::string_view> segs;
    size_t i = (!path.empty() && path[0] == '/') ? 1 : 0;
    bool directory = false;
    for (;;) {
        size_t j = path.find('/', i);
        std::string_view seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        directory = false;
        if (seg == "..") {
            if (!segs.empty())
                segs.pop_back();
            directory = true;
        } else if (seg == ".") {
            directory = true;
        } else {
            segs.push_back(seg);
        }
        if (j == std::string_view::npos)
            break;
        i = j + 1;
    }
    std::string result;
    for (auto s : segs) {
        result += '/';
        result += s;
    }
    // A path ending in "." or ".." names a directory: "/a/b/.." gives "/a/", not "/a".
    if (directory || result.empty())
        result += '/';
    return result;
}

// The fragment is cut first because a "?" after the "#" belongs to it. Outputs are written only
// when their part exists, so callers pass empty strings.
void splitQueryFragment(std::string_view& rest, std::string& query, std::string& fragment) {
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        fragment = std::string(rest.substr(hash));
        rest = rest.substr(0, hash);
    }
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        query = std::string(rest.substr(q));
        rest = rest.substr(0, q);
    }
}

bool schemeOf(std::string_view text, std::string& scheme) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon < 2)
        return false;  // "C:" is a drive
    // A slash before the colon ends the search, so "a/b:c" is a relative reference.
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!(isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    scheme = asciiLower(text.substr(0, colon));
    return true;
}

}  // namespace

// Drops the leading slashes: "/ui/a.html" is asked for as "ui/a.html", without query or fragment.
std::string Url::fileName() const {
    std::string name = path;
    size_t i = 0;
    while (i < name.size() && name[i] == '/')
        ++i;
    return name.substr(i);
}

std::string Url::hostWithPort() const { return port ? host + ":" + std::to_string(port) : host; }

std::string Url::origin() const {
    if (isFile())
        return "file://";
    return scheme + "://" + hostWithPort();
}

std::string Url::toString() const {
    if (!valid())
        return "about:blank";
    if (isFile())
        return "file://" + path + query + fragment;
    if (isNetwork())
        return scheme + "://" + hostWithPort() + path + query + fragment;
    return scheme + ":" + path + query + fragment;
}

Url Url::parse(std::string_view text) {
    Url u;
    std::string t = std::string(trimWhitespace(text));
    std::string scheme;
    if (!schemeOf(t, scheme))
        return u;
    // The scheme was only lowered, so its length still matches the source text.
    std::string_view rest = std::string_view(t).substr(scheme.size() + 1);
    u.scheme = scheme;
    // An opaque address keeps its "?" and its dots in path, since nothing there is a hierarchy.
    if (u.isOpaque()) {
        size_t hash = rest.find('#');
        if (hash != std::string_view::npos) {
            u.fragment = std::string(rest.substr(hash));
            rest = rest.substr(0, hash);
        }
        u.path = std::string(rest);
        return u;
    }
    std::string bodyStr = scheme == "file" ? normalizeSlashes(rest) : std::string(rest);
    std::string_view body = bodyStr;
    splitQueryFragment(body, u.query, u.fragment);
    if (body.substr(0, 2) == "//") {
        body.remove_prefix(2);
        size_t slash = body.find('/');
        std::string_view authority = body.substr(0, slash);
        // Without a slash after the host the path is the root.
        body = slash == std::string_view::npos ? std::string_view("/") : body.substr(slash);
        // Anything up to the last "@" is user information and is not kept.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
            // An empty port reads as 0, the scheme's default.
            u.port = atoi(std::string(authority.substr(colon + 1)).c_str());
            authority = authority.substr(0, colon);
        }
        u.host = asciiLower(authority);
        if ((u.scheme == "http" && u.port == 80) || (u.scheme == "https" && u.port == 443))
            u.port = 0;
    }
    u.path = removeDotSegments(body.empty() ? "/" : body);
    if (u.path.empty() || u.path[0] != '/')
        u.path = "/" + u.path;
    return u;
}

Url Url::fromFileName(std::string_view name) {
    std::string n = normalizeSlashes(trimWhitespace(name));
    std::string scheme;
    // "C:\x\y.html" has become "C:/x/y.html" and has no scheme, as one letter is too short. Its
    // path is "/C:/x/y.html", and fileName gives the name back without the slash.
    if (schemeOf(n, scheme))
        return parse(n);
    Url u;
    u.scheme = "file";
    std::string_view body = n;
    splitQueryFragment(body, u.query, u.fragment);
    while (!body.empty() && body.front() == '/')
        body.remove_prefix(1);
    u.path = removeDotSegments("/" + std::string(body));
    return u;
}

Url Url::resolve(std::string_view reference) const {
    std::string ref = std::string(trimWhitespace(reference));
    std::string scheme;
    if (schemeOf(ref, scheme)) {
        return parse(ref);
    }
    if (isOpaque()) {
        // Only a fragment resolves against an opaque address.
        if (!ref.empty() && ref[0] == '#') {
            Url u = *this;
            u.fragment = ref;
            return u;
        }
        return Url();
    }
    // Starts from the base, so scheme, host and port carry over; the steps below replace only what
    // the reference supplies.
    Url u = *this;
    if (isFile())
        ref = normalizeSlashes(ref);
    if (ref.empty()) {
        u.fragment.clear();
        return u;
    }
    // "//host/x" names its own host and borrows just the scheme.
    if (ref.substr(0, 2) == "//")
        return parse(this->scheme + ":" + ref);
    std::string_view body = ref;
    std::string query, fragment;
    splitQueryFragment(body, query, fragment);
    u.fragment = fragment;
    // With no path, "#x" keeps the base's query and "?a" replaces it.
    if (body.empty()) {
        if (!query.empty())
            u.query = query;
        return u;
    }
    // A reference with a path drops the base's query, even if it brings none.
    u.query = query;
    if (body.front() == '/') {
        u.path = removeDotSegments(body);
    } else {
        // From "/a/b.html", "../c.png" is joined to "/a/" as "/a/../c.png" and ends as "/c.png".
        std::string dir = path.substr(0, path.rfind('/') + 1);
        u.path = removeDotSegments(dir + std::string(body));
    }
    return u;
}

}  // namespace wke
