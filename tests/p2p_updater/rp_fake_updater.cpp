// A stand-in for the updater plugin that records each call, for the binding
// tests: fixed results that show how the host converts them, instances held
// by name like the real library, and no P2PUpdater_torrent_resume export, to
// show what a missing export does to a worker-thread function. Calls arrive
// from worker threads too, so the record is locked.
#define RIVENPATCH_BUILDING
#include "plugins/rivenpatch/rivenpatch.h"
#include "tests/support/fake_plugin.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex lock;  // the named instances
uint32_t nextDefault = 0x80000001u, nextNamed = 0xA0000001u;
std::map<std::wstring, uint32_t> named;
}  // namespace

FAKE uint32_t P2PUpdater_Init() {
    FakeLog("init");
    return nextDefault++;
}
// The name "refused" gets no instance.
FAKE uint32_t P2PUpdater_Init_2(const wchar_t* name, const wchar_t* first, const wchar_t* second) {
    FakeLog("init2 %s %s %s", FakeNarrow(name).c_str(), FakeNarrow(first).c_str(),
            FakeNarrow(second).c_str());
    return std::wcscmp(name, L"refused") == 0 ? 0 : nextNamed++;
}
FAKE void P2PUpdater_UnInit(uint32_t i) { FakeLog("uninit %u", i); }
// "yes" needs an update (any non-zero answer counts).
FAKE int P2PUpdater_IsNeedUpdate(uint32_t i, const char* text) {
    FakeLog("need %u %s", i, text);
    return std::strcmp(text, "yes") == 0 ? 7 : 0;
}
FAKE int P2PUpdater_StartDownload(uint32_t i) {
    FakeLog("download %u", i);
    return 1;
}
FAKE int P2PUpdater_SetLimit(uint32_t i, int first, int second) {
    FakeLog("limit %u %d %d", i, first, second);
    return -2;
}
FAKE int P2PUpdater_GetInfo(uint32_t i, double* speed, float* progress) {
    FakeLog("info %u %s", i, *speed == 0 && *progress == 0 ? "zeroed" : "dirty");
    *speed = 1234.5;
    *progress = 0.75f;
    return 3;
}
FAKE int P2PUpdater_ApplyGZ(uint32_t i) {
    FakeLog("apply %u", i);
    return 1;
}
FAKE double P2PUpdater_GetApplyGZProgress(uint32_t i) {
    FakeLog("applied %u", i);
    return 0.625;
}
FAKE const char* P2PUpdater_GetLocalVersion(uint32_t i) {
    FakeLog("local %u", i);
    return "1.2.3";
}
FAKE const char* P2PUpdater_GetRemoteVersion(uint32_t i) {
    FakeLog("remote %u", i);
    return "\xe7\x89\x88 2";  // U+7248, a space, 2
}
FAKE uint64_t P2PUpdater_GetDownloadSize(uint32_t i) {
    FakeLog("size %u", i);
    return 5000000000ull;
}
FAKE int P2PUpdater_torrent_pause(uint32_t i) {
    FakeLog("pause %u", i);
    return 1;
}
FAKE uint64_t P2PUpdater_Get_torrent_total_wanted(uint32_t i) {
    FakeLog("wanted %u", i);
    return 9007199254740992ull;
}
FAKE uint64_t P2PUpdater_Get_torrent_total_wanted_done(uint32_t i) {
    FakeLog("done %u", i);
    return 4294967296ull;
}
FAKE uint32_t P2PD_GetP2PUpdaterPointer(const wchar_t* name) {
    FakeLog("get %s", FakeNarrow(name).c_str());
    std::lock_guard<std::mutex> hold(lock);
    auto it = named.find(name);
    return it == named.end() ? 0 : it->second;
}
FAKE void P2PD_SetP2PUpdaterPointer(const wchar_t* name, uint32_t i) {
    FakeLog("set %s %u", FakeNarrow(name).c_str(), i);
    std::lock_guard<std::mutex> hold(lock);
    named[name] = i;
}
FAKE unsigned char P2PD_Start(const wchar_t* name) {
    FakeLog("start %s", FakeNarrow(name).c_str());
    return 1;
}
FAKE unsigned char P2PD_Remove(const wchar_t* name, int deleteData) {
    FakeLog("remove %s %d", FakeNarrow(name).c_str(), deleteData);
    return 1;
}
FAKE void P2PD_torrent_set_seed_mode(const wchar_t* name, int on) {
    FakeLog("seedmode %s %d", FakeNarrow(name).c_str(), on);
}
FAKE void P2PD_torrent_add_url_seed(const wchar_t* name, const char* url) {
    FakeLog("webseed %s %s", FakeNarrow(name).c_str(), url);
}
FAKE void P2PD_torrent_connect_peer(const wchar_t* name, const char* address, int port) {
    FakeLog("peer %s %s %d", FakeNarrow(name).c_str(), address, port);
}
FAKE void P2PD_torrent_remove_all_tracker(const wchar_t* name) {
    FakeLog("notrackers %s", FakeNarrow(name).c_str());
}
FAKE void P2PD_torrent_add_tracker(const wchar_t* name, const char* url) {
    FakeLog("tracker %s %s", FakeNarrow(name).c_str(), url);
}
// A record at the read offsets (other bytes garbage) for the first named
// instance; none for the others.
FAKE int P2PUpdater_GetInfo_2(uint32_t i, const void** record) {
    FakeLog("status %u %s", i, *record ? "dirty" : "null");
    static unsigned char r[5688];
    if (i != 0xA0000001u)
        return 2;
    std::memset(r, 0x5A, sizeof r);
    auto put = [&](size_t at, auto v) { std::memcpy(r + at, &v, sizeof v); };
    put(0, int32_t(9));
    put(8, 0.5f);
    put(5512, int32_t(65536));
    put(5520, int32_t(1));
    put(5524, int32_t(2));
    put(5536, int32_t(3));
    put(5540, int32_t(4));
    *record = r;
    return 5;
}
