// Drives pelicore.dll through its exports against real peers on loopback.
// Run by bt_e2e.sh, which starts the native peers and servers:
//   bt_e2e <mode> <plugin.dll> args...
// Modes: peer, webseed, pair, restart1, restart2, errors, bench, diskfull,
// alive (see below).
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugins/pelicore/pelicore.h"

namespace {

HMODULE Plugin = nullptr;

struct Api {
#define X(name, result, params) decltype(&::name) name = nullptr;
    PELICORE_EXPORTS(X)
#undef X
} P;

int failures = 0;
// clang-format off
#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond);           \
            std::fflush(stdout);                                                    \
            ++failures;                                                             \
        }                                                                           \
    } while (0)
// clang-format on
// clang-format off
#define REQUIRE(cond)                                                               \
    do {                                                                            \
        CHECK(cond);                                                                \
        if (!(cond))                                                                \
            return;                                                                 \
    } while (0)
// clang-format on

std::wstring W(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n ? n - 1 : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    return w;
}

pelicore_status Status(uint32_t t) {
    pelicore_status st;
    std::memset(&st, 0, sizeof st);
    P.torrent_get_torrent_status(t, &st);
    return st;
}

// Polls a torrent until done(status) or the time is up; records each state
// it passes through and whether a peer and a speed were ever seen.
struct Watch {
    std::vector<int> states;
    bool sawPeer = false, sawSpeed = false;
    pelicore_status last{};
    template <class F>
    bool Until(uint32_t t, DWORD ms, F done) {
        DWORD start = GetTickCount();
        for (;;) {
            last = Status(t);
            if (states.empty() || states.back() != last.state)
                states.push_back(last.state);
            sawPeer |= last.num_peers > 0;
            sawSpeed |= last.download_rate > 0;
            if (done(last))
                return true;
            if (GetTickCount() - start > ms)
                return false;
            Sleep(10);
        }
    }
    bool Saw(int state) const {
        for (int s : states)
            if (s == state)
                return true;
        return false;
    }
    void Print(const char* what) const {
        std::printf("%s: states", what);
        for (int s : states)
            std::printf(" %d", s);
        std::printf(", progress %.3f\n", last.progress);
    }
};

bool Seeding(const pelicore_status& s) { return s.state == PELICORE_SEEDING; }

bool SameFiles(const std::wstring& a, const std::wstring& b) {
    auto read = [](const std::wstring& p, std::string& out) {
        HANDLE f = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return false;
        LARGE_INTEGER n;
        GetFileSizeEx(f, &n);
        out.resize((size_t)n.QuadPart);
        DWORD got = 0;
        bool ok =
            out.empty() || (ReadFile(f, out.data(), (DWORD)out.size(), &got, nullptr) && got == out.size());
        CloseHandle(f);
        return ok;
    };
    std::string x, y;
    return read(a, x) && read(b, y) && x == y;
}

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

uint32_t NewListeningSession(int* port) {
    uint32_t s = P.session_create();
    *port = s ? P.session_listen(s, 0, 0, "127.0.0.1") : 0;
    return s;
}

// peer <torrent> <save> <seeder port>: fetch from a native seeder, with a
// download limit, a pause and sequential order on the way.
void ModePeer(char** a) {
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s && port > 0);
    uint32_t t = P.session_add_torrent_from_file_w(s, W(a[0]).c_str(), W(a[1]).c_str(), 0, 0, 1, -1);
    REQUIRE(t);
    CHECK(P.torrent_is_sequential_download(t) == 1);
    P.torrent_set_sequential_download(t, 0);
    CHECK(P.torrent_is_sequential_download(t) == 0);
    P.torrent_set_sequential_download(t, 1);
    CHECK(P.torrent_is_sequential_download(t) == 1);
    P.torrent_set_upload_limit(t, 100000);
    CHECK(P.torrent_get_upload_limit(t) == 100000);
    P.torrent_set_upload_limit(t, -1);
    CHECK(P.torrent_get_upload_limit(t) == -1);
    // Slow enough that what is still requested at the pause (a few seconds
    // of data) leaves part of the torrent for after the resume, however late
    // a busy or emulated machine polls.
    const int limit = 1 << 20;
    P.torrent_set_download_limit(t, limit);
    CHECK(P.torrent_get_download_limit(t) == limit);
    CHECK(P.torrent_is_finished(t) == 0);

    P.torrent_connect_peer(t, "127.0.0.1", std::atoi(a[2]));
    Watch w;
    CHECK(w.Until(t, 60000, [](const pelicore_status& s) { return s.progress >= 0.2f; }));
    // The limit holds: bytes over two seconds, or longer until some arrive
    // (a busy or emulated machine may deliver in bursts).
    int64_t d0 = Status(t).total_wanted_done, d1 = d0;
    DWORD t0 = GetTickCount(), elapsed = 0;
    do {
        Sleep(250);
        d1 = Status(t).total_wanted_done;
        elapsed = GetTickCount() - t0;
    } while (elapsed < 2000 || (d1 == d0 && elapsed < 10000));
    double rate = double(d1 - d0) * 1000.0 / elapsed;
    std::printf("limited rate: %.0f B/s over %lu ms (limit %d)\n", rate, (unsigned long)elapsed, limit);
    CHECK(rate <= limit * 1.5);
    CHECK(d1 > d0);

    // A pause is graceful: requests already sent are still answered, then
    // the connections close. After that nothing more arrives.
    CHECK(P.torrent_pause(t) == 1);
    for (int i = 0; i < 100 && Status(t).num_connections > 0; ++i)
        Sleep(200);
    pelicore_status p0 = Status(t);
    CHECK(p0.num_connections == 0);
    Sleep(1500);
    pelicore_status p1 = Status(t);
    CHECK(p1.flags & PELICORE_PAUSED);
    CHECK(p1.all_time_download - p0.all_time_download <= 16 * 1024);
    CHECK(p1.progress < 1.0f);

    CHECK(P.torrent_resume(t) == 1);
    P.torrent_set_download_limit(t, 0);
    CHECK(P.torrent_get_download_limit(t) == -1);
    CHECK(w.Until(t, 120000, Seeding));
    w.Print("peer");
    CHECK(w.Saw(PELICORE_DOWNLOADING));
    CHECK(w.sawPeer && w.sawSpeed);
    CHECK(!(w.last.flags & PELICORE_PAUSED));
    CHECK(P.torrent_is_finished(t) == 1);
    CHECK(w.last.progress == 1.0f);
    P.session_destroy(s);
    CHECK(P.torrent_is_valid(t) == 0);
}

// webseed <torrent> <save> <url>: fetch from an HTTP server only; trackers
// come and go on the way.
void ModeWebSeed(char** a) {
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s && port > 0);
    uint32_t t = P.session_add_torrent_from_file_w(s, W(a[0]).c_str(), W(a[1]).c_str(), 0, 0, 0, -1);
    REQUIRE(t);
    P.torrent_add_tracker(t, "http://127.0.0.1:9/announce");
    P.torrent_remove_all_tracker(t);
    P.torrent_add_url_seed(t, a[2]);
    Watch w;
    CHECK(w.Until(t, 120000, Seeding));
    w.Print("webseed");
    CHECK(w.Saw(PELICORE_DOWNLOADING));
    CHECK(P.torrent_is_finished(t) == 1);
    P.session_destroy(s);
}

// pair <torrent> <complete dir> <empty dir> <file inside the torrent>: one
// session seeds complete data after checking it, a second one fetches it;
// then ratio, seed mode, removal with data and stale handles.
void ModePair(char** a) {
    std::wstring torrent = W(a[0]), full = W(a[1]), empty = W(a[2]), rel = W(a[3]);
    int pa = 0, pb = 0;
    uint32_t sa = NewListeningSession(&pa);
    REQUIRE(sa && pa > 0);
    uint32_t ta = P.session_add_torrent_from_file_w(sa, torrent.c_str(), full.c_str(), 0, 1, 0, -1);
    REQUIRE(ta);
    Watch wa;
    CHECK(wa.Until(ta, 60000, Seeding));
    wa.Print("complete");
    CHECK(wa.Saw(PELICORE_CHECKING_FILES));
    CHECK(P.torrent_set_seed_mode(ta, 1) == 1);
    CHECK(Status(ta).flags & PELICORE_SEED_MODE);

    uint32_t sb = NewListeningSession(&pb);
    REQUIRE(sb && pb > 0);
    CHECK(pb != pa);
    uint32_t tb = P.session_add_torrent_from_file_w(sb, torrent.c_str(), empty.c_str(), 0, 0, 0, -1);
    REQUIRE(tb);
    CHECK(tb != ta);
    // The same torrent again: the same handle.
    CHECK(P.session_add_torrent_from_file_w(sb, torrent.c_str(), empty.c_str(), 0, 0, 0, -1) == tb);
    P.torrent_connect_peer(tb, "127.0.0.1", pa);
    Watch wb;
    CHECK(wb.Until(tb, 120000, Seeding));
    wb.Print("second session");
    CHECK(wb.Saw(PELICORE_DOWNLOADING));
    CHECK(SameFiles(full + L"\\" + rel, empty + L"\\" + rel));

    // Seed mode off with a ratio of 0.5: the seeder, having uploaded all of
    // it once, stops; seed mode on starts it again.
    CHECK(P.torrent_set_seed_mode(ta, 0) == 1);
    P.torrent_set_ratio(ta, 0.5f);
    Watch wr;
    CHECK(wr.Until(ta, 5000, [](const pelicore_status& s) { return (s.flags & PELICORE_PAUSED) != 0; }));
    P.torrent_set_seed_mode(ta, 1);
    CHECK(wr.Until(ta, 5000, [](const pelicore_status& s) { return (s.flags & PELICORE_PAUSED) == 0; }));

    int limit = -5, downloads = -5, seeds = -5;
    CHECK(P.session_setting_get_active_limit(sa, &limit, &downloads, &seeds) == 1);
    CHECK(limit > 0 && downloads > 0 && seeds > 0);
    CHECK(P.session_setting_set_use_dht(sa) == 1);

    // Removal with data: files and resume data go, the handle is dead.
    std::string hash = Status(tb).info_hash;
    CHECK(P.session_remove_torrent(sa, tb, 1) == 0);  // not this session's
    CHECK(P.session_remove_torrent(sb, tb, 1) == 1);
    CHECK(!Exists(empty + L"\\" + rel));
    CHECK(!Exists(empty + L"\\" + W(hash.c_str()) + L".resume"));
    CHECK(P.torrent_is_valid(tb) == 0);
    CHECK(P.torrent_pause(tb) == 0);
    CHECK(P.torrent_set_seed_mode(tb, 1) == 0);
    pelicore_status sentinel;
    std::memset(&sentinel, 0xAB, sizeof sentinel);
    CHECK(P.torrent_get_torrent_status(tb, &sentinel) == 0);
    CHECK(sentinel.state == (int32_t)0xABABABAB);
    P.torrent_connect_peer(tb, "127.0.0.1", pa);
    P.torrent_set_download_limit(tb, 5);
    CHECK(P.session_remove_torrent(sb, tb, 1) == 0);
    // Session and torrent handles are not interchangeable.
    CHECK(P.torrent_pause(sa) == 0);
    CHECK(P.session_listen(ta, 0, 0, "127.0.0.1") == 0);

    P.session_destroy(sa);
    CHECK(P.torrent_is_valid(ta) == 0);
    P.session_destroy(sa);
    CHECK(P.session_listen(sa, 0, 0, "127.0.0.1") == 0);
    P.session_destroy(sb);
}

// restart1 <torrent> <save> <url>: fetch about half from a web seed, then
// pause and end the session; prints the bytes it has.
void ModeRestart1(char** a) {
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s);
    uint32_t t = P.session_add_torrent_from_file_w(s, W(a[0]).c_str(), W(a[1]).c_str(), 0, 0, 0, -1);
    REQUIRE(t);
    // Slow enough that the pause lands well before the end, however late
    // a busy machine polls.
    P.torrent_set_download_limit(t, 1 << 20);
    P.torrent_add_url_seed(t, a[2]);
    Watch w;
    CHECK(w.Until(t, 60000, [](const pelicore_status& s) { return s.progress >= 0.45f; }));
    CHECK(P.torrent_pause(t) == 1);
    Sleep(500);
    pelicore_status st = Status(t);
    CHECK(st.progress < 0.95f);
    std::string hash = st.info_hash;
    P.session_destroy(s);
    CHECK(Exists(W(a[1]) + L"\\" + W(hash.c_str()) + L".resume"));
    std::printf("HAVE %lld\n", (long long)st.total_wanted_done);
}

// restart2 <torrent> <save> <url>: a new run picks up where restart1 ended
// (before any source is known) and fetches the rest.
void ModeRestart2(char** a) {
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s);
    uint32_t t = P.session_add_torrent_from_file_w(s, W(a[0]).c_str(), W(a[1]).c_str(), 0, 0, 0, -1);
    REQUIRE(t);
    Watch w;
    CHECK(w.Until(t, 30000, [](const pelicore_status& s) {
        return s.state == PELICORE_DOWNLOADING || s.state == PELICORE_SEEDING;
    }));
    std::printf("RESUMED %lld\n", (long long)w.last.total_wanted_done);
    CHECK(w.last.progress >= 0.4f);
    P.torrent_add_url_seed(t, a[2]);
    CHECK(w.Until(t, 120000, Seeding));
    w.Print("restarted");
    P.session_destroy(s);
}

// errors <dir with damaged.torrent, garbage.torrent, empty.torrent> <save>
void ModeErrors(char** a) {
    std::wstring dir = W(a[0]), save = W(a[1]);
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s && port > 0);
    for (const wchar_t* name : {L"damaged.torrent", L"garbage.torrent", L"empty.torrent", L"missing.torrent"})
        CHECK(P.session_add_torrent_from_file_w(s, (dir + L"\\" + name).c_str(), save.c_str(), 0, 0, 0, -1) ==
              0);
    CHECK(P.session_add_torrent_from_file_w(s, L"", save.c_str(), 0, 0, 0, -1) == 0);
    CHECK(P.session_add_torrent_from_file_w(s, nullptr, nullptr, 0, 0, 0, -1) == 0);

    // Handles never issued, and the session given as a torrent.
    for (uint32_t h : {0u, 1u, 2u, 0x1000u, 0x7FFFFFFFu, 0xFFFFFFFFu, s + 1, s}) {
        CHECK(P.torrent_is_valid(h) == 0);
        CHECK(P.torrent_pause(h) == 0);
        CHECK(P.torrent_resume(h) == 0);
        CHECK(P.torrent_is_finished(h) == 0);
        CHECK(P.torrent_set_seed_mode(h, 1) == 0);
        CHECK(P.torrent_get_upload_limit(h) == 0);
        CHECK(P.torrent_get_download_limit(h) == 0);
        CHECK(P.torrent_is_sequential_download(h) == 0);
        pelicore_status st;
        std::memset(&st, 0xAB, sizeof st);
        CHECK(P.torrent_get_torrent_status(h, &st) == 0 && st.state == (int32_t)0xABABABAB);
        P.torrent_connect_peer(h, "127.0.0.1", 1);
        P.torrent_add_url_seed(h, "http://127.0.0.1:9/");
        P.torrent_add_tracker(h, "http://127.0.0.1:9/announce");
        P.torrent_remove_all_tracker(h);
        P.torrent_set_ratio(h, 1.0f);
        P.torrent_set_upload_limit(h, 1);
        P.torrent_set_download_limit(h, 1);
        P.torrent_set_sequential_download(h, 1);
        CHECK(P.session_remove_torrent(s, h, 1) == 0);
        if (h != s) {
            CHECK(P.session_listen(h, 0, 0, "127.0.0.1") == 0);
            CHECK(P.session_setting_set_use_dht(h) == 0);
            int x = 7;
            CHECK(P.session_setting_get_active_limit(h, &x, &x, &x) == 0 && x == 7);
            P.session_destroy(h);
        }
    }
    CHECK(P.session_listen(s, 0, 0, "no address") == 0);
    P.torrent_connect_peer(0x1001, "no address", 80);

    // Two sessions asking for one port range get two ports of it.
    int base = 20000 + (int)(GetCurrentProcessId() % 20000);
    uint32_t s2 = P.session_create();
    int p1 = P.session_listen(s, base, base + 9, "127.0.0.1");
    int p2 = P.session_listen(s2, base, base + 9, "127.0.0.1");
    std::printf("ports %d %d\n", p1, p2);
    CHECK(p1 >= base && p1 <= base + 9);
    CHECK(p2 >= base && p2 <= base + 9);
    CHECK(p1 != p2);
    P.session_destroy(s2);
    P.session_destroy(s);
    CHECK(P.session_listen(s, 0, 0, "127.0.0.1") == 0);
}

// bench <torrent> <save> <seeder port>: prints the seconds a download takes.
// With QV_TRANSFER_PROGRESS set in the environment it also prints
// "progress <done> <total>" (in millionths) whenever the progress changes.
void ModeBench(char** a) {
    bool progress = GetEnvironmentVariableW(L"QV_TRANSFER_PROGRESS", nullptr, 0) != 0;
    long shown = -1;
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s);
    uint32_t t = P.session_add_torrent_from_file_w(s, W(a[0]).c_str(), W(a[1]).c_str(), 0, 0, 0, -1);
    REQUIRE(t);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    P.torrent_connect_peer(t, "127.0.0.1", std::atoi(a[2]));
    Watch w;
    LARGE_INTEGER first{};  // the first payload byte: the seeder has unchoked
    CHECK(w.Until(t, 600000, [&](const pelicore_status& s) {
        if (!first.QuadPart && s.all_time_download > 0)
            QueryPerformanceCounter(&first);
        long now = std::lround(double(s.progress) * 1e6);
        if (progress && now != shown) {
            std::printf("progress %ld 1000000\n", now);
            std::fflush(stdout);
            shown = now;
        }
        return s.progress >= 1.0f;
    }));
    QueryPerformanceCounter(&t1);
    std::printf("SECONDS %.3f\n", double(t1.QuadPart - t0.QuadPart) / f.QuadPart);
    if (first.QuadPart)
        std::printf("TRANSFER SECONDS %.3f (after %.3f s waiting for the seeder)\n",
                    double(t1.QuadPart - first.QuadPart) / f.QuadPart,
                    double(first.QuadPart - t0.QuadPart) / f.QuadPart);
    P.session_destroy(s);
}

// diskfull <torrent> <save> <seeder port>: a download onto a folder that
// fills up must end in an error the status shows, without progress 1, and
// the session must stay usable.
void ModeDiskFull(char** a) {
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s);
    uint32_t t = P.session_add_torrent_from_file_w(s, W(a[0]).c_str(), W(a[1]).c_str(), 0, 0, 0, -1);
    REQUIRE(t);
    P.torrent_connect_peer(t, "127.0.0.1", std::atoi(a[2]));
    Watch w;
    bool ended =
        w.Until(t, 120000, [](const pelicore_status& s) { return s.error[0] || s.progress >= 1.0f; });
    std::printf("ERROR state %d: %s\n", w.last.state, w.last.error);
    CHECK(ended);
    CHECK(w.last.error[0] != 0);
    CHECK(w.last.state == PELICORE_STOPPED_ON_ERROR);  // what a script can read
    CHECK(w.last.download_rate == 0);
    CHECK(w.last.progress < 1.0f);
    // Resuming while the space is still missing keeps it stopped.
    P.torrent_resume(t);
    Sleep(1500);
    pelicore_status resumed = Status(t);
    CHECK(resumed.state == PELICORE_STOPPED_ON_ERROR);
    CHECK(resumed.progress < 1.0f);
    pelicore_status again = Status(t);  // the session still answers
    CHECK(again.num_pieces == w.last.num_pieces);
    P.session_destroy(s);
}

// alive <torrent> <save> <url>: the process frees the plugin and ends with a
// session and a downloading torrent still alive, as when the box closes
// mid-download; it must exit cleanly (no terminate, no crash in code that
// was unloaded).
void ModeAlive(char** a) {
    int port = 0;
    uint32_t s = NewListeningSession(&port);
    REQUIRE(s);
    uint32_t t = P.session_add_torrent_from_file_w(s, W(a[0]).c_str(), W(a[1]).c_str(), 0, 0, 0, -1);
    REQUIRE(t);
    P.torrent_set_download_limit(t, 1 << 20);
    P.torrent_add_url_seed(t, a[2]);
    Watch w;
    CHECK(w.Until(t, 60000, [](const pelicore_status& s) { return s.state == PELICORE_DOWNLOADING; }));
    FreeLibrary(Plugin);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3) {
        std::printf("usage: bt_e2e <mode> <plugin> args...\n");
        return 2;
    }
    HMODULE lib = Plugin = LoadLibraryW(W(argv[2]).c_str());
    if (!lib) {
        std::printf("cannot load %s\n", argv[2]);
        return 1;
    }
// clang-format off
#define X(name, result, params)                                                    \
    P.name = reinterpret_cast<decltype(P.name)>(reinterpret_cast<void*>(GetProcAddress(lib, #name))); \
    if (!P.name) {                                                                \
        std::printf("missing export %s\n", #name);                                \
        return 1;                                                                 \
    }
    // clang-format on
    PELICORE_EXPORTS(X)
#undef X
    struct {
        const char* name;
        int args;
        void (*run)(char**);
    } modes[] = {{"peer", 3, ModePeer},         {"webseed", 3, ModeWebSeed},   {"pair", 4, ModePair},
                 {"restart1", 3, ModeRestart1}, {"restart2", 3, ModeRestart2}, {"errors", 2, ModeErrors},
                 {"bench", 3, ModeBench},       {"diskfull", 3, ModeDiskFull}, {"alive", 3, ModeAlive}};
    for (auto& m : modes)
        if (!std::strcmp(argv[1], m.name)) {
            if (argc < 3 + m.args) {
                std::printf("%s needs %d arguments\n", m.name, m.args);
                return 2;
            }
            m.run(argv + 3);
            if (failures)
                return 1;
            std::printf("QV-TEST-PASSED\n");
            return 0;
        }
    std::printf("unknown mode %s\n", argv[1]);
    return 2;
}
