// The updater's manifest, rivenpatch.json (signed; read once its signature
// holds): {"version": "<decimal>", "torrent": "<path>", "package": "<path>",
// "size": <bytes>, "peers": ["host:port", ...]}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/json_read.h"
#include "plugins/rivenpatch/package.h"

struct RivenManifest {
    std::string version, torrent, package;
    uint64_t size = 0;  // 0 when not given
    std::vector<std::string> peers;
};

// Reads a manifest whose signature named signedVersion. False when it is not
// a JSON object, its version is not the signed one, or the torrent or
// package path is missing or not a safe relative path. Throws nothing but
// std::bad_alloc.
inline bool ReadManifest(std::string_view body, const std::string& signedVersion, RivenManifest& m) {
    Json::Value root;
    if (!qvjson::ParseObject(body, root))
        return false;
    const Json::Value &version = qvjson::Member(root, "version"), &torrent = qvjson::Member(root, "torrent"),
                      &package = qvjson::Member(root, "package");
    if (!version.isString() || version.asString() != signedVersion || !torrent.isString() ||
        !package.isString() || !IsSafeRelativePath(torrent.asString()) ||
        !IsSafeRelativePath(package.asString()))
        return false;
    m.version = version.asString();
    m.torrent = torrent.asString();
    m.package = package.asString();
    m.size = qvjson::UInt64(root, "size");
    m.peers.clear();
    const Json::Value& peers = qvjson::Member(root, "peers");
    if (peers.isArray())
        for (const Json::Value& p : peers)
            if (p.isString())
                m.peers.push_back(p.asString());
    return true;
}
