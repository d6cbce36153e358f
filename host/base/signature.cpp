/*
 * Checks a detached Ed25519 signature over a short text header followed by a file's bytes, without
 * holding the file in memory. The constructor validates the key and the JSON record and starts the
 * SHA-512 hash with R, the key and the header; Update appends file bytes in order, and Finish
 * solves the curve equation once. The first failure is kept as text in the shared state, which
 * turns later updates into no-ops and is what Finish reports. The two free functions drive this
 * sequence for a buffer and for a file on disk, and the version comparison also serves as the
 * syntax check for the signed version.
 */
#include "host/base/signature.h"

#include <windows.h>
#include <json/json.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kMagic[] = "qvsig1";
// A separate tag keeps the two layouts apart: with one tag, an untimed file starting with the
// lines "100" and "200" would hash like a timed record with those times.
constexpr char kMagicTimed[] = "qvsig2";

// A signed time: 1 to 15 decimal digits.
bool ParseTime(const Json::Value& v, int64_t& out) {
    if (!v.isString())
        return false;
    std::string t = v.asString();
    // Fifteen digits stay below 10^15, so the sum below cannot overflow int64_t. Signs and spaces
    // are refused as non-digits.
    if (t.empty() || t.size() > 15 || t.find_first_not_of("0123456789") != t.npos)
        return false;
    out = 0;
    for (char c : t)
        out = out * 10 + (c - '0');
    return true;
}

bool SodiumReady() {
    // The static runs the initialisation once, on first use. sodium_init returns 1 when the
    // library was already initialised, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Succeeds only if the whole text decodes to exactly the expected number of bytes; out is
// untouched otherwise. No characters are ignored, so a line break or space inside the text fails,
// and the padding is required: 32 bytes take 44 characters including one "=".
bool DecodeBase64(std::string_view text, unsigned char* out, size_t expected) {
    size_t length = 0;
    std::vector<unsigned char> buffer(expected + 3);
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != expected)
        return false;
    memcpy(out, buffer.data(), expected);
    return true;
}

// S must be below the group order: reducing S (as a 64-byte number) must
// leave it unchanged.
bool CanonicalScalar(const unsigned char* s) {
    unsigned char wide[64] = {};
    unsigned char reduced[32];
    memcpy(wide, s, 32);
    crypto_core_ed25519_scalar_reduce(reduced, wide);
    return sodium_memcmp(reduced, s, 32) == 0;
}

}  // namespace

// A non-empty error means the object is finished or unusable. The hash is initialised only when
// the constructor gets to its end, so every use of it must test error first.
struct SignatureVerifier::State {
    std::string error;
    std::string version;
    bool timed = false;
    int64_t issued = 0, expires = 0;
    unsigned char key[32] = {};
    unsigned char sig[64] = {};
    crypto_hash_sha512_state hash;
};

SignatureVerifier::SignatureVerifier(std::string_view publicKey, std::string_view path,
                                     std::string_view signatureJson)
    : state_(new State) {
    State& s = *state_;
    if (!SodiumReady()) {
        s.error = "the signature library cannot start";
        return;
    }
    if (!DecodeBase64(publicKey, s.key, sizeof s.key)) {
        s.error = "the public key is not base64 of 32 bytes";
        return;
    }
    Json::Value record;
    Json::CharReaderBuilder builder;
    std::string parseError;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(signatureJson.data(), signatureJson.data() + signatureJson.size(), &record,
                       &parseError) ||
        !record.isObject() || !record["alg"].isString() || !record["path"].isString() ||
        !record["version"].isString() || !record["sig"].isString()) {
        s.error = "the signature file is malformed";
        return;
    }
    if (record["alg"].asString() != "ed25519") {
        s.error = "unknown signature algorithm";
        return;
    }
    // The hash below takes the caller's path, not this field; the comparison refuses a mismatch
    // early and names both paths.
    if (record["path"].asString() != path) {
        s.error = "the signature is for " + record["path"].asString() + ", not " + std::string(path);
        return;
    }
    int order = 0;
    s.version = record["version"].asString();
    // Comparing the version with itself tests only its syntax, and order is not used. It also
    // ensures that the version is just digits and dots, so it cannot add a line to the hashed
    // header.
    if (!CompareVersions(s.version, s.version, order)) {
        s.error = "the signed version is not a version";
        return;
    }
    // One field without the other fails, because the absent one reads as null and ParseTime wants
    // a string. Equal times are accepted.
    if (record.isMember("issued") || record.isMember("expires")) {
        if (!ParseTime(record["issued"], s.issued) || !ParseTime(record["expires"], s.expires) ||
            s.expires < s.issued) {
            s.error = "the signed validity is malformed";
            return;
        }
        s.timed = true;
    }
    if (!DecodeBase64(record["sig"].asString(), s.sig, sizeof s.sig)) {
        s.error = "the signature is not base64 of 64 bytes";
        return;
    }
    // H(R || A || "qvsig1" LF path LF version LF file), or with "qvsig2" and
    // the validity after the version.
    crypto_hash_sha512_init(&s.hash);
    // R is the first half of the signature and is hashed before the message, which is why the
    // record must be known before any file byte is fed.
    crypto_hash_sha512_update(&s.hash, s.sig, 32);
    crypto_hash_sha512_update(&s.hash, s.key, 32);
    std::string head =
        std::string(s.timed ? kMagicTimed : kMagic) + "\n" + std::string(path) + "\n" + s.version + "\n";
    // The times are written out again from their numbers, so "0100" in the record is hashed as
    // "100"; the version above is hashed exactly as spelled.
    if (s.timed)
        head += std::to_string(s.issued) + "\n" + std::to_string(s.expires) + "\n";
    crypto_hash_sha512_update(&s.hash, reinterpret_cast<const unsigned char*>(head.data()), head.size());
}

SignatureVerifier::~SignatureVerifier() { delete state_; }

void SignatureVerifier::Update(const void* data, size_t size) {
    if (state_->error.empty() && size)
        crypto_hash_sha512_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

SignatureCheck SignatureVerifier::Finish() {
    State& s = *state_;
    SignatureCheck check;
    if (!s.error.empty()) {
        check.error = s.error;
        return check;
    }
    s.error = "already finished";  // a second Finish, or Update after it, checks nothing

    unsigned char digest[64], h[32], sB[32], hA[32], rCheck[32];
    crypto_hash_sha512_final(&s.hash, digest);
    // The 64-byte digest is reduced modulo the group order to the 32-byte scalar h that the
    // multiplication takes.
    crypto_core_ed25519_scalar_reduce(h, digest);
    const unsigned char* r = s.sig;
    const unsigned char* sScalar = s.sig + 32;
    // [S]B - [h]A must be R. The checks on R, S and A are those of
    // libsodium's one-shot verifier; the scalar multiplications refuse
    // non-canonical or small-order points themselves.
    bool good = CanonicalScalar(sScalar) && crypto_core_ed25519_is_valid_point(r) &&
                crypto_core_ed25519_is_valid_point(s.key) &&
                crypto_scalarmult_ed25519_base_noclamp(sB, sScalar) == 0 &&
                crypto_scalarmult_ed25519_noclamp(hA, h, s.key) == 0 &&
                crypto_core_ed25519_sub(rCheck, sB, hA) == 0 && sodium_memcmp(rCheck, r, 32) == 0;
    if (!good) {
        check.error = "the signature does not match";
        return check;
    }
    // The version and times are handed out only from here on, so a failed check never returns
    // unproven values.
    check.valid = true;
    check.version = s.version;
    check.timed = s.timed;
    check.issued = s.issued;
    check.expires = s.expires;
    return check;
}

SignatureCheck VerifySignature(std::string_view publicKey, std::string_view path, std::string_view data,
                               std::string_view signatureJson) {
    SignatureVerifier verifier(publicKey, path, signatureJson);
    verifier.Update(data.data(), data.size());
    return verifier.Finish();
}

SignatureCheck VerifySignedFile(std::string_view publicKey, std::string_view path,
                                const std::wstring& fileName, std::string_view signatureJson) {
    SignatureVerifier verifier(publicKey, path, signatureJson);
    // Sharing for reading only keeps others from opening the file for writing while it is being
    // hashed.
    HANDLE file = CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SignatureCheck check;
        check.error = "the file cannot be read";
        return check;
    }
    std::vector<unsigned char> block(1 << 20);
    DWORD got = 0;
    bool readError = false;
    for (;;) {
        if (!ReadFile(file, block.data(), DWORD(block.size()), &got, nullptr)) {
            readError = true;
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0)
            break;
        verifier.Update(block.data(), got);
    }
    CloseHandle(file);
    // A partly read file is reported as unreadable instead of letting Finish judge an incomplete
    // hash.
    if (readError) {
        SignatureCheck check;
        check.error = "the file cannot be read";
        return check;
    }
    return verifier.Finish();
}

// Versions are 1 to 4 dot-separated decimal numbers; they order as tuples
// of numbers (2 < 2.0 < 2.1 < 10), leading zeros ignored.
bool CompareVersions(std::string_view a, std::string_view b, int& order) {
    auto split = [](std::string_view v, std::vector<std::string_view>& parts) {
        parts.clear();
        size_t start = 0;
        for (;;) {
            size_t dot = v.find('.', start);
            std::string_view part = v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
            // An empty part covers "", "1..2" and a trailing dot as in "1.".
            if (part.empty() || part.find_first_not_of("0123456789") != part.npos)
                return false;
            while (part.size() > 1 && part[0] == '0')
                part.remove_prefix(1);
            parts.push_back(part);
            if (dot == std::string_view::npos)
                break;
            start = dot + 1;
        }
        return parts.size() <= 4;
    };
    std::vector<std::string_view> pa, pb;
    if (!split(a, pa) || !split(b, pb))
        return false;
    order = 0;
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        std::string_view x = pa[i], y = pb[i];
        // With leading zeros gone, the longer number is the larger: "10" beats "9" by length.
        // Equal lengths compare as text in numeric order, so nothing is converted and no number is
        // too long.
        if (x.size() != y.size()) {
            order = x.size() < y.size() ? -1 : 1;
            return true;
        }
        if (int c = x.compare(y)) {
            order = c < 0 ? -1 : 1;
            return true;
        }
    }
    // All shared parts are equal here, so the version with fewer parts comes first: "2" against
    // "2.0" gives -1.
    if (pa.size() != pb.size())
        order = pa.size() < pb.size() ? -1 : 1;
    return true;
}
