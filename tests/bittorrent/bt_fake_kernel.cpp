// A stand-in for the kernel plugin that records each call, for the binding
// tests: fixed results that show how the host converts them, a status record
// filled at the read offsets (other bytes garbage), and no
// torrent_set_seed_mode export, to show the default of a missing export.
#define PELICORE_BUILDING
#include "plugins/pelicore/pelicore.h"
#include "tests/support/fake_plugin.h"

#include <cstdint>
#include <cstring>

namespace {
// The top bit is set from the start, so the first handle logs as 2147483649 under %u and would be
// negative if read as a signed int.
uint32_t nextSession = 0x80000001u;
}  // namespace

FAKE uint32_t session_create() { return nextSession++; }
FAKE void session_destroy(uint32_t s) { FakeLog("destroy %u", s); }
FAKE int session_listen(uint32_t s, int first, int last, const char* iface) {
    FakeLog("listen %u %d %d %s", s, first, last, iface);
    // Negative, so a result converted as unsigned would show up as 4294967291.
    return -5;
}
FAKE int session_setting_set_use_dht(uint32_t s) {
    FakeLog("dht %u", s);
    return 1;
}
FAKE uint32_t session_add_torrent_from_file_w(uint32_t s, const wchar_t* file, const wchar_t* dir, int f1,
                                              int f2, int f3, int n) {
    FakeLog("add %u %s %s %d %d %d %d", s, FakeNarrow(file, "").c_str(), FakeNarrow(dir, "").c_str(), f1, f2,
            f3, n);
    // Reads as 4294967294 when kept unsigned and as -2 when treated as signed.
    return 0xFFFFFFFEu;
}
FAKE uint32_t session_remove_torrent(uint32_t s, uint32_t t, int del) {
    FakeLog("remove %u %u %d", s, t, del);
    return 0xFFFFFFFFu;
}
FAKE int session_setting_get_active_limit(uint32_t s, int* limit, int* downloads, int* seeds) {
    // Reads the three values before overwriting them, so the caller must have initialised them.
    // They print without separators: three zeros give "000".
    FakeLog("info %u %d%d%d", s, *limit, *downloads, *seeds);
    *limit = 15;
    *downloads = -3;
    *seeds = 5;
    return 1;
}
FAKE void torrent_connect_peer(uint32_t t, const char* address, int port) {
    FakeLog("peer %u %s %d", t, address, port);
}
FAKE void torrent_add_url_seed(uint32_t t, const char* url) { FakeLog("webseed %u %s", t, url); }
FAKE void torrent_remove_all_tracker(uint32_t t) { FakeLog("notrackers %u", t); }
FAKE void torrent_add_tracker(uint32_t t, const char* url) { FakeLog("tracker %u %s", t, url); }
FAKE int torrent_get_torrent_status(uint32_t t, void* record) {
    unsigned char* r = static_cast<unsigned char*>(record);
    bool zeroed = true;
    // Must run before the fill below, since it checks the record as the caller passed it in.
    for (int i = 0; i < 5688; ++i)
        zeroed &= r[i] == 0;
    FakeLog("status %u %s", t, zeroed ? "zeroed" : "dirty");
    // The call is already logged, but the record stays exactly as the caller left it.
    if (t == 777)
        return 0;
    // An int read from an offset not written below comes out as 0x5A5A5A5A, not as a plausible
    // zero.
    std::memset(r, 0x5A, 5688);
    // The argument's type sets how many bytes are written, hence the int32_t casts and the f
    // suffix: a double at 8 would run on to offset 15.
    auto put = [&](size_t at, auto v) { std::memcpy(r + at, &v, sizeof v); };
    // Torrent 88 gets state 8 too, but no reason text, so its bytes at 608 stay 0x5A.
    put(0, int32_t(t == 8 || t == 88 ? 8 : 3));
    if (t == 8) {  // stopped on an error, with its reason
        static const char reason[] = "not enough disk space: \xe7\xa3\x81\xe7\x9b\x98 full";
        // sizeof includes the terminating null, without which the text would run on into the 0x5A
        // filler.
        std::memcpy(r + 608, reason, sizeof reason);
    }
    put(8, 0.25f);
    put(5512, int32_t(123456));
    put(5520, int32_t(2));
    put(5524, int32_t(7));
    put(5536, int32_t(11));
    put(5540, int32_t(13));
    return 1;
}
FAKE int torrent_is_finished(uint32_t t) {
    FakeLog("finished %u", t);
    return 1;
}
FAKE int torrent_is_valid(uint32_t t) {
    FakeLog("valid %u", t);
    return 1;
}
FAKE int torrent_pause(uint32_t t) {
    FakeLog("pause %u", t);
    return 1;
}
FAKE int torrent_resume(uint32_t t) {
    FakeLog("resume %u", t);
    return 1;
}
FAKE void torrent_set_ratio(uint32_t t, float ratio) { FakeLog("ratio %u %g", t, ratio); }
FAKE void torrent_set_upload_limit(uint32_t t, int v) { FakeLog("ulimit %u %d", t, v); }
FAKE void torrent_set_download_limit(uint32_t t, int v) { FakeLog("dlimit %u %d", t, v); }
FAKE int torrent_get_upload_limit(uint32_t t) {
    FakeLog("getulimit %u", t);
    return -1;
}
FAKE int torrent_get_download_limit(uint32_t t) {
    FakeLog("getdlimit %u", t);
    // Fixed, whatever torrent_set_download_limit was given before, as the setters only log.
    return 204800;
}
FAKE void torrent_set_sequential_download(uint32_t t, int on) { FakeLog("sequential %u %d", t, on); }
FAKE int torrent_is_sequential_download(uint32_t t) {
    FakeLog("issequential %u", t);
    return 1;
}
