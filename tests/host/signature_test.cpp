// Signatures of update files: records written by the services' signer
// (Python, PyNaCl) verify here, and every way a record, a file or a key can
// be wrong is refused.
#include "host/base/signature.h"
#include "host/base/file_helpers.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace {

// Made by the services' signing module from a fixed key (seed bytes 1 to 32).
const char kPublicKey[] = "ebVWLo/mVPlAeLES6KmLp5AfhTrmlb7X4OORC60ElmQ=";
const char kManifest[] = "{\"files\":[]}\n";
const char kManifestSig[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "v/2/FileInfo.json", "version": "2", )"
    R"("sig": "ACAyTj4E85PzN0t0i1h1/+OFQPqhn6WumDw1kFQ4bZ9WOWNp+fSNrUE2d35YwK8BdCDbWH2bMHGdTWP8ecu8CA=="})";
const char kScript[] = "// \xE6\x9B\xB4\xE6\x96\xB0\n";  // "// 更新"
const char kScriptSig[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "selfupdate.js", "version": "1.2.10", )"
    R"("sig": "YgZ6nvHhqTdwa0D9Rvq4eljJv47J/jKks2CkPL2EiR1oj+S2JVtK1LL+rpy+L2pR8Fy5CBAGub2kTEFAe8bHCA=="})";

// Changes only the first match, in a copy, so the caller's record stays whole. The text sought
// must occur: find would otherwise give npos and replace would throw std::out_of_range. It must
// also be specific: a bare 2 would first match inside ed25519, so the version rows search for 2
// with its quotes.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(Signature, RecordsOfTheServicesSignerVerify) {
    SignatureCheck manifest = VerifySignature(kPublicKey, "v/2/FileInfo.json", kManifest, kManifestSig);
    EXPECT_TRUE(manifest.valid) << manifest.error;
    EXPECT_EQ(manifest.version, "2");
    SignatureCheck script = VerifySignature(kPublicKey, "selfupdate.js", kScript, kScriptSig);
    EXPECT_TRUE(script.valid) << script.error;
    EXPECT_EQ(script.version, "1.2.10");
}

TEST(Signature, EveryWrongPieceIsRefused) {
    const std::string sig = kManifestSig;
    // 44 base64 characters with one pad make 32 bytes, the right length for a key, so this row
    // tests a wrong key and not a malformed one.
    const std::string otherKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // Each row changes one argument of the manifest call that verifies above, so a refusal is due
    // to that piece alone. Taking CA== off the signature's 88 characters, for instance, leaves 84,
    // which is 63 bytes instead of 64.
    struct Case {
        const char* what;
        std::string key, path, data, record;
    } cases[] = {
        {"file changed", kPublicKey, "v/2/FileInfo.json", "{\"files\":[1]}\n", sig},
        {"file cut short", kPublicKey, "v/2/FileInfo.json", "{\"files\":[]}", sig},
        {"requested under another path", kPublicKey, "v/3/FileInfo.json", kManifest, sig},
        {"record claims another path", kPublicKey, "v/2/FileInfo.json", kManifest,
         Replace(sig, "v/2/FileInfo.json", "v/3/FileInfo.json")},
        {"version changed", kPublicKey, "v/2/FileInfo.json", kManifest, Replace(sig, "\"2\"", "\"3\"")},
        {"not a version", kPublicKey, "v/2/FileInfo.json", kManifest, Replace(sig, "\"2\"", "\"2x\"")},
        {"another key", otherKey, "v/2/FileInfo.json", kManifest, sig},
        {"key not base64", "not a key", "v/2/FileInfo.json", kManifest, sig},
        {"key too short", "AAECAwQ=", "v/2/FileInfo.json", kManifest, sig},
        {"signature bit flipped", kPublicKey, "v/2/FileInfo.json", kManifest, Replace(sig, "ACAy", "ACAz")},
        {"signature too short", kPublicKey, "v/2/FileInfo.json", kManifest, Replace(sig, "CA==", "")},
        {"other algorithm", kPublicKey, "v/2/FileInfo.json", kManifest, Replace(sig, "ed25519", "rsa")},
        {"not JSON", kPublicKey, "v/2/FileInfo.json", kManifest, "ed25519 ACAy"},
        {"empty record", kPublicKey, "v/2/FileInfo.json", kManifest, ""},
        {"version as a number", kPublicKey, "v/2/FileInfo.json", kManifest, Replace(sig, "\"2\"", "2")},
    };
    for (const Case& c : cases) {
        SignatureCheck check = VerifySignature(c.key, c.path, c.data, c.record);
        EXPECT_FALSE(check.valid) << c.what;
        EXPECT_FALSE(check.error.empty()) << c.what;
        // A refused record must not hand out its version: in the "version changed" row the record
        // says 3, and the result still has to be empty, so a caller cannot act on an unproved
        // number.
        EXPECT_TRUE(check.version.empty()) << c.what;
    }
}

// A record with a signed validity (the service script's): the times are
// part of what is signed, so none can be moved, dropped or added.
const char kTimedScript[] = "var gys_update_version = \"3\";\n";
const char kTimedSig[] =
    R"({"alg": "ed25519", "key": "65b60673d6ed884b", "path": "selfupdate.js", "version": "3", )"
    R"("issued": "1766000000", "expires": "4102444800", )"
    R"("sig": "638SR/7Jepo7/6/qqvt1vg7dRnCvXLZU/DmoO6ANNiq+Iwcsk+vQMRkcRzg3bc95visZ6Ug/+CAOf6UHLw5CAQ=="})";

TEST(Signature, SignedValidity) {
    SignatureCheck ok = VerifySignature(kPublicKey, "selfupdate.js", kTimedScript, kTimedSig);
    ASSERT_TRUE(ok.valid) << ok.error;
    EXPECT_TRUE(ok.timed);
    EXPECT_EQ(ok.issued, 1766000000);
    EXPECT_EQ(ok.expires, 4102444800LL);
    SignatureCheck untimed = VerifySignature(kPublicKey, "v/2/FileInfo.json", kManifest, kManifestSig);
    EXPECT_TRUE(untimed.valid && !untimed.timed);

    const std::string sig = kTimedSig;
    // Times must come as a pair of quoted decimal strings. An expires of 1000000000 lies before
    // the issued time 1766000000, and 41024448e0 has the right length but a letter in it.
    struct Case {
        const char* what;
        std::string record;
    } cases[] = {
        {"validity prolonged", Replace(sig, "4102444800", "4102444801")},
        {"issued moved", Replace(sig, "1766000000", "1766000001")},
        {"validity dropped", Replace(sig, R"("issued": "1766000000", "expires": "4102444800", )", "")},
        {"issued dropped", Replace(sig, R"("issued": "1766000000", )", "")},
        {"expires before issued", Replace(sig, "4102444800", "1000000000")},
        {"expires not decimal", Replace(sig, "4102444800", "41024448e0")},
        {"expires as a number", Replace(sig, "\"4102444800\"", "4102444800")},
        {"expires too long", Replace(sig, "4102444800", "4102444800000000")},
        {"validity added to an untimed record",
         Replace(kManifestSig, R"("version": "2", )", R"("version": "2", "issued": "1", "expires": "9", )")},
    };
    for (const Case& c : cases) {
        // The row's text selects the file: only the last row contains "untimed" and goes against
        // the manifest, the others against the timed script. A new row with that word in its text
        // would be checked against the manifest too.
        bool manifest = std::string(c.what).find("untimed") != std::string::npos;
        SignatureCheck check = manifest
                                   ? VerifySignature(kPublicKey, "v/2/FileInfo.json", kManifest, c.record)
                                   : VerifySignature(kPublicKey, "selfupdate.js", kTimedScript, c.record);
        EXPECT_FALSE(check.valid) << c.what;
        EXPECT_FALSE(check.error.empty()) << c.what;
    }
}

// S + L (the group order) is the same point arithmetic but not canonical:
// accepting it would let anyone make a second valid signature.
TEST(Signature, MalleableSignatureIsRefused) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    // The signed bytes are a fixed first line, the path and the version, each ended by a newline,
    // then the file's content. Path and version must match the record built below, or even the
    // genuine signature would fail.
    std::string message = std::string("qvsig1\nselfupdate.js\n7\n") + kScript;
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk);
    static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    // No "key" field here, unlike the signer's records; the genuine signature below still
    // verifies, so a record may omit it.
    auto record = [&](const unsigned char* s) {
        char b64[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(b64, sizeof b64, s, 64, sodium_base64_VARIANT_ORIGINAL);
        return std::string(R"({"alg":"ed25519","path":"selfupdate.js","version":"7","sig":")") + b64 + "\"}";
    };
    char key[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(key, sizeof key, pk, 32, sodium_base64_VARIANT_ORIGINAL);

    EXPECT_TRUE(VerifySignature(key, "selfupdate.js", kScript, record(sig)).valid);
    unsigned char twisted[64];
    memcpy(twisted, sig, 64);
    unsigned carry = 0;
    // S is the second half of the 64 bytes, hence 32 + i. Each step keeps the low 8 bits and
    // carries the rest: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. S is below L and L is below
    // 2^253, so the sum fits in 32 bytes and no carry is lost.
    for (int i = 0; i < 32; ++i) {
        unsigned sum = twisted[32 + i] + kOrder[i] + carry;
        twisted[32 + i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(VerifySignature(key, "selfupdate.js", kScript, record(twisted)).valid);
}

// A file is read in blocks: a package larger than one block, changed in its
// last byte, must fail, and the unchanged one pass; a missing file fails.
TEST(Signature, FilesAreStreamed) {
    ASSERT_GE(sodium_init(), 0);
    std::wstring dir = qvtest::ScratchDirectory(L"signature");
    // 3145745 bytes, an odd length, so with any even block size the last read is a partial block,
    // and it holds the byte changed later.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // Bytes that vary with position, taken from bits 24 to 31 of the product: i = 0 gives 0x00, i
    // = 1 gives 0x9e, i = 2 gives 0x3c. Blocks skipped or read out of order would then change the
    // signed content.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 2654435761u >> 24);
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    std::string message = "qvsig1\nv/9/123.zip\n9\n" + data;
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         sk);
    char key[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    char s64[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(key, sizeof key, pk, 32, sodium_base64_VARIANT_ORIGINAL);
    sodium_bin2base64(s64, sizeof s64, sig, 64, sodium_base64_VARIANT_ORIGINAL);
    std::string record =
        std::string(R"({"alg":"ed25519","path":"v/9/123.zip","version":"9","sig":")") + s64 + "\"}";

    std::wstring file = dir + L"\\123.zip";
    ASSERT_EQ(WriteFileRegion(file.c_str(), data.data(), 0, data.size(), CREATE_ALWAYS), data.size());
    SignatureCheck good = VerifySignedFile(key, "v/9/123.zip", file, record);
    EXPECT_TRUE(good.valid) << good.error;
    EXPECT_EQ(good.version, "9");

    // Flips one bit and keeps the length. message is a separate copy made earlier, so the
    // signature and record still belong to the unchanged data.
    data.back() ^= 1;
    ASSERT_EQ(WriteFileRegion(file.c_str(), data.data(), 0, data.size(), CREATE_ALWAYS), data.size());
    EXPECT_FALSE(VerifySignedFile(key, "v/9/123.zip", file, record).valid);
    EXPECT_FALSE(VerifySignedFile(key, "v/9/123.zip", dir + L"\\missing.zip", record).valid);
}

TEST(Signature, VersionsOrderAsTuplesOfNumbers) {
    // Parts compare as numbers, not text, so 2 comes before 10 and 002 equals 2. When one version
    // is the start of the other, the shorter is lower: 2 before 2.0. The 20-digit part exceeds
    // 18446744073709551615, so a 64-bit integer cannot hold it.
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {
        {"2", "10", -1},        {"10", "2", 1},       {"2", "2", 0},
        {"002", "2", 0},        {"2", "2.0", -1},     {"2.1", "2.0.9", 1},
        {"1.2.10", "1.2.9", 1}, {"0", "0.0.0.1", -1}, {"99999999999999999999", "100000000000000000000", -1},
    };
    for (const Case& c : cases) {
        // 7 is no comparison result, so a call that returns true without setting order fails the
        // next check.
        int order = 7;
        EXPECT_TRUE(CompareVersions(c.a, c.b, order)) << c.a << " " << c.b;
        EXPECT_EQ(order, c.order) << c.a << " " << c.b;
    }
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "v1", "-1", "1 ", "0x10"}) {
        int order = 7;
        EXPECT_FALSE(CompareVersions(bad, "1", order)) << bad;
    }
}

}  // namespace
