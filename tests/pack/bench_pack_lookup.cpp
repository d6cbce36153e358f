// Benchmark: opening the last entry of a 2,000-entry pack. The plain way
// reopens the archive and walks its central directory entry by entry on every
// open; PackOpen looks the name up in the archive's index.
#include <windows.h>
#include <minizip/unzip.h>

#include <cstdio>
#include <string>

#include "host/base/process_state.h"
#include "pack/resource_pack.h"
#include "pack/zip_file_io.h"

namespace {

// Reopen + linear walk, comparing each entry name as the lookup rules say.
bool ScanOpen(const std::wstring& archive, const char* wanted) {
    zlib_filefunc64_def functions;
    FillWin32ZipFileFunctions(&functions);
    unzFile zip = unzOpen2_64(archive.c_str(), &functions);
    if (!zip)
        return false;
    std::string name = wanted;
    for (char& c : name)
        if (c == '/')
            c = '\\';
    bool found = false;
    char entry[260];
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK && !found; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, entry, sizeof(entry), nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        size_t n = strlen(entry);
        if (n == 0 || entry[n - 1] == '/' || entry[n - 1] == '\\')
            continue;
        for (char* p = entry; *p; ++p)
            if (*p == '/')
                *p = '\\';
        if (lstrcmpiA(entry, name.c_str()) == 0 && unzOpenCurrentFilePassword(zip, nullptr) == UNZ_OK) {
            found = true;
            unzCloseCurrentFile(zip);
        }
    }
    unzClose(zip);
    return found;
}

double Now() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

int main() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir = self;
    dir.resize(dir.rfind(L'\\'));
    SetProgramDirectory(dir);
    std::wstring archive = dir + L"\\fixtures\\bench2000.zip";
    const char* last = "dir19/file099.js";

    const int scans = 200;
    double t0 = Now();
    for (int i = 0; i < scans; ++i)
        if (!ScanOpen(archive, last)) {
            std::printf("pack lookup: %s not found by the scan\n", last);
            return 1;
        }
    double scan = (Now() - t0) / scans;

    AddResourcePack(archive.c_str(), 0);
    t0 = Now();
    void* f = PackOpen(last);
    double first = Now() - t0;
    if (!f) {
        std::printf("pack lookup: %s not found by PackOpen\n", last);
        return 1;
    }
    PackClose(f);
    const int opens = 2000;
    t0 = Now();
    for (int i = 0; i < opens; ++i)
        PackClose(PackOpen(last));
    double indexed = (Now() - t0) / opens;

    // The floor of every open: the archive file itself is opened and closed.
    t0 = Now();
    for (int i = 0; i < opens; ++i)
        CloseHandle(
            CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    double floor = (Now() - t0) / opens;

    std::printf(
        "pack lookup, last of 2,000 entries: scan %.1f us, indexed %.1f us (%.0fx; first open with index "
        "build %.1f us; opening the archive file alone %.1f us)\n",
        scan * 1e6, indexed * 1e6, scan / indexed, first * 1e6, floor * 1e6);
    return 0;
}
