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
//
//   UpdateVerifyScript(file, signature file, requested path, installed
//                      version, newest release seen, public key)
//
// The same for the service script, which must also carry a signed validity
// that has not ended by the clock, and whose signed release must be neither
// older than the installed version nor older than the newest release the
// box has accepted a script for (kept in the configuration beside "ver"):
// an old, validly signed script cannot be replayed to hold the box back.
// Result as above, with "expires" (seconds since 1970) when ok.
#pragma once
#include <cstdint>
#include <string>
#include "host/base/signature.h"
#include "host/bridge/function_list.h"

// The whole check on files.
SignatureCheck CheckUpdateFile(const std::wstring& file, const std::wstring& signatureFile,
                               const std::string& requestedPath, const std::string& installedVersion,
                               const std::string& publicKey);

// The script's check; now: seconds since 1970 (UTC).
SignatureCheck CheckUpdateScript(const std::wstring& file, const std::wstring& signatureFile,
                                 const std::string& requestedPath, const std::string& installedVersion,
                                 const std::string& newestSeen, const std::string& publicKey, int64_t now);

// Seconds since 1970 (UTC) by the system clock.
int64_t UnixTimeNow();

// Script functions of this family.
extern const FunctionList UpdateSignatureFunctions;
