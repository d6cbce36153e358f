// Detached Ed25519 signatures of the files the box takes from its update
// service (the script, each version's manifest, each package, updater
// packages).
//
// Beside every file `<name>` lies `<name>.sig`, one line of JSON:
//
//     {"alg": "ed25519", "key": "<key id>", "path": "<path>",
//      "version": "<decimal>", "sig": "<base64 of 64 bytes>"}
//
// The signature covers the bytes
//
//     "qvsig1" LF <path> LF <version> LF <the file's bytes>
//
// where <path> is the path the file was *requested* under, below the update
// root (the caller passes it; the "path" field is never trusted), so a
// signed file served under another name fails, and <version> is the signed
// "version" field, which the caller compares with what is installed so an
// old file cannot be replayed. Only the caller's public key is trusted; the
// "key" field merely names a key for operators.
//
// A record may carry a signed validity, "issued" and "expires" (seconds
// since 1970, UTC, decimal strings, both or neither); it then covers
//
//     "qvsig2" LF <path> LF <version> LF <issued> LF <expires> LF <bytes>
//
// The update service signs its script so; the caller decides whether a
// validity is required and compares it with the clock.
//
// The file's bytes are streamed: packages of any size are checked in
// constant memory (Ed25519's hash is computed incrementally and the
// verification equation checked with the curve operations, as strictly as
// libsodium's own one-shot verifier: canonical S, canonical public key of
// large order, R compared byte for byte).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SignatureCheck {
    bool valid = false;
    std::string version;  // the signed version (decimal digits) when valid
    std::string error;    // why not, in plain words, when not valid
    bool timed = false;   // the record carries a signed validity
    int64_t issued = 0;   // its start and end, seconds since 1970 (UTC)
    int64_t expires = 0;
};

class SignatureVerifier {
public:
    // publicKey: base64 of the 32-byte Ed25519 public key. path: the path the
    // file was requested under. signatureJson: the contents of its ".sig".
    SignatureVerifier(std::string_view publicKey, std::string_view path, std::string_view signatureJson);
    SignatureVerifier(const SignatureVerifier&) = delete;
    SignatureVerifier& operator=(const SignatureVerifier&) = delete;
    ~SignatureVerifier();

    // Feeds the next bytes of the file.
    void Update(const void* data, size_t size);
    // Ends the file and says whether the signature holds.
    SignatureCheck Finish();

private:
    struct State;
    State* state_;
};

// The whole file in memory.
SignatureCheck VerifySignature(std::string_view publicKey, std::string_view path, std::string_view data,
                               std::string_view signatureJson);
// A file on disk, read in blocks; an unreadable file is not valid.
SignatureCheck VerifySignedFile(std::string_view publicKey, std::string_view path,
                                const std::wstring& fileName, std::string_view signatureJson);

// Orders two versions, each 1 to 4 dot-separated decimal numbers, as tuples
// of numbers (2 < 2.0 < 2.1 < 10): order -1, 0 or 1. Anything else is not a
// version: false.
bool CompareVersions(std::string_view a, std::string_view b, int& order);
