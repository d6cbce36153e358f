// Reading JSON that comes from outside the program (sidecars, signature
// records, manifests, config files, a peer's messages): one place that
// parses with a nesting limit and never lets an exception out, and typed
// getters that answer a default instead of throwing when a value has another
// type or does not fit.
//
// jsoncpp throws from its parser (nesting past its stack limit, allocation)
// and from every as*() conversion of a value of the wrong type or range; a
// throw that crosses a DLL's export or a COM method ends the process. Code
// that reads outside JSON uses these functions only.
//
// Header-only: it needs jsoncpp and nothing of the program, so the plugins
// and the control use it as well.
#pragma once

#include <json/json.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace qvjson {

// Deeper documents are refused: nothing we read nests beyond a few levels.
constexpr int kDepthLimit = 64;

// Parses text into out. False (out null, error set when asked) for malformed
// text, nesting deeper than depthLimit or no memory.
inline bool Parse(std::string_view text, Json::Value& out, std::string* error = nullptr,
                  int depthLimit = kDepthLimit) noexcept {
    try {
        Json::CharReaderBuilder builder;
        builder["stackLimit"] = depthLimit;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // No message from the parser: jsoncpp 1.9.5 reads past the end of
        // the text while it words one (a lone "\r" at the end; found by
        // fuzz_records).
        if (reader->parse(text.data(), text.data() + text.size(), &out, nullptr))
            return true;
        if (error)
            *error = "not valid JSON";
    } catch (const std::exception& e) {
        if (error) {
            try {
                *error = e.what();
            } catch (...) {
            }
        }
    } catch (...) {
        if (error)
            error->clear();
    }
    out = Json::Value();
    return false;
}

// Parse, and the document must be an object.
inline bool ParseObject(std::string_view text, Json::Value& out, std::string* error = nullptr,
                        int depthLimit = kDepthLimit) noexcept {
    if (!Parse(text, out, error, depthLimit))
        return false;
    if (out.isObject())
        return true;
    if (error)
        *error = "not a JSON object";
    out = Json::Value();
    return false;
}

// The member `key` of an object (null for a missing key or a non-object).
inline const Json::Value& Member(const Json::Value& object, const char* key) noexcept {
    static const Json::Value null;
    if (!object.isObject())
        return null;
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : null;
}

// A scalar as text (a string as it is, a number or true/false written out),
// or fallback for null, an array or an object.
inline std::string Text(const Json::Value& v, std::string fallback = {}) {
    return v.isString() || v.isNumeric() || v.isBool() ? v.asString() : fallback;
}

// A member as text (see Text), or fallback when missing.
inline std::string String(const Json::Value& object, const char* key, std::string fallback = {}) {
    return Text(Member(object, key), fallback);
}

// A true/false member (a number counts as its truth), or fallback.
inline bool Bool(const Json::Value& object, const char* key, bool fallback = false) noexcept {
    const Json::Value& v = Member(object, key);
    return v.isBool() || v.isNumeric() ? v.asBool() : fallback;
}

// An integer member: a whole number (or a double holding one) that fits,
// else fallback.
inline int64_t Int64(const Json::Value& object, const char* key, int64_t fallback = 0) noexcept {
    const Json::Value& v = Member(object, key);
    if (v.isInt64())
        return v.asInt64();
    if (v.isDouble()) {
        double d = v.asDouble();
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    return fallback;
}

inline uint64_t UInt64(const Json::Value& object, const char* key, uint64_t fallback = 0) noexcept {
    const Json::Value& v = Member(object, key);
    if (v.isUInt64())
        return v.asUInt64();
    if (v.isDouble()) {
        double d = v.asDouble();
        if (std::isfinite(d) && d >= 0 && d < 18446744073709551616.0)
            return static_cast<uint64_t>(d);
    }
    return fallback;
}

inline uint32_t UInt32(const Json::Value& object, const char* key, uint32_t fallback = 0) noexcept {
    uint64_t v = UInt64(object, key, uint64_t(1) << 40);
    return v <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(v) : fallback;
}

}  // namespace qvjson
