// The machine identity plugin: see devprint.h for what each entry point
// answers.
#include "plugins/devprint/devprint.h"

#include <windows.h>
#include <bcrypt.h>
#include <cpuid.h>

#include <cstring>
#include <string>

namespace {

// Answers two questions about the machine: who it is and which runtimes it has. The identity path
// gathers a registry string, a volume serial number and CPUID data, joins them into one text and
// hashes it; a source that cannot be read adds an empty or zero field instead of stopping the
// rest. The runtime path turns a name into an architecture and a set of system files or a registry
// flag, checked anew on each call. The identity is computed once and kept in a function static.
std::string Utf8(const std::wstring& s) {
    if (s.empty())
        return "";
    // The length is passed explicitly, so n counts no terminating NUL and is exactly the size of
    // the result; this first call only measures.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, s.c_str(), (int)s.size(), &out[0], n, nullptr, nullptr);
    return out;
}

// Accepts REG_SZ values only. On failure out is left as it was, which is how ComputeIdentity ends
// up with an empty guid.
bool ReadString(HKEY root, const wchar_t* path, REGSAM view, const wchar_t* name, std::wstring& out) {
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, bytes = 0;
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ;
    if (ok) {
        // A registry string may be stored without its NUL, so one zeroed character is added. For
        // 74 stored bytes the buffer has 38 characters, and wcsnlen below cuts the value at the
        // first NUL, here 36 when one was stored.
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = (DWORD)(value.size() * sizeof(wchar_t));
        ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &bytes) ==
             ERROR_SUCCESS;
        value.resize(wcsnlen(value.c_str(), bytes / sizeof(wchar_t)));
        out = value;
    }
    RegCloseKey(key);
    return ok;
}

bool DwordIsOne(const wchar_t* path, REGSAM view, const wchar_t* name) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, bytes = sizeof value;
    // bytes starts at 4, so a longer value makes the query fail instead of overrunning value.
    bool one = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD && value == 1;
    RegCloseKey(key);
    return one;
}

std::string Hex32(unsigned v) {
    char text[9];
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

std::string ProcessorIdentity() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char vendor[13] = {};
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order, hence d before
        // c. The 13th byte stays zero and ends the string.
        std::memcpy(vendor, &b, 4);
        std::memcpy(vendor + 4, &d, 4);
        std::memcpy(vendor + 8, &c, 4);
    }
    unsigned signature = __get_cpuid(1, &a, &b, &c, &d) ? a : 0;
    std::string brand;
    // The brand text fills three leaves of 16 bytes each, 48 in all, and text[48] stays zero.
    // Processors that report no leaf this high get an empty brand.
    if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
        char text[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002 + leaf, &a, &b, &c, &d);
            unsigned regs[4] = {a, b, c, d};
            std::memcpy(text + leaf * 16, regs, 16);
        }
        brand = text;
        size_t first = brand.find_first_not_of(' ');
        size_t last = brand.find_last_not_of(' ');
        // For "  CPU X " first is 2 and last is 6, so 5 characters remain; a text of blanks alone
        // gives "".
        brand = first == std::string::npos ? "" : brand.substr(first, last - first + 1);
    }
    return std::string(vendor) + "," + Hex32(signature) + "," + brand;
}

// The SHA-256 of data as lowercase hex, or "" when CNG fails.
std::string Sha256Hex(const std::string& data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    // The chain stops at the first failure, and the handles not yet opened stay null for the
    // cleanup, which destroys the hash before its provider.
    bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, (PUCHAR)data.data(), (ULONG)data.size(), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    if (algorithm)
        BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok)
        return "";
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Every byte of the text below feeds the hash, so a change in a label, the order or a line end
// gives each machine a new identity.
std::string ComputeIdentity() {
    std::wstring guid;
    // Without the 64-bit view flag a 32-bit process would be redirected to another part of the
    // registry.
    ReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", KEY_WOW64_64KEY, L"MachineGuid",
               guid);
    wchar_t windows[MAX_PATH] = {};
    DWORD serial = 0;
    // Three characters are needed for the drive, the colon and the backslash: "C:\Windows" gives
    // the root "C:\", whose final backslash GetVolumeInformationW requires.
    if (GetSystemWindowsDirectoryW(windows, MAX_PATH) >= 3) {
        wchar_t root[4] = {windows[0], windows[1], L'\\', 0};
        if (!GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
            serial = 0;
    }
    return Sha256Hex("quorvane-devprint-1\nguid=" + Utf8(guid) + "\nvolume=" + Hex32(serial) +
                     "\ncpu=" + ProcessorIdentity() + "\n");
}

// ---- Runtimes ----

enum class Arch { X86, X64 };

// The system directory holding the runtimes of arch, or "" when this
// Windows has none for it.
std::wstring SystemDirectoryOf(Arch arch) {
    wchar_t path[MAX_PATH] = {};
    if (arch == Arch::X86) {
        // GetSystemWow64DirectoryW returns 0 on 32-bit Windows, where the ordinary system
        // directory is the 32-bit one.
        if (GetSystemWow64DirectoryW(path, MAX_PATH) || GetSystemDirectoryW(path, MAX_PATH))
            return path;
        return L"";
    }
#ifdef _WIN64
    return GetSystemDirectoryW(path, MAX_PATH) ? path : L"";
#else
    BOOL wow64 = FALSE;
    // A 32-bit process on 64-bit Windows is redirected away from System32; the Sysnative alias,
    // visible only to such processes, reaches the real one.
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64 || !GetSystemWindowsDirectoryW(path, MAX_PATH))
        return L"";
    return std::wstring(path) + L"\\Sysnative";
#endif
}

bool FilesPresent(Arch arch, std::initializer_list<const wchar_t*> names) {
    std::wstring dir = SystemDirectoryOf(arch);
    if (dir.empty())
        return false;
    for (const wchar_t* name : names) {
        DWORD attributes = GetFileAttributesW((dir + L"\\" + name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
    }
    return true;
}

bool RuntimePresent(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    // Tested before the suffix is cut off, so "dotnet4_x64" matches nothing and ends as false.
    if (name == "dotnet4")
        return DwordIsOne(L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", 0, L"Install");
    Arch arch = Arch::X86;
    const std::string suffix = "_x64";
    // "vc2015_x64" has 10 characters: the last 4 match and "vc2015" remains. A bare "_x64" is not
    // longer than the suffix and stays unknown.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        arch = Arch::X64;
        name.resize(name.size() - suffix.size());
    }
    if (name == "vc2010")
        return FilesPresent(arch, {L"msvcr100.dll", L"msvcp100.dll"});
    if (name == "vc2012")
        return FilesPresent(arch, {L"msvcr110.dll", L"msvcp110.dll"});
    if (name == "vc2013")
        return FilesPresent(arch, {L"msvcr120.dll", L"msvcp120.dll"});
    // These four names share one set of files and one registry key. Both architectures' keys are
    // read through the 32-bit view.
    if (name == "vc2015" || name == "vc2017" || name == "vc2019" || name == "vc2022")
        return FilesPresent(arch, {L"vcruntime140.dll", L"msvcp140.dll"}) &&
               DwordIsOne(arch == Arch::X86 ? L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86"
                                            : L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64",
                          KEY_WOW64_32KEY, L"Installed");
    if (name == "directx9")
        return FilesPresent(arch, {L"d3d9.dll", L"d3dx9_43.dll"});
    return false;
}

}  // namespace

extern "C" __declspec(dllexport) const char* __stdcall GetDEVPRINT(void) {
    // Initialised by the first call, even when several threads arrive together; later calls return
    // the same pointer.
    static const std::string identity = ComputeIdentity();
    return identity.c_str();
}

extern "C" __declspec(dllexport) unsigned char __stdcall GetRunTimeState(const char* name) {
    // The null test must come first, because building a std::string from null is undefined.
    return name && RuntimePresent(name) ? 1 : 0;
}
