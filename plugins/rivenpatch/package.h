// Update packages: a gzip-compressed ustar archive applied to a folder file
// by file, each file written beside its target under a temporary name and
// renamed into place, so that an interrupted apply leaves every file either
// old or new.
#pragma once
#include <functional>
#include <string>

enum class PackageResult {
    Applied,
    Invalid,  // not a package, or a name that must not be written: nothing written
    Failed    // a file could not be written; files before it are new
};

// Suffix of the temporary files; a rerun overwrites the ones a kill left.
constexpr const wchar_t* kTemporarySuffix = L".rpnew";

// Checks the whole package first, then applies it. progress receives 0..1
// (input consumed). problem says what went wrong.
PackageResult ApplyPackage(const std::string& package, const std::wstring& folder,
                           const std::function<void(double)>& progress, std::string& problem);

// The first pass of ApplyPackage alone: reads the whole package and checks
// every entry, writing nothing. Applied when the package may be applied.
PackageResult CheckPackage(const std::string& package, std::string& problem);

// Whether a "/" separated archive path may be written below a folder: a
// relative path of plain names (no "..", ".", empty segment, drive,
// stream, reserved device name or trailing dot or space) outside the
// updater's own ".rivenpatch" folder.
bool IsSafeRelativePath(const std::string& path);
