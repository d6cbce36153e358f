// Addresses of pages and resources. Pages served by the host's file system
// use "file:///<name>", where <name> is exactly what the file system is asked
// for; network pages use http(s) URLs. Relative references resolve against
// the document's own address.
#pragma once

#include <string>
#include <string_view>

namespace wke {

struct Url {
    std::string scheme;    // "file", "http", "https"; lower case
    std::string host;      // network only
    int port = 0;          // 0: the scheme's default
    std::string path;      // starts with "/"
    std::string query;     // with its "?", or empty
    std::string fragment;  // with its "#", or empty

    bool valid() const { return !scheme.empty(); }
    bool isFile() const { return scheme == "file"; }
    bool isNetwork() const { return scheme == "http" || scheme == "https"; }
    bool isData() const { return scheme == "data"; }
    // Read at once, without the network: the host's files and data: bodies.
    bool isLocal() const { return isFile() || isData(); }
    // Addresses without a hierarchy (data:, about:, javascript:): path holds
    // everything after the colon up to the fragment; nothing resolves
    // against them.
    bool isOpaque() const { return valid() && !isFile() && !isNetwork(); }
    int effectivePort() const { return port ? port : scheme == "https" ? 443 : 80; }

    // The name handed to the file system for a file address.
    std::string fileName() const;
    std::string origin() const;
    std::string hostWithPort() const;
    std::string toString() const;

    static Url parse(std::string_view text);
    // A name given to wkeLoadFileW ("main.html", "ui\\a.html", "C:\\x\\y.html").
    static Url fromFileName(std::string_view name);
    Url resolve(std::string_view reference) const;
};

}  // namespace wke
