// UpdateVerifyFile: the check the pages make before they use a file of the
// update service (its script, a release's manifest, a package).
//
//   UpdateVerifyFile(file, signature file, requested path, installed version,
//                    public key)
//
// The signature file is the service's detached signature of the file (see
// host/base/signature.h); it must hold under the public key (base64 of 32
// bytes) for the path the file was requested under, and the signed version
// must not be older than the installed one ("", "0" or undefined: none
// installed). Result: {ok: true, version: "<signed version>"} or
// {ok: false, error: "<why, in plain words>"}.
#pragma once
#include <string>
#include "host/base/signature.h"
#include "host/bridge/function_list.h"

// The whole check on files.
SignatureCheck CheckUpdateFile(const std::wstring& file, const std::wstring& signatureFile,
                               const std::string& requestedPath, const std::string& installedVersion,
                               const std::string& publicKey);

// Script functions of this family.
extern const FunctionList UpdateSignatureFunctions;
