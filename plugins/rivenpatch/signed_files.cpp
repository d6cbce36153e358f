/*
 * Accepts a downloaded file when its signature covers both path and body, and orders version
 * texts.
 */
#include "plugins/rivenpatch/signed_files.h"

#include "host/base/signature.h"

bool CheckSigned(const std::string& publicKey, const std::string& path, const std::string& body,
                 const std::string& signature, std::string& version) {
    if (publicKey.empty())
        return false;
    SignatureCheck check = VerifySignature(publicKey, path, body, signature);
    if (!check.valid || (!version.empty() && check.version != version))
        return false;
    // Written on success alone, so a failed check leaves the caller's version as it was.
    version = check.version;
    return true;
}

bool CompareVersionText(const std::string& a, const std::string& b, int& order) {
    return CompareVersions(a, b, order);
}
