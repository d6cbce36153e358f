// Drives rivenpatch.dll through its exports against the services on
// loopback. Run by rp_e2e.sh, which publishes the releases and starts the
// native peer:
//   rp_e2e update <rivenpatch.dll> <update URL> <folder> <expected version>
//       check, download (web seed and peer), apply; prints the progress
//   rp_e2e download <rivenpatch.dll> <update URL> <folder>
//       check and download only
//   rp_e2e apply <rivenpatch.dll> <update URL> <folder>
//       check (the download is complete), apply slowly observed: prints
//       "APPLY <progress>" lines so that the script can kill it midway
//   rp_e2e refused <rivenpatch.dll> <update URL> <folder>
//       an installation whose key did not sign the releases: the check fails
//       and nothing is fetched
//   rp_e2e plain <rivenpatch.dll> <torrent URL> <folder> <file inside>
//       a named plain download to the end, then removed with its data
// Every mode ends with "RESULT ok" or "FAILED ..." lines.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/rivenpatch/rivenpatch.h"

namespace {

// Every export of the updater (plugins/rivenpatch/rivenpatch.h).
struct Api {
#define X(name, result, params) result(__cdecl* name) params = nullptr;
    RIVENPATCH_EXPORTS(X)
#undef X
} R;

int failures = 0;
#define CHECK(cond)                                                       \
    do {                                                                  \
        if (!(cond)) {                                                    \
            std::printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            std::fflush(stdout);                                          \
            ++failures;                                                   \
        }                                                                 \
    } while (0)

std::wstring W(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n ? n - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}

bool Load(const char* library) {
    HMODULE m = LoadLibraryExW(W(library).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m)
        return false;
#define X(name, result, params)                                                                            \
    R.name = reinterpret_cast<result(__cdecl*) params>(reinterpret_cast<void*>(GetProcAddress(m, #name))); \
    if (!R.name)                                                                                           \
        return false;
    RIVENPATCH_EXPORTS(X)
#undef X
    return true;
}

// Polls until the state is one of the wanted ones (or an error); prints what
// it sees now and then. Returns the last state.
int WaitForState(uint32_t u, int wanted, DWORD ms, bool* sawPeer = nullptr) {
    DWORD start = GetTickCount();
    int state = 0, printed = -100;
    for (;;) {
        double speed = 0;
        float progress = 0;
        state = R.P2PUpdater_GetInfo(u, &speed, &progress);
        const void* record = nullptr;
        R.P2PUpdater_GetInfo_2(u, &record);
        if (record && sawPeer) {
            int32_t peers = 0;
            std::memcpy(&peers, static_cast<const char*>(record) + 5524, 4);
            *sawPeer = *sawPeer || peers > 0;
        }
        if (state != printed) {
            std::printf("state %d progress %.3f speed %.0f\n", state, progress, speed);
            std::fflush(stdout);
            printed = state;
        }
        if (state == wanted || state < 0 || GetTickCount() - start > ms)
            return state;
        Sleep(100);
    }
}

uint32_t Updater(const char* url, const char* folder) {
    uint32_t u = R.P2PUpdater_Init_2(L"e2e", W(url).c_str(), W(folder).c_str());
    CHECK(u != 0);
    return u;
}

void Download(uint32_t u) {
    CHECK(R.P2PUpdater_IsNeedUpdate(u, "ignored") == 1);
    std::printf("local '%s' remote '%s' size %llu\n", R.P2PUpdater_GetLocalVersion(u),
                R.P2PUpdater_GetRemoteVersion(u), (unsigned long long)R.P2PUpdater_GetDownloadSize(u));
    CHECK(R.P2PUpdater_StartDownload(u) == 1);
    bool sawPeer = false;
    CHECK(WaitForState(u, RIVENPATCH_DOWNLOADED, 180000, &sawPeer) == RIVENPATCH_DOWNLOADED);
    CHECK(sawPeer);
    CHECK(R.P2PUpdater_Get_torrent_total_wanted(u) == R.P2PUpdater_GetDownloadSize(u));
    CHECK(R.P2PUpdater_Get_torrent_total_wanted_done(u) == R.P2PUpdater_GetDownloadSize(u));
}

DWORD WINAPI ApplyThread(void* p) { return DWORD(R.P2PUpdater_ApplyGZ(uint32_t(uintptr_t(p)))); }

// Applies on a worker thread while printing the progress.
int Apply(uint32_t u) {
    HANDLE t = CreateThread(nullptr, 0, ApplyThread, reinterpret_cast<void*>(uintptr_t(u)), 0, nullptr);
    while (WaitForSingleObject(t, 20) == WAIT_TIMEOUT) {
        std::printf("APPLY %.3f\n", R.P2PUpdater_GetApplyGZProgress(u));
        std::fflush(stdout);
    }
    DWORD applied = 0;
    GetExitCodeThread(t, &applied);
    CloseHandle(t);
    return int(applied);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || !Load(argv[2])) {
        std::printf("FAILED usage or %s does not load\n", argc > 2 ? argv[2] : "the plugin");
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "update" && argc >= 6) {
        uint32_t u = Updater(argv[3], argv[4]);
        Download(u);
        CHECK(Apply(u) == 1);
        double speed;
        float progress;
        CHECK(R.P2PUpdater_GetInfo(u, &speed, &progress) == RIVENPATCH_APPLIED);
        CHECK(progress == 1.0f);
        CHECK(std::string(R.P2PUpdater_GetLocalVersion(u)) == argv[5]);
        // Current now: no update needed.
        CHECK(R.P2PUpdater_IsNeedUpdate(u, "") == 0);
        R.P2PUpdater_UnInit(u);
    } else if (mode == "download") {
        uint32_t u = Updater(argv[3], argv[4]);
        Download(u);
        R.P2PUpdater_UnInit(u);
    } else if (mode == "apply") {
        uint32_t u = Updater(argv[3], argv[4]);
        CHECK(R.P2PUpdater_IsNeedUpdate(u, "") == 1);
        CHECK(R.P2PUpdater_StartDownload(u) == 1);
        CHECK(WaitForState(u, RIVENPATCH_DOWNLOADED, 60000) == RIVENPATCH_DOWNLOADED);
        CHECK(Apply(u) == 1);
        R.P2PUpdater_UnInit(u);
    } else if (mode == "refused") {
        uint32_t u = Updater(argv[3], argv[4]);
        CHECK(R.P2PUpdater_IsNeedUpdate(u, "") == 0);
        double speed;
        float progress;
        CHECK(R.P2PUpdater_GetInfo(u, &speed, &progress) == RIVENPATCH_FAILED_CHECK);
        CHECK(std::string(R.P2PUpdater_GetRemoteVersion(u)).empty());
        CHECK(R.P2PUpdater_StartDownload(u) == 0);
        CHECK(R.P2PUpdater_ApplyGZ(u) == 0);
        R.P2PUpdater_UnInit(u);
    } else if (mode == "plain" && argc >= 6) {
        std::wstring folder = W(argv[4]);
        uint32_t d = R.P2PUpdater_Init_2(L"plain", W(argv[3]).c_str(), folder.c_str());
        CHECK(d != 0);
        R.P2PD_SetP2PUpdaterPointer(L"plain", d);
        CHECK(R.P2PD_GetP2PUpdaterPointer(L"plain") == d);
        CHECK(R.P2PD_Start(L"plain") == 1);
        std::wstring file = folder + L"\\" + W(argv[5]);
        DWORD start = GetTickCount();
        const void* record = nullptr;
        int32_t state = 0;
        while (GetTickCount() - start < 120000) {
            record = nullptr;
            R.P2PUpdater_GetInfo_2(d, &record);
            if (record)
                std::memcpy(&state, record, 4);
            if (state == 4 || state == 5)
                break;
            Sleep(100);
        }
        std::printf("plain: kernel state %d\n", state);
        CHECK(state == 4 || state == 5);
        CHECK(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES);
        CHECK(R.P2PD_Remove(L"plain", 1) == 1);
        CHECK(R.P2PD_GetP2PUpdaterPointer(L"plain") == 0);
        CHECK(GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES);
        CHECK(R.P2PD_Remove(L"plain", 1) == 0);
    } else {
        std::printf("FAILED unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf(failures ? "RESULT failed\n" : "RESULT ok\n");
    std::fflush(stdout);
    return failures ? 1 : 0;
}
