// rivenpatch.dll: updater instances and plain downloads over the kernel
// plugin. See rivenpatch.h for the contract.
#include "plugins/rivenpatch/rivenpatch.h"

#include <windows.h>
#include <curl/curl.h>
#include <json/json.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/pelicore/pelicore.h"
#include "plugins/rivenpatch/package.h"
#include "plugins/rivenpatch/signed_files.h"

// extern "C" keeps the exported names free of C++ mangling, so a host can look them up by plain
// name.
#define RP_API extern "C" __declspec(dllexport)

namespace {

// ---- The kernel ----

// Every export of the kernel's list (plugins/pelicore/pelicore.h), all
// required.
struct Kernel {
// The export list is expanded twice, here into one null function pointer per export and in
// TheKernel into the lookups, so the two cannot drift apart.
#define K_ENTRY(name, result, params) result(__cdecl* name) params = nullptr;
    PELICORE_EXPORTS(K_ENTRY)
#undef K_ENTRY
    uint32_t session = 0;
    // Set once every pointer is resolved. It outlives the session: after End has closed that,
    // TheKernel only has to create a new one.
    bool complete = false;
};

// The handle locates files beside this DLL, and the variable's address serves Add to name the
// module it pins.
HMODULE ThisModule = nullptr;
// Guards loading the kernel and creating or ending its session. It is not recursive, so code that
// holds it must not call TheKernel.
std::mutex KernelLock;
Kernel K;

// Folder of this DLL without a trailing separator, which may differ from the program's folder that
// ProgramFolder gives.
std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH * 2] = {};
    DWORD n = GetModuleFileNameW(ThisModule, path, MAX_PATH * 2);
    std::wstring p(path, n);
    size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

// The kernel with a listening session, or null when it cannot be had.
Kernel* TheKernel() {
    std::lock_guard<std::mutex> hold(KernelLock);
    if (K.session)
        return &K;
    if (!K.complete) {
        // A copy already loaded in the process is used first. Otherwise the one beside this DLL is
        // loaded by path, and the altered search path makes Windows look for its dependencies in
        // that same folder.
        HMODULE module = GetModuleHandleW(L"pelicore.dll");
        if (!module)
            module = LoadLibraryExW((ModuleFolder() + L"\\pelicore.dll").c_str(), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module)
            return nullptr;
        bool all = true;
#define K_RESOLVE(name, result, params)                                                                    \
    K.name =                                                                                               \
        reinterpret_cast<result(__cdecl*) params>(reinterpret_cast<void*>(GetProcAddress(module, #name))); \
    all = all && K.name;
        PELICORE_EXPORTS(K_RESOLVE)
#undef K_RESOLVE
        if (!all)
            return nullptr;
        // Reached only with a full set of pointers. After a missing export complete stays false,
        // and the next call resolves everything again.
        K.complete = true;
    }
    // Created on first need. A zero session is reported as null and tried again on the next call.
    K.session = K.session_create();
    if (!K.session)
        return nullptr;
    if (!K.session_listen(K.session, 0, 0, "0.0.0.0"))
        return &K;  // outgoing connections and web seeds still work
    return &K;
}

// The kernel's status record (pelicore.h).
constexpr size_t kStatusSize = 5688;
struct StatusView {
    int32_t state = 0;
    float progress = 0;
    int64_t wanted = 0, wantedDone = 0;
    int32_t speed = 0;
    std::string name;
};
// r must hold kStatusSize bytes. Fields are copied out at fixed offsets with memcpy, so the buffer
// needs no particular alignment. The name takes up to 512 bytes from offset 96 and may fill them
// without a NUL.
StatusView ReadStatus(const unsigned char* r) {
    StatusView v;
    std::memcpy(&v.state, r, 4);
    std::memcpy(&v.progress, r + 8, 4);
    std::memcpy(&v.wanted, r + 16, 8);
    std::memcpy(&v.wantedDone, r + 24, 8);
    std::memcpy(&v.speed, r + 5512, 4);
    v.name.assign(reinterpret_cast<const char*>(r + 96), strnlen(reinterpret_cast<const char*>(r + 96), 512));
    return v;
}

// ---- Text and files ----

std::string Utf8(const std::wstring& w) {
    // The conversion call fails on a length of 0, so empty text is answered before it.
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Unlike the function of the same name in package.cpp, this one passes no error flag, so invalid
// UTF-8 is replaced rather than refused.
std::wstring Utf16(const std::string& s) {
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// Full sharing lets a file be read while another handle still has it open for writing. Files of 2
// GiB or more are refused. On false, out may already have been resized or partly filled.
bool ReadWholeFile(const std::wstring& path, std::string& out) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart < (int64_t(1) << 31);
    if (ok) {
        out.resize(size_t(size.QuadPart));
        DWORD got = 0;
        size_t done = 0;
        while (ok && done < out.size()) {
            DWORD chunk = DWORD(std::min<size_t>(out.size() - done, 1 << 24));
            // Zero bytes before the expected size means that the file shrank meanwhile; without
            // got > 0 the loop would never end.
            ok = ReadFile(h, out.data() + done, chunk, &got, nullptr) && got > 0;
            done += got;
        }
    }
    CloseHandle(h);
    return ok;
}

// ---- HTTP ----

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    size_t n = size * count;
    // Returning fewer bytes than were handed over makes libcurl abort the transfer, which caps a
    // body at 64 MiB.
    if (body->size() + n > (64u << 20))  // version files, torrents, signatures
        return 0;
    body->append(data, n);
    return n;
}

// GET url; true with the body on a 200 answer.
bool HttpGet(const std::string& url, std::string& body) {
    static std::once_flag init;
    // Several threads may make the first request at once; call_once lets one of them initialise
    // libcurl while the others wait.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects get the same limit as the first address, so an answer cannot lead to a file or
    // another protocol.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // A transfer that stays below 1 byte per second for 30 seconds is dropped. There is no limit
    // on total time, so a slow one that keeps moving may finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    // libcurl counts a 404 page as a successful transfer, so the status is tested too. On false,
    // body may hold part of an answer.
    bool ok = curl_easy_perform(curl) == CURLE_OK &&
              curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(curl);
    return ok;
}

// ---- Instances ----

struct Instance {
    uint32_t id = 0;
    bool plainDownload = false;
    std::wstring folder;  // local folder (updater) or save folder (download)
    std::string url;      // update URL without trailing "/", or the torrent

    // Held through a whole check, download start, apply or removal. Where both locks are needed,
    // work is taken before data.
    std::mutex work;  // one long operation at a time
    std::mutex data;  // the fields below
    std::string remoteVersion, torrentPath, packagePath;
    std::vector<std::string> peers;
    uint64_t packageSize = 0;
    // Atomic, so that the getters can poll state and progress while a step holds work, which may
    // take minutes.
    std::atomic<int> state{RIVENPATCH_IDLE};
    // Kernel handle of the torrent; 0 means none.
    std::atomic<uint32_t> torrent{0};
    std::atomic<double> applied{0};
    // Kept here as well, so that AddTorrent can set them on each torrent it adds.
    int downloadLimit = 0, uploadLimit = 0;
    // Torrent settings given before the torrent exists.
    std::vector<std::function<void(Kernel&, uint32_t)>> pending;

    // GetInfo_2 hands out a pointer to this buffer, so it has to live in the instance and not on a
    // stack.
    unsigned char record[kStatusSize] = {};
    // These back the text pointers returned by the version getters. Such a pointer holds until the
    // same getter is called again for the instance, or the instance goes.
    std::string localText, remoteText;
};

// Guards Instances, Names and NextId.
std::mutex InstancesLock;
// Shared ownership lets a call that has already found its instance finish with it after End has
// taken it out of the map.
std::map<uint32_t, std::shared_ptr<Instance>> Instances;
// Several names may lead to one id; End removes all of them.
std::map<std::wstring, uint32_t> Names;
uint32_t NextId = 0x52500001u;

std::shared_ptr<Instance> Find(uint32_t id) {
    std::lock_guard<std::mutex> hold(InstancesLock);
    auto it = Instances.find(id);
    return it == Instances.end() ? nullptr : it->second;
}

std::shared_ptr<Instance> FindNamed(const wchar_t* name) {
    if (!name)
        return nullptr;
    uint32_t id;
    {
        // Held only for the name lookup: Find takes the same lock, which is not recursive. If the
        // instance is removed in between, Find returns null.
        std::lock_guard<std::mutex> hold(InstancesLock);
        auto it = Names.find(name);
        if (it == Names.end())
            return nullptr;
        id = it->second;
    }
    return Find(id);
}

uint32_t Add(std::shared_ptr<Instance> instance) {
    // The host's worker threads may be inside this library (a download, an
    // apply) when the host frees it at its end: once an instance exists the
    // library stays loaded until the process ends.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &self);
    std::lock_guard<std::mutex> hold(InstancesLock);
    // The id is set before the instance enters the map, so no other thread can find it without
    // one.
    instance->id = NextId++;
    Instances[instance->id] = instance;
    return instance->id;
}

// Folder of the running program's executable, used by IsNeedUpdate when the text names no folder.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH * 2] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring p(path, n);
    size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

// IsSafeRelativePath refuses this folder as a first segment, so a package entry cannot name the
// version file or the download kept here.
std::wstring StateFolder(const Instance& in) { return in.folder + L"\\.rivenpatch"; }
std::wstring DownloadFolder(const Instance& in) { return StateFolder(in) + L"\\download"; }

// Paths are joined with "/", so a slash left at the end would double it.
std::string TrimUrl(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

bool IsHttpUrl(const std::string& s) { return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0; }

// The version installed in folder, "" when none.
std::string LocalVersion(const std::wstring& folder) {
    std::string v;
    if (folder.empty() || !ReadWholeFile(folder + L"\\.rivenpatch\\version", v))
        return "";
    // ApplyGZ writes the version followed by a newline, which would otherwise spoil the comparison
    // with the remote version.
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' '))
        v.pop_back();
    return v;
}

// The public key of the installation ("" when none).
std::string PublicKey() {
    // Read anew for each check from beside this DLL, not from the folder being updated. A missing
    // file leaves the key empty.
    std::string key;
    ReadWholeFile(ModuleFolder() + L"\\rivenpatch.pub", key);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
        key.pop_back();
    return key;
}

// Fetches <url>/<path> and its signature and checks both against the
// installation's key and the expected version ("" = any, returned in
// version).
bool FetchSigned(const Instance& in, const std::string& path, std::string& body, std::string& version) {
    std::string signature;
    // The body comes from <url>/<path> and the signature from <url>/<path>.sig; both must answer
    // 200. IsNeedUpdate passes an empty version and learns the signed one, while StartDownload
    // passes the version it already expects.
    if (!HttpGet(in.url + "/" + path, body) || !HttpGet(in.url + "/" + path + ".sig", signature))
        return false;
    return CheckSigned(PublicKey(), path, body, signature, version);
}

// Replaces a small file through a temporary name.
bool ReplaceFile(const std::wstring& path, const std::string& bytes) {
    std::wstring temp = path + L".rpnew";
    HANDLE h =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    // The byte count is compared as well, so a short write cannot replace the old file.
    bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr) && wrote == bytes.size() &&
              FlushFileBuffers(h);
    CloseHandle(h);
    ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

// Applies settings to a torrent that exists, or keeps them for later.
void OnTorrent(Instance& in, std::function<void(Kernel&, uint32_t)> action) {
    // Called before data is locked, since the first call may load the kernel and open a session,
    // and the getters would wait for all of that.
    Kernel* k = TheKernel();
    std::lock_guard<std::mutex> hold(in.data);
    // Tested under the lock that AddTorrent holds while it stores the handle and runs the pending
    // list, so a setting is either applied at once or queued, not lost between the two. The action
    // runs with data held and must not lock it again.
    if (in.torrent && k)
        action(*k, in.torrent);
    else
        in.pending.push_back(std::move(action));
}

// Adds a torrent file to the kernel for the instance, with its settings.
bool AddTorrent(Instance& in, const std::wstring& torrentFile, const std::wstring& saveFolder) {
    Kernel* k = TheKernel();
    if (!k)
        return false;
    // Makes one level only; the parent must already exist. StartDownload creates the outer folders
    // first.
    CreateDirectoryW(saveFolder.c_str(), nullptr);
    uint32_t t = k->session_add_torrent_from_file_w(k->session, torrentFile.c_str(),
                                                    (saveFolder + L"\\").c_str(), 0, 0, 0, -1);
    if (!t)
        return false;
    std::lock_guard<std::mutex> hold(in.data);
    // From here on OnTorrent acts directly. Other threads wait for data until the limits, peers
    // and pending settings below have been applied.
    in.torrent = t;
    k->torrent_set_download_limit(t, in.downloadLimit);
    k->torrent_set_upload_limit(t, in.uploadLimit);
    for (const std::string& peer : in.peers) {
        // Splits at the last colon: "host:6881" gives "host" and 6881. An entry without a colon is
        // skipped, and a port that is not a number becomes 0.
        size_t colon = peer.rfind(':');
        if (colon != std::string::npos)
            k->torrent_connect_peer(t, peer.substr(0, colon).c_str(), std::atoi(peer.c_str() + colon + 1));
    }
    for (auto& action : in.pending)
        action(*k, t);
    // Each queued setting is used for one torrent only; the limits are kept in their own fields.
    in.pending.clear();
    return true;
}

// Notices a finished download.
int CurrentState(Instance& in) {
    int state = in.state;
    if (state == RIVENPATCH_DOWNLOADING && in.torrent) {
        Kernel* k = TheKernel();
        // No thread watches the download. It turns into RIVENPATCH_DOWNLOADED when GetInfo,
        // GetInfo_2 or ApplyGZ asks for the state after the kernel has finished.
        if (k && k->torrent_is_finished(in.torrent)) {
            int expected = RIVENPATCH_DOWNLOADING;
            // Changes the state only if it is still downloading, so a step that moved it meanwhile
            // is not overwritten.
            in.state.compare_exchange_strong(expected, RIVENPATCH_DOWNLOADED);
        }
    }
    return in.state;
}

bool RefreshStatus(Instance& in) {
    Kernel* k = TheKernel();
    if (!k || !in.torrent)
        return false;
    // Filled locally first: the kernel call runs without the lock, and a failed one leaves the
    // last record as it was. Callers must not hold data.
    unsigned char r[kStatusSize] = {};
    if (!k->torrent_get_torrent_status(in.torrent, r))
        return false;
    std::lock_guard<std::mutex> hold(in.data);
    std::memcpy(in.record, r, kStatusSize);
    return true;
}

// ---- Updater steps ----

int IsNeedUpdate(Instance& in, const char* text) {
    std::lock_guard<std::mutex> busy(in.work);
    // The text counts only until a URL is set; after that it is ignored. It reads
    // "<url>|<folder>": "<url>/|D:\Game" gives the URL without its slash and the folder "D:\Game".
    // Without a bar the folder is the program's own.
    if (in.url.empty() && !in.plainDownload && text) {
        std::string t = text;
        size_t bar = t.find('|');
        std::string url = TrimUrl(t.substr(0, bar));
        if (!IsHttpUrl(url))
            return in.state = RIVENPATCH_FAILED_CHECK, 0;
        std::lock_guard<std::mutex> hold(in.data);
        in.url = url;
        in.folder = bar == std::string::npos ? ProgramFolder() : Utf16(t.substr(bar + 1));
    }
    if (in.url.empty() || in.plainDownload)
        return 0;
    in.state = RIVENPATCH_CHECKING;
    std::string body, version;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The order of these tests matters: the body is parsed only once its signature holds, and the
    // version the signature named must be the one inside. Both paths must be plain relative ones
    // because they are appended to the update URL.
    if (!FetchSigned(in, "rivenpatch.json", body, version) ||
        !reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject() ||
        root["version"].asString() != version || !root["torrent"].isString() || !root["package"].isString() ||
        !IsSafeRelativePath(root["torrent"].asString()) || !IsSafeRelativePath(root["package"].asString())) {
        in.state = RIVENPATCH_FAILED_CHECK;
        return 0;
    }
    std::string local = LocalVersion(in.folder);
    // Stays 1 when no version is installed, so an empty folder needs the update.
    int order = 1;
    // Versions that cannot be compared fail the check rather than count as newer or older.
    if (!local.empty() && !CompareVersionText(version, local, order)) {
        in.state = RIVENPATCH_FAILED_CHECK;
        return 0;
    }
    {
        // These fields are written only here, with both locks held. A step that holds work may
        // therefore read them without data, while getters need data.
        std::lock_guard<std::mutex> hold(in.data);
        in.remoteVersion = version;
        in.torrentPath = root["torrent"].asString();
        in.packagePath = root["package"].asString();
        in.packageSize = root["size"].isNumeric() ? root["size"].asUInt64() : 0;
        // A repeated check must not add the same peers twice.
        in.peers.clear();
        for (const Json::Value& p : root["peers"])
            if (p.isString())
                in.peers.push_back(p.asString());
    }
    bool need = order > 0;
    // A download of this version already under way or complete stays so.
    int state = in.state;
    if (need && in.torrent)
        return 1;
    in.state = need ? RIVENPATCH_UPDATE_AVAILABLE : RIVENPATCH_UP_TO_DATE;
    (void)state;
    return need ? 1 : 0;
}

int StartDownload(Instance& in) {
    std::lock_guard<std::mutex> busy(in.work);
    // A repeated call reports success without adding a second torrent.
    if (in.plainDownload || in.torrent)
        return in.torrent ? 1 : 0;
    // A check must have found an update first; after a failed download the call may simply be
    // repeated.
    if (in.state != RIVENPATCH_UPDATE_AVAILABLE && in.state != RIVENPATCH_FAILED_DOWNLOAD)
        return 0;
    // Starting from remoteVersion ties the torrent to the version that the check announced.
    std::string body, version = in.remoteVersion;
    if (!FetchSigned(in, in.torrentPath, body, version)) {
        in.state = RIVENPATCH_FAILED_DOWNLOAD;
        return 0;
    }
    // Outer folder first, as each call makes one level. The results are not tested because
    // ReplaceFile or AddTorrent fails if a folder is missing.
    CreateDirectoryW(StateFolder(in).c_str(), nullptr);
    CreateDirectoryW(DownloadFolder(in).c_str(), nullptr);
    std::wstring torrentFile = StateFolder(in) + L"\\update.torrent";
    if (!ReplaceFile(torrentFile, body) || !AddTorrent(in, torrentFile, DownloadFolder(in))) {
        in.state = RIVENPATCH_FAILED_DOWNLOAD;
        return 0;
    }
    // Set after AddTorrent, so the downloading state implies that a handle is there to ask about.
    in.state = RIVENPATCH_DOWNLOADING;
    return 1;
}

int ApplyGZ(Instance& in) {
    std::lock_guard<std::mutex> busy(in.work);
    if (in.plainDownload || CurrentState(in) != RIVENPATCH_DOWNLOADED)
        return 0;
    // The status is fetched for the torrent's name, which is also the name of the downloaded file.
    if (!RefreshStatus(in))
        return 0;
    std::string name = ReadStatus(in.record).name;
    // The name is appended to a path, so it must be a single plain file name: separators, a colon,
    // "." and ".." would lead out of the download folder.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") {
        in.state = RIVENPATCH_FAILED_PACKAGE;
        return 0;
    }
    in.state = RIVENPATCH_APPLYING;
    in.applied = 0;
    std::string package, signature, version = in.remoteVersion;
    // The package is read into memory and checked there, and the same string is then applied, so a
    // change to the file on disk after the check has no effect.
    if (!ReadWholeFile(DownloadFolder(in) + L"\\" + Utf16(name), package) ||
        !HttpGet(in.url + "/" + in.packagePath + ".sig", signature) ||
        !CheckSigned(PublicKey(), in.packagePath, package, signature, version)) {
        in.state = RIVENPATCH_FAILED_PACKAGE;
        return 0;
    }
    std::string problem;
    PackageResult result = ApplyPackage(
        package, in.folder, [&](double done) { in.applied = done; }, problem);
    if (result != PackageResult::Applied) {
        // Invalid means that nothing was written; Failed may leave some files new and others old.
        in.state = result == PackageResult::Invalid ? RIVENPATCH_FAILED_PACKAGE : RIVENPATCH_FAILED_APPLY;
        return 0;
    }
    // Written only after every file is in place. If the apply is cut short before this,
    // LocalVersion still gives the old version and the next check offers the update again.
    if (!ReplaceFile(StateFolder(in) + L"\\version", in.remoteVersion + "\n")) {
        in.state = RIVENPATCH_FAILED_APPLY;
        return 0;
    }
    in.applied = 1;
    // The package has served: drop it with its resume data.
    if (Kernel* k = TheKernel()) {
        // The last argument, 1, deletes the downloaded data too, as End does when asked to.
        k->session_remove_torrent(k->session, in.torrent, 1);
        in.torrent = 0;
    }
    DeleteFileW((StateFolder(in) + L"\\update.torrent").c_str());
    in.state = RIVENPATCH_APPLIED;
    return 1;
}

// ---- Plain downloads ----

int StartPlain(Instance& in) {
    std::lock_guard<std::mutex> busy(in.work);
    if (in.torrent)
        return 1;
    // url is either a web address or the path of a local torrent file; the web case replaces
    // torrentFile below.
    std::wstring torrentFile = Utf16(in.url);
    std::wstring temp;
    if (IsHttpUrl(in.url)) {
        std::string body;
        wchar_t folder[MAX_PATH] = {}, file[MAX_PATH] = {};
        // GetTempFileNameW also creates the file, which reserves the name; ReplaceFile then puts
        // the torrent in its place.
        if (!HttpGet(in.url, body) || !GetTempPathW(MAX_PATH, folder) ||
            !GetTempFileNameW(folder, L"rpt", 0, file)) {
            in.state = RIVENPATCH_FAILED_DOWNLOAD;
            return 0;
        }
        temp = torrentFile = file;
        if (!ReplaceFile(temp, body)) {
            in.state = RIVENPATCH_FAILED_DOWNLOAD;
            return 0;
        }
    }
    bool ok = AddTorrent(in, torrentFile, in.folder);
    // Only the temporary copy is deleted, whether or not the torrent was added; a local torrent
    // file given by the caller is kept.
    if (!temp.empty())
        DeleteFileW(temp.c_str());
    in.state = ok ? RIVENPATCH_DOWNLOADING : RIVENPATCH_FAILED_DOWNLOAD;
    return ok ? 1 : 0;
}

void End(uint32_t id, bool deleteData) {
    std::shared_ptr<Instance> in;
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(InstancesLock);
        auto it = Instances.find(id);
        if (it == Instances.end())
            return;
        in = it->second;
        // Leaves the maps first, so new calls no longer find the instance, while the shared
        // pointer keeps it alive for this function and for calls already inside.
        Instances.erase(it);
        for (auto n = Names.begin(); n != Names.end();)
            n = n->second == id ? Names.erase(n) : std::next(n);
        last = Instances.empty();
    }
    {
        // Waits for a running download start or apply to end before its torrent is taken away.
        std::lock_guard<std::mutex> busy(in->work);
        if (in->torrent)
            if (Kernel* k = TheKernel())
                k->session_remove_torrent(k->session, in->torrent, deleteData ? 1 : 0);
        in->torrent = 0;
    }
    // The kernel session ends with the last instance (saving its resume
    // data), so that the process can end cleanly; a new instance starts a
    // new one.
    if (last) {
        std::lock_guard<std::mutex> hold(KernelLock);
        // Reads K directly, as KernelLock is held, and so does not start a session merely to end
        // it. The function pointers stay resolved.
        if (K.session) {
            K.session_destroy(K.session);
            K.session = 0;
        }
    }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Only the handle is stored here. The kernel is loaded later, on first use, because
        // libraries must not be loaded from DllMain.
        ThisModule = module;
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

// ---- Exports ----

RP_API uint32_t P2PUpdater_Init() { return Add(std::make_shared<Instance>()); }

RP_API uint32_t P2PUpdater_Init_2(const wchar_t* name, const wchar_t* first, const wchar_t* second) {
    if (!first || !second || !*second)
        return 0;
    auto in = std::make_shared<Instance>();
    in->url = Utf8(first);
    in->folder = second;
    // Paths are built by appending a backslash, so trailing separators are dropped.
    while (!in->folder.empty() && (in->folder.back() == L'\\' || in->folder.back() == L'/'))
        in->folder.pop_back();
    std::string lower = in->url;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Decides the kind of instance, ignoring case: "Game.TORRENT" is a plain download, anything
    // else an update URL. Something must stand before the suffix, so ".torrent" alone does not
    // count.
    in->plainDownload = lower.size() > 8 && lower.compare(lower.size() - 8, 8, ".torrent") == 0;
    if (!in->plainDownload) {
        in->url = TrimUrl(in->url);
        if (!IsHttpUrl(in->url))
            return 0;
    }
    (void)name;
    return Add(in);
}

RP_API void P2PUpdater_UnInit(uint32_t i) { End(i, false); }

RP_API int P2PUpdater_IsNeedUpdate(uint32_t i, const char* text) {
    auto in = Find(i);
    // 0 stands for an unknown id, for no update and for a failed check alike; the state returned
    // by GetInfo tells the last two apart.
    return in ? IsNeedUpdate(*in, text) : 0;
}

RP_API int P2PUpdater_StartDownload(uint32_t i) {
    auto in = Find(i);
    return in ? (in->plainDownload ? StartPlain(*in) : StartDownload(*in)) : 0;
}

RP_API int P2PUpdater_SetLimit(uint32_t i, int download, int upload) {
    auto in = Find(i);
    if (!in)
        return 0;
    {
        // Released before OnTorrent, which locks data itself.
        std::lock_guard<std::mutex> hold(in->data);
        in->downloadLimit = download;
        in->uploadLimit = upload;
    }
    OnTorrent(*in, [download, upload](Kernel& k, uint32_t t) {
        k.torrent_set_download_limit(t, download);
        k.torrent_set_upload_limit(t, upload);
    });
    return 1;
}

RP_API int P2PUpdater_GetInfo(uint32_t i, double* speed, float* progress) {
    auto in = Find(i);
    if (!in)
        return 0;
    // While applying and afterwards the progress is that of the apply, from 0 to 1. Otherwise it
    // is the torrent's, and without a torrent both outputs are left untouched.
    int state = CurrentState(*in);
    if (state == RIVENPATCH_APPLYING || state == RIVENPATCH_APPLIED) {
        *speed = 0;
        *progress = float(in->applied.load());
    } else if (RefreshStatus(*in)) {
        std::lock_guard<std::mutex> hold(in->data);
        StatusView v = ReadStatus(in->record);
        *speed = v.speed;
        *progress = v.progress;
    }
    return state;
}

RP_API int P2PUpdater_ApplyGZ(uint32_t i) {
    auto in = Find(i);
    return in ? ApplyGZ(*in) : 0;
}

RP_API double P2PUpdater_GetApplyGZProgress(uint32_t i) {
    auto in = Find(i);
    // Takes no lock, so it can be polled from another thread while ApplyGZ runs.
    return in ? in->applied.load() : 0.0;
}

RP_API const char* P2PUpdater_GetLocalVersion(uint32_t i) {
    auto in = Find(i);
    if (!in)
        return "";
    std::wstring folder;
    {
        // Only the folder is copied under the lock; the version file is read without it, so a slow
        // disk does not hold up other getters.
        std::lock_guard<std::mutex> hold(in->data);
        folder = in->folder;
    }
    std::string v = LocalVersion(folder);
    std::lock_guard<std::mutex> hold(in->data);
    in->localText = v;
    return in->localText.c_str();
}

RP_API const char* P2PUpdater_GetRemoteVersion(uint32_t i) {
    auto in = Find(i);
    if (!in)
        return "";
    std::lock_guard<std::mutex> hold(in->data);
    // A copy, so that a later check which replaces remoteVersion does not change text already
    // handed out.
    in->remoteText = in->remoteVersion;
    return in->remoteText.c_str();
}

RP_API uint64_t P2PUpdater_GetDownloadSize(uint32_t i) {
    auto in = Find(i);
    if (!in)
        return 0;
    std::lock_guard<std::mutex> hold(in->data);
    // 0 until a check has succeeded.
    return in->packageSize;
}

RP_API int P2PUpdater_torrent_pause(uint32_t i) {
    auto in = Find(i);
    Kernel* k = in && in->torrent ? TheKernel() : nullptr;
    return k ? k->torrent_pause(in->torrent) : 0;
}

RP_API int P2PUpdater_torrent_resume(uint32_t i) {
    auto in = Find(i);
    Kernel* k = in && in->torrent ? TheKernel() : nullptr;
    return k ? k->torrent_resume(in->torrent) : 0;
}

RP_API uint64_t P2PUpdater_Get_torrent_total_wanted(uint32_t i) {
    auto in = Find(i);
    if (!in || !RefreshStatus(*in))
        return 0;
    std::lock_guard<std::mutex> hold(in->data);
    return uint64_t(ReadStatus(in->record).wanted);
}

RP_API uint64_t P2PUpdater_Get_torrent_total_wanted_done(uint32_t i) {
    auto in = Find(i);
    if (!in || !RefreshStatus(*in))
        return 0;
    std::lock_guard<std::mutex> hold(in->data);
    return uint64_t(ReadStatus(in->record).wantedDone);
}

RP_API int P2PUpdater_GetInfo_2(uint32_t i, const void** record) {
    auto in = Find(i);
    if (!in)
        return 0;
    int state = CurrentState(*in);
    // The caller gets a pointer into the instance, not a copy: a later status refresh overwrites
    // the same buffer, and it is gone with the instance. If the refresh fails, *record is left
    // untouched.
    if (RefreshStatus(*in))
        *record = in->record;
    return state;
}

RP_API uint32_t P2PD_GetP2PUpdaterPointer(const wchar_t* name) {
    auto in = FindNamed(name);
    return in ? in->id : 0;
}

RP_API void P2PD_SetP2PUpdaterPointer(const wchar_t* name, uint32_t i) {
    // Find locks InstancesLock itself, so it must come before the lock below.
    if (!name || !Find(i))
        return;
    std::lock_guard<std::mutex> hold(InstancesLock);
    // An existing name is pointed at the new id; the instance it named before lives on under its
    // own id.
    Names[name] = i;
}

RP_API unsigned char P2PD_Start(const wchar_t* name) {
    auto in = FindNamed(name);
    if (!in)
        return 0;
    return (in->plainDownload ? StartPlain(*in) : StartDownload(*in)) ? 1 : 0;
}

RP_API unsigned char P2PD_Remove(const wchar_t* name, int deleteData) {
    auto in = FindNamed(name);
    if (!in)
        return 0;
    // Ends the instance itself, not just this name: its id and other names stop working too.
    End(in->id, deleteData != 0);
    return 1;
}

RP_API void P2PD_torrent_set_seed_mode(const wchar_t* name, int on) {
    if (auto in = FindNamed(name))
        OnTorrent(*in, [on](Kernel& k, uint32_t t) { k.torrent_set_seed_mode(t, on); });
}

RP_API void P2PD_torrent_add_url_seed(const wchar_t* name, const char* url) {
    // Copied because the action may be queued and run long after the caller's buffer is gone. A
    // null url becomes "", which IsHttpUrl then turns away.
    std::string u = url ? url : "";
    if (auto in = FindNamed(name); in && IsHttpUrl(u))
        OnTorrent(*in, [u](Kernel& k, uint32_t t) { k.torrent_add_url_seed(t, u.c_str()); });
}

RP_API void P2PD_torrent_connect_peer(const wchar_t* name, const char* address, int port) {
    std::string a = address ? address : "";
    if (auto in = FindNamed(name))
        OnTorrent(*in, [a, port](Kernel& k, uint32_t t) { k.torrent_connect_peer(t, a.c_str(), port); });
}

RP_API void P2PD_torrent_remove_all_tracker(const wchar_t* name) {
    if (auto in = FindNamed(name))
        OnTorrent(*in, [](Kernel& k, uint32_t t) { k.torrent_remove_all_tracker(t); });
}

RP_API void P2PD_torrent_add_tracker(const wchar_t* name, const char* url) {
    std::string u = url ? url : "";
    if (auto in = FindNamed(name))
        OnTorrent(*in, [u](Kernel& k, uint32_t t) { k.torrent_add_tracker(t, u.c_str()); });
}
