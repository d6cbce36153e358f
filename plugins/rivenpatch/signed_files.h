// The updater's use of the update service's detached signatures.
#pragma once
#include <string>

// Whether signature (the ".sig" file's text) signs body as the file
// requested under path, with publicKey (base64). With version empty, any
// signed version is taken and returned in it; otherwise the signed version
// must be exactly version. An empty key verifies nothing.
bool CheckSigned(const std::string& publicKey, const std::string& path, const std::string& body,
                 const std::string& signature, std::string& version);

// Orders two versions (unsigned decimal numbers): false when either is not
// a version.
bool CompareVersionText(const std::string& a, const std::string& b, int& order);
