// pelicore.dll: sessions and torrents over libtorrent behind 32-bit handles.
// See pelicore.h for what each export means.
#define PELICORE_BUILDING
#include "plugins/pelicore/pelicore.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- Text and files ----

std::wstring Wide(const std::string& s) {
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

std::string Narrow(const wchar_t* w) {
    if (!w || !*w)
        return {};
    int len = (int)wcslen(w);
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    return s;
}

bool ReadWholeFile(const std::wstring& path, std::vector<char>& out, int64_t limit) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart <= limit;
    if (ok) {
        out.resize((size_t)size.QuadPart);
        DWORD got = 0;
        ok = out.empty() || (ReadFile(f, out.data(), (DWORD)out.size(), &got, nullptr) && got == out.size());
    }
    CloseHandle(f);
    return ok;
}

// Written beside, then moved over the old file, so a crash never leaves a
// half-written resume file.
bool ReplaceFile(const std::wstring& path, const std::vector<char>& data) {
    std::wstring tmp = path + L".part";
    HANDLE f =
        CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    bool ok = WriteFile(f, data.data(), (DWORD)data.size(), &put, nullptr) && put == data.size();
    CloseHandle(f);
    if (ok)
        ok = MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok)
        DeleteFileW(tmp.c_str());
    return ok;
}

std::string Hex(const lt::sha1_hash& h) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : h) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The hash that names a torrent's resume file.
std::string KeyHex(const lt::info_hash_t& ih) { return Hex(ih.has_v1() ? ih.v1 : ih.get_best()); }

std::wstring ResumePath(const std::string& savePath, const lt::info_hash_t& ih) {
    return Wide(savePath) + L"\\" + Wide(KeyHex(ih)) + L".resume";
}

// "D:\games\x\" -> "D:\games\x"; a drive root keeps its backslash.
std::string CleanSavePath(const wchar_t* dir) {
    std::string s = Narrow(dir);
    while (s.size() > 1 && (s.back() == '\\' || s.back() == '/') && !(s.size() == 3 && s[1] == ':'))
        s.pop_back();
    return s;
}

// ---- Handles ----

struct Session {
    uint32_t id = 0;
    std::unique_ptr<lt::session> ses;
    std::thread pump;
    std::atomic<bool> stopping{false};
    std::mutex m;  // guards deleted
    std::condition_variable cv;
    std::set<std::string> deleted;  // key hashes whose files are gone (or failed to go)
};

struct Torrent {
    uint32_t id = 0;
    uint32_t session = 0;
    lt::torrent_handle h;
    std::string key;  // KeyHex of the torrent
    std::wstring resumePath;
    std::atomic<bool> seedMode{false};
    std::atomic<float> ratio{0};
    std::atomic<bool> stoppedByRatio{false};
    std::mutex stopLock;     // guards stopReason
    std::string stopReason;  // why the plugin stopped the torrent ("" = it did not)
};

// The tables are never destroyed. A process may end with sessions alive; by
// the time the DLL's destructors would run, the system has already stopped
// the sessions' threads, and destroying a Session then (a joinable
// std::thread, a session waiting for its network thread) ends the process
// with "terminate called" instead of a clean exit.
std::mutex g_lock;  // guards the tables and the counter
auto& g_sessions = *new std::map<uint32_t, std::shared_ptr<Session>>;
auto& g_torrents = *new std::map<uint32_t, std::shared_ptr<Torrent>>;
uint32_t g_last = 0x1000;

// Never 0, never reused while the process lives (until 2^32 handles).
uint32_t IssueHandle() {
    do
        ++g_last;
    while (g_last == 0 || g_sessions.count(g_last) || g_torrents.count(g_last));
    return g_last;
}

std::shared_ptr<Session> FindSession(uint32_t id) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_sessions.find(id);
    return it == g_sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Torrent> FindTorrent(uint32_t id) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_torrents.find(id);
    return it == g_torrents.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Torrent>> TorrentsOf(uint32_t session) {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<std::shared_ptr<Torrent>> v;
    for (auto& [id, t] : g_torrents)
        if (t->session == session)
            v.push_back(t);
    return v;
}

// ---- Resume data and the session's alert pump ----

constexpr auto kSaveFlags = lt::torrent_handle::flush_disk_cache;

void WriteResume(const lt::add_torrent_params& p) {
    ReplaceFile(ResumePath(p.save_path, p.info_hashes), lt::write_resume_data_buf(p));
}

void StopOnFileError(Session& s, const lt::file_error_alert& e);

// Handles what is queued; returns how many resume-data requests it answered.
int HandleAlerts(Session& s) {
    std::vector<lt::alert*> alerts;
    s.ses->pop_alerts(&alerts);
    int answered = 0;
    for (lt::alert* a : alerts) {
        if (auto* r = lt::alert_cast<lt::save_resume_data_alert>(a)) {
            WriteResume(r->params);
            ++answered;
        } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
            ++answered;
        } else if (auto* fe = lt::alert_cast<lt::file_error_alert>(a)) {
            StopOnFileError(s, *fe);
        } else if (auto* f = lt::alert_cast<lt::torrent_finished_alert>(a)) {
            f->handle.save_resume_data(kSaveFlags);
        } else if (auto* d = lt::alert_cast<lt::torrent_deleted_alert>(a)) {
            std::lock_guard<std::mutex> g(s.m);
            s.deleted.insert(KeyHex(d->info_hashes));
            s.cv.notify_all();
        } else if (auto* df = lt::alert_cast<lt::torrent_delete_failed_alert>(a)) {
            std::lock_guard<std::mutex> g(s.m);
            s.deleted.insert(KeyHex(df->info_hashes));
            s.cv.notify_all();
        }
    }
    return answered;
}

// ---- Disk space ----
//
// A torrent whose remaining bytes no longer fit on its volume is stopped
// (paused) with a reason that its status shows: at once when it is added,
// and by the session's pump while it runs, before the disk runs out. The
// disk can still fill between two looks (another program writes to it), so
// a write that fails stops the torrent too: writes are plain file writes
// (never through a mapping, where a full disk is a fault in the middle of a
// copy, not an error), and the pump turns libtorrent's file error into the
// stop. Left alone, libtorrent would put the torrent in upload mode on a
// full disk: it stays "downloading" at the same percentage for ever.

// Bytes the caller may still write on the volume holding path (the nearest
// folder of it that exists); -1 when unknown.
int64_t FreeBytes(const std::string& path) {
    std::wstring dir = Wide(path);
    for (;;) {
        ULARGE_INTEGER avail;
        std::wstring probe = dir;
        if (!probe.empty() && probe.back() != L'\\' && probe.back() != L'/')
            probe += L'\\';
        if (!dir.empty() && GetDiskFreeSpaceExW(probe.c_str(), &avail, nullptr, nullptr))
            return (int64_t)avail.QuadPart;
        size_t cut = dir.find_last_of(L"\\/");
        if (cut == std::wstring::npos || cut == 0)
            return -1;
        dir.resize(cut);
    }
}

std::string MiB(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", (double)bytes / (1 << 20));
    return text;
}

std::string NoSpaceReason(int64_t needed, int64_t available) {
    return "not enough disk space: " + MiB(needed) + " still to write, " + MiB(available) + " free";
}

// Bytes of the torrent's files already on disk (each file counted up to its
// size in the torrent).
int64_t BytesOnDisk(const lt::torrent_info& ti, const std::string& savePath) {
    const lt::file_storage& fs = ti.files();
    int64_t total = 0;
    for (lt::file_index_t i : fs.file_range()) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(Wide(fs.file_path(i, savePath)).c_str(), GetFileExInfoStandard, &data)) {
            int64_t size = ((int64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
            total += size < fs.file_size(i) ? size : fs.file_size(i);
        }
    }
    return total;
}

// What a torrent still has to write: the wanted bytes not yet verified, less
// the blocks of unfinished pieces that are written or being written.
int64_t BytesToWrite(const lt::torrent_handle& h, const lt::torrent_status& st) {
    int64_t left = st.total_wanted - st.total_wanted_done;
    std::vector<lt::partial_piece_info> queue;
    h.get_download_queue(queue);
    for (const lt::partial_piece_info& piece : queue)
        left -= (int64_t)(piece.finished + piece.writing) * lt::default_block_size;
    return left > 0 ? left : 0;
}

std::string StopReason(Torrent& t) {
    std::lock_guard<std::mutex> g(t.stopLock);
    return t.stopReason;
}

void StopWith(Torrent& t, const std::string& reason) {
    {
        std::lock_guard<std::mutex> g(t.stopLock);
        t.stopReason = reason;
    }
    t.h.unset_flags(lt::torrent_flags::auto_managed);
    t.h.pause();
    t.h.save_resume_data(kSaveFlags);
}

bool IsDiskFull(const lt::error_code& ec) {
    return ec == boost::system::errc::no_space_on_device ||
           (ec.category() == boost::system::system_category() &&
            (ec.value() == ERROR_DISK_FULL || ec.value() == ERROR_HANDLE_DISK_FULL));
}

std::string FileErrorReason(const lt::file_error_alert& e) {
    std::string file = e.filename();
    std::string what;
    switch (e.op) {
    case lt::operation_t::file_write:
    case lt::operation_t::partfile_write:
        what = "write";
        break;
    case lt::operation_t::file_read:
    case lt::operation_t::partfile_read:
        what = "read";
        break;
    case lt::operation_t::file_open:
        what = "open";
        break;
    default:
        what = "use";
        break;
    }
    if (IsDiskFull(e.error)) {
        std::string reason = "not enough disk space: the disk is full";
        if (!file.empty())
            reason += ", could not write " + file;
        return reason;
    }
    std::string message = e.error.message();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return "could not " + what + (file.empty() ? std::string() : " " + file) + ": " + message;
}

void StopOnFileError(Session& s, const lt::file_error_alert& e) {
    for (auto& t : TorrentsOf(s.id)) {
        if (!(t->h == e.handle))
            continue;
        if (StopReason(*t).empty())
            StopWith(*t, FileErrorReason(e));
        return;
    }
}

// The reason a running download has to stop for lack of space, or "".
std::string SpaceShortage(Torrent& t) {
    lt::torrent_status st = t.h.status(lt::torrent_handle::query_save_path);
    if ((st.flags & lt::torrent_flags::paused) || st.is_finished ||
        st.state != lt::torrent_status::downloading)
        return {};
    int64_t needed = BytesToWrite(t.h, st);
    int64_t available = FreeBytes(st.save_path);
    return available >= 0 && needed > available ? NoSpaceReason(needed, available) : std::string();
}

void GuardDiskSpace(Session& s) {
    for (auto& t : TorrentsOf(s.id)) {
        if (!StopReason(*t).empty())
            continue;
        std::string reason = SpaceShortage(*t);
        if (!reason.empty())
            StopWith(*t, reason);
    }
}

// Seed mode off and a share ratio set: a complete torrent that has uploaded
// ratio times its size stops.
void ApplyRatios(Session& s) {
    for (auto& t : TorrentsOf(s.id)) {
        float ratio = t->ratio;
        if (ratio <= 0 || t->seedMode || t->stoppedByRatio)
            continue;
        lt::torrent_status st = t->h.status({});
        if (!st.is_seeding || (st.flags & lt::torrent_flags::paused) || st.total_wanted <= 0)
            continue;
        if ((double)st.all_time_upload >= (double)ratio * (double)st.total_wanted) {
            t->h.unset_flags(lt::torrent_flags::auto_managed);
            t->h.pause();
            t->h.save_resume_data(kSaveFlags);
            t->stoppedByRatio = true;
        }
    }
}

void Pump(Session* s) {
    auto lastSave = Clock::now(), lastRatio = Clock::now(), lastSpace = Clock::now();
    while (!s->stopping) {
        try {
            s->ses->wait_for_alert(250ms);
            HandleAlerts(*s);
            auto now = Clock::now();
            if (now - lastSpace >= 200ms) {
                GuardDiskSpace(*s);
                lastSpace = now;
            }
            if (now - lastRatio >= 1s) {
                ApplyRatios(*s);
                lastRatio = now;
            }
            if (now - lastSave >= 30s) {
                for (auto& t : TorrentsOf(s->id))
                    if (t->h.need_save_resume_data())
                        t->h.save_resume_data(kSaveFlags);
                lastSave = now;
            }
        } catch (...) {
            std::this_thread::sleep_for(100ms);
        }
    }
}

// Runs f on a known torrent; a refused handle or a failing call gives fail.
template <class F, class R>
R WithTorrent(uint32_t id, R fail, F f) {
    auto t = FindTorrent(id);
    if (!t)
        return fail;
    try {
        return f(*t);
    } catch (...) {
        return fail;
    }
}

template <class F>
void WithTorrent(uint32_t id, F f) {
    WithTorrent(id, 0, [&](Torrent& t) {
        f(t);
        return 0;
    });
}

}  // namespace

// A session's threads run this library's code until the session is
// destroyed, or until the process ends; a FreeLibrary before then would pull
// the code from under them, so the first session pins the library.
static void KeepLoaded() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepLoaded), &self);
}

// ---- Sessions ----

// A fast peer (a LAN, a seed box) can deliver far more than the defaults let
// through: deeper request queues, larger socket buffers, more bytes queued
// for the disk and two hashing threads keep the line and the disk busy.
// Slow peers are not hurt: each queue only fills as fast as its peer sends.
static void TuneForFastPeers(lt::settings_pack& sp) {
    sp.set_int(lt::settings_pack::max_out_request_queue, 1500);
    sp.set_int(lt::settings_pack::max_allowed_in_request_queue, 2000);
    sp.set_int(lt::settings_pack::request_queue_time, 5);
    sp.set_int(lt::settings_pack::recv_socket_buffer_size, 4 << 20);
    sp.set_int(lt::settings_pack::send_socket_buffer_size, 4 << 20);
    sp.set_int(lt::settings_pack::send_buffer_watermark, 4 << 20);
    sp.set_int(lt::settings_pack::send_buffer_low_watermark, 1 << 20);
    sp.set_int(lt::settings_pack::max_queued_disk_bytes, 16 << 20);
    sp.set_int(lt::settings_pack::hashing_threads, 2);
    sp.set_int(lt::settings_pack::aio_threads, 4);
}

uint32_t session_create(void) {
    try {
        lt::settings_pack sp;
        sp.set_int(lt::settings_pack::alert_mask,
                   lt::alert_category::error | lt::alert_category::status | lt::alert_category::storage);
        sp.set_str(lt::settings_pack::listen_interfaces, "");
        sp.set_bool(lt::settings_pack::enable_dht, false);
        sp.set_bool(lt::settings_pack::enable_lsd, false);
        sp.set_bool(lt::settings_pack::enable_upnp, false);
        sp.set_bool(lt::settings_pack::enable_natpmp, false);
        sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
        sp.set_int(lt::settings_pack::mixed_mode_algorithm, lt::settings_pack::prefer_tcp);
        // Peers are called over TCP. libtorrent would try uTP first with every
        // peer it has not yet heard from, and a peer without uTP (aria2, most
        // seed boxes) answers nothing: the TCP attempt came only after the
        // uTP connect timed out, about six seconds later. uTP is also far
        // slower here (a system call per small datagram). Peers that call us
        // over uTP are still accepted.
        sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        sp.set_str(lt::settings_pack::user_agent, "pelicore/1.0");
        sp.set_str(lt::settings_pack::peer_fingerprint, "-PC0100-");
        // Plain writes: a full disk is then an error on the write that hits it.
        sp.set_int(lt::settings_pack::disk_write_mode, lt::settings_pack::always_pwrite);
        TuneForFastPeers(sp);
        auto s = std::make_shared<Session>();
        s->ses = std::make_unique<lt::session>(lt::session_params(std::move(sp)));
        {
            std::lock_guard<std::mutex> g(g_lock);
            s->id = IssueHandle();
            g_sessions[s->id] = s;
        }
        s->pump = std::thread(Pump, s.get());
        KeepLoaded();
        return s->id;
    } catch (...) {
        return 0;
    }
}

void session_destroy(uint32_t session) {
    std::shared_ptr<Session> s;
    std::vector<std::shared_ptr<Torrent>> torrents;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_sessions.find(session);
        if (it == g_sessions.end())
            return;
        s = it->second;
        g_sessions.erase(it);
        for (auto t = g_torrents.begin(); t != g_torrents.end();)
            if (t->second->session == session) {
                torrents.push_back(t->second);
                t = g_torrents.erase(t);
            } else {
                ++t;
            }
    }
    s->stopping = true;
    if (s->pump.joinable())
        s->pump.join();
    try {
        s->ses->pause();
        int outstanding = 0;
        for (auto& t : torrents)
            if (t->h.is_valid()) {
                t->h.save_resume_data(kSaveFlags);
                ++outstanding;
            }
        auto deadline = Clock::now() + 10s;
        while (outstanding > 0 && Clock::now() < deadline) {
            s->ses->wait_for_alert(100ms);
            outstanding -= HandleAlerts(*s);
        }
    } catch (...) {
    }
    s->ses.reset();
}

int session_listen(uint32_t session, int first_port, int last_port, const char* iface) {
    auto s = FindSession(session);
    if (!s || first_port < 0 || first_port > 65535)
        return 0;
    if (last_port < first_port)
        last_port = first_port;
    if (last_port > 65535)
        last_port = 65535;
    std::string ip = iface && *iface ? iface : "0.0.0.0";
    lt::error_code ec;
    lt::address addr = lt::make_address(ip, ec);
    if (ec)
        return 0;
    std::string listenAt = (addr.is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(first_port);
    try {
        lt::settings_pack sp;
        sp.set_str(lt::settings_pack::listen_interfaces, listenAt);
        sp.set_int(lt::settings_pack::max_retry_port_bind, last_port - first_port);
        s->ses->apply_settings(std::move(sp));
        // Binding happens on the session's thread.
        auto deadline = Clock::now() + 5s;
        do {
            int port = s->ses->listen_port();
            if (port != 0 && (first_port == 0 || (port >= first_port && port <= last_port)))
                return port;
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < deadline);
    } catch (...) {
    }
    return 0;
}

int session_setting_set_use_dht(uint32_t session) {
    auto s = FindSession(session);
    if (!s)
        return 0;
    try {
        lt::settings_pack sp;
        sp.set_bool(lt::settings_pack::enable_dht, true);
        s->ses->apply_settings(std::move(sp));
        return 1;
    } catch (...) {
        return 0;
    }
}

uint32_t session_add_torrent_from_file_w(uint32_t session, const wchar_t* torrent_file,
                                         const wchar_t* save_dir, int paused, int complete, int sequential,
                                         int upload_limit) {
    auto s = FindSession(session);
    if (!s || !torrent_file || !*torrent_file || !save_dir || !*save_dir)
        return 0;
    try {
        std::vector<char> buf;
        if (!ReadWholeFile(torrent_file, buf, 64 << 20))
            return 0;
        lt::error_code ec;
        auto ti = std::make_shared<lt::torrent_info>(lt::span<char const>(buf), ec, lt::from_span);
        if (ec)
            return 0;
        std::string savePath = CleanSavePath(save_dir);
        if (savePath.empty())
            return 0;

        // Already in this session: the handle it has.
        lt::torrent_handle existing = s->ses->find_torrent(ti->info_hashes().get_best());
        if (existing.is_valid()) {
            std::lock_guard<std::mutex> g(g_lock);
            for (auto& [id, t] : g_torrents)
                if (t->session == session && t->h == existing)
                    return id;
            return 0;
        }

        lt::add_torrent_params p;
        std::wstring resumePath = ResumePath(savePath, ti->info_hashes());
        std::vector<char> rbuf;
        if (ReadWholeFile(resumePath, rbuf, 64 << 20)) {
            lt::error_code rec;
            lt::add_torrent_params r = lt::read_resume_data(rbuf, rec);
            bool usable = !rec && r.info_hashes == ti->info_hashes();
            if (usable && complete) {
                // Complete by the caller's word: only resume data that agrees
                // spares the full check.
                usable =
                    r.have_pieces.size() == ti->num_pieces() && r.have_pieces.count() == ti->num_pieces();
            }
            if (usable)
                p = std::move(r);
        }
        p.ti = ti;
        p.save_path = savePath;
        p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed |
                     lt::torrent_flags::sequential_download | lt::torrent_flags::seed_mode |
                     lt::torrent_flags::upload_mode | lt::torrent_flags::stop_when_ready);
        p.flags |= paused ? lt::torrent_flags::paused : lt::torrent_flags::auto_managed;
        if (sequential)
            p.flags |= lt::torrent_flags::sequential_download;
        p.upload_limit = upload_limit > 0 ? upload_limit : -1;

        // A download that cannot fit does not start: it is added stopped,
        // with the reason in its status.
        std::string noSpace;
        if (!complete) {
            int64_t needed = ti->total_size() - BytesOnDisk(*ti, savePath);
            int64_t available = FreeBytes(savePath);
            if (available >= 0 && needed > available) {
                noSpace = NoSpaceReason(needed, available);
                p.flags &= ~lt::torrent_flags::auto_managed;
                p.flags |= lt::torrent_flags::paused;
            }
        }

        lt::torrent_handle h = s->ses->add_torrent(std::move(p), ec);
        if (ec || !h.is_valid())
            return 0;
        auto t = std::make_shared<Torrent>();
        t->session = session;
        t->h = h;
        t->key = KeyHex(ti->info_hashes());
        t->resumePath = resumePath;
        t->stopReason = noSpace;
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_sessions.count(session)) {  // destroyed meanwhile
            return 0;
        }
        t->id = IssueHandle();
        g_torrents[t->id] = t;
        return t->id;
    } catch (...) {
        return 0;
    }
}

uint32_t session_remove_torrent(uint32_t session, uint32_t torrent, int delete_data) {
    auto s = FindSession(session);
    if (!s)
        return 0;
    std::shared_ptr<Torrent> t;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = g_torrents.find(torrent);
        if (it == g_torrents.end() || it->second->session != session)
            return 0;
        t = it->second;
        g_torrents.erase(it);
    }
    try {
        if (!delete_data) {
            s->ses->remove_torrent(t->h);
            return 1;
        }
        {
            std::lock_guard<std::mutex> g(s->m);
            s->deleted.erase(t->key);
        }
        s->ses->remove_torrent(t->h, lt::session::delete_files);
        {
            std::unique_lock<std::mutex> g(s->m);
            s->cv.wait_for(g, 10s, [&] { return s->deleted.count(t->key) != 0; });
            s->deleted.erase(t->key);
        }
        DeleteFileW(t->resumePath.c_str());
        return 1;
    } catch (...) {
        return 0;
    }
}

int session_setting_get_active_limit(uint32_t session, int* active_limit, int* active_downloads,
                                     int* active_seeds) {
    auto s = FindSession(session);
    if (!s)
        return 0;
    try {
        lt::settings_pack sp = s->ses->get_settings();
        if (active_limit)
            *active_limit = sp.get_int(lt::settings_pack::active_limit);
        if (active_downloads)
            *active_downloads = sp.get_int(lt::settings_pack::active_downloads);
        if (active_seeds)
            *active_seeds = sp.get_int(lt::settings_pack::active_seeds);
        return 1;
    } catch (...) {
        return 0;
    }
}

// ---- Torrents ----

void torrent_connect_peer(uint32_t torrent, const char* address, int port) {
    if (!address || port <= 0 || port > 65535)
        return;
    WithTorrent(torrent, [&](Torrent& t) {
        lt::error_code ec;
        lt::address a = lt::make_address(address, ec);
        if (ec)
            return;
        t.h.connect_peer(lt::tcp::endpoint(a, (unsigned short)port));
    });
}

void torrent_add_url_seed(uint32_t torrent, const char* url) {
    if (!url || !*url)
        return;
    WithTorrent(torrent, [&](Torrent& t) { t.h.add_url_seed(url); });
}

void torrent_remove_all_tracker(uint32_t torrent) {
    WithTorrent(torrent, [&](Torrent& t) { t.h.replace_trackers({}); });
}

void torrent_add_tracker(uint32_t torrent, const char* url) {
    if (!url || !*url)
        return;
    WithTorrent(torrent, [&](Torrent& t) { t.h.add_tracker(lt::announce_entry(url)); });
}

int torrent_set_seed_mode(uint32_t torrent, int on) {
    return WithTorrent(torrent, 0, [&](Torrent& t) {
        t.seedMode = on != 0;
        if (on && t.stoppedByRatio.exchange(false)) {
            t.h.set_flags(lt::torrent_flags::auto_managed);
            t.h.resume();
        }
        return 1;
    });
}

int torrent_get_torrent_status(uint32_t torrent, void* record) {
    if (!record)
        return 0;
    return WithTorrent(torrent, 0, [&](Torrent& t) {
        lt::torrent_status st = t.h.status(lt::torrent_handle::query_name);
        pelicore_status r;
        std::memset(&r, 0, sizeof r);
        std::string stopped = StopReason(t);
        if (stopped.empty() && st.errc)
            stopped = st.errc.message();
        // A torrent stopped by an error (a full disk, a file that cannot be
        // written) shows it in its state, so a script sees it has ended.
        r.state = stopped.empty() ? (int32_t)st.state : PELICORE_STOPPED_ON_ERROR;
        r.flags = ((st.flags & lt::torrent_flags::paused) ? PELICORE_PAUSED : 0) |
                  ((st.flags & lt::torrent_flags::auto_managed) ? PELICORE_AUTO_MANAGED : 0) |
                  ((st.flags & lt::torrent_flags::sequential_download) ? PELICORE_SEQUENTIAL : 0) |
                  (t.seedMode ? PELICORE_SEED_MODE : 0) | (stopped.empty() ? 0 : PELICORE_ERROR);
        r.progress = st.progress;
        r.pieces_done = st.num_pieces;
        r.total_wanted = st.total_wanted;
        r.total_wanted_done = st.total_wanted_done;
        r.all_time_download = st.all_time_download;
        r.all_time_upload = st.all_time_upload;
        std::snprintf(r.info_hash, sizeof r.info_hash, "%s", t.key.c_str());
        std::snprintf(r.name, sizeof r.name, "%s", st.name.c_str());
        std::snprintf(r.error, sizeof r.error, "%s", stopped.c_str());
        r.download_rate = stopped.empty() ? st.download_payload_rate : 0;
        r.upload_rate = st.upload_payload_rate;
        r.num_seeds = st.num_seeds;
        r.num_peers = st.num_peers;
        r.num_connections = st.num_connections;
        auto ti = t.h.torrent_file();
        r.num_pieces = ti ? ti->num_pieces() : 0;
        r.list_seeds = st.list_seeds;
        r.list_peers = st.list_peers;
        int ul = t.h.upload_limit(), dl = t.h.download_limit();
        r.upload_limit = ul > 0 ? ul : -1;
        r.download_limit = dl > 0 ? dl : -1;
        r.ratio = t.ratio;
        std::memcpy(record, &r, sizeof r);
        return 1;
    });
}

int torrent_is_finished(uint32_t torrent) {
    return WithTorrent(torrent, 0, [&](Torrent& t) { return t.h.status({}).is_finished ? 1 : 0; });
}

int torrent_is_valid(uint32_t torrent) {
    return WithTorrent(torrent, 0, [&](Torrent& t) { return t.h.is_valid() ? 1 : 0; });
}

int torrent_pause(uint32_t torrent) {
    return WithTorrent(torrent, 0, [&](Torrent& t) {
        t.h.unset_flags(lt::torrent_flags::auto_managed);
        t.h.pause(lt::torrent_handle::graceful_pause);
        t.h.save_resume_data(kSaveFlags);
        return 1;
    });
}

int torrent_resume(uint32_t torrent) {
    return WithTorrent(torrent, 0, [&](Torrent& t) {
        t.stoppedByRatio = false;
        if (!StopReason(t).empty()) {
            // Stopped for lack of space: it starts again only once its
            // remaining bytes fit.
            lt::torrent_status st = t.h.status(lt::torrent_handle::query_save_path);
            int64_t needed = st.has_metadata ? BytesToWrite(t.h, st) : 0;
            int64_t available = FreeBytes(st.save_path);
            if (available >= 0 && needed > available) {
                StopWith(t, NoSpaceReason(needed, available));
                return 1;
            }
            std::lock_guard<std::mutex> g(t.stopLock);
            t.stopReason.clear();
        }
        if (t.h.status({}).errc)
            t.h.clear_error();
        // A failed write leaves libtorrent's upload mode on.
        t.h.unset_flags(lt::torrent_flags::upload_mode);
        t.h.set_flags(lt::torrent_flags::auto_managed);
        t.h.resume();
        return 1;
    });
}

void torrent_set_ratio(uint32_t torrent, float ratio) {
    WithTorrent(torrent, [&](Torrent& t) { t.ratio = ratio > 0 ? ratio : 0.0f; });
}

void torrent_set_upload_limit(uint32_t torrent, int bytes_per_second) {
    WithTorrent(torrent,
                [&](Torrent& t) { t.h.set_upload_limit(bytes_per_second > 0 ? bytes_per_second : -1); });
}

void torrent_set_download_limit(uint32_t torrent, int bytes_per_second) {
    WithTorrent(torrent,
                [&](Torrent& t) { t.h.set_download_limit(bytes_per_second > 0 ? bytes_per_second : -1); });
}

int torrent_get_upload_limit(uint32_t torrent) {
    return WithTorrent(torrent, 0, [&](Torrent& t) {
        int l = t.h.upload_limit();
        return l > 0 ? l : -1;
    });
}

int torrent_get_download_limit(uint32_t torrent) {
    return WithTorrent(torrent, 0, [&](Torrent& t) {
        int l = t.h.download_limit();
        return l > 0 ? l : -1;
    });
}

void torrent_set_sequential_download(uint32_t torrent, int on) {
    WithTorrent(torrent, [&](Torrent& t) {
        if (on)
            t.h.set_flags(lt::torrent_flags::sequential_download);
        else
            t.h.unset_flags(lt::torrent_flags::sequential_download);
    });
}

int torrent_is_sequential_download(uint32_t torrent) {
    return WithTorrent(torrent, 0, [&](Torrent& t) {
        return (t.h.flags() & lt::torrent_flags::sequential_download) ? 1 : 0;
    });
}
