// orbisgate.dll: each client number is one connection to the presence
// service, newline-delimited JSON over TCP. A reader thread per connection
// takes the service's answers (matched to requests by "id") and its pushes
// (presence and chat). Events go to the page's sink, never while a lock is
// held: the sink waits for the page, and the page may call back in.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <json/json.h>

#include "host/base/json_read.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/orbisgate/orbisgate.h"

namespace {

// Keeps a table of numbered clients and turns each exported call into a JSON line to the service,
// or into a local action such as timing a connection or starting a game. Init hands out the
// number, and Login opens the socket and starts the reader thread. Request then sleeps on the
// client's condition variable until the reader files the answer with its id. Chat is queued for a
// host thread that polls for it, while other news goes to the sink. A connection counter tells an
// old reader or waiter that its connection has been replaced.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kRequestTimeoutMs = 10000;
constexpr int kPingTimeoutMs = 2000;
// 1 MiB: the limit for an unfinished line from the service, and the point at which reading the
// settings file stops.
constexpr size_t kMaxLine = 1 << 20;

// Null, empty and unconvertible text all give "". With length -1 the count includes the NUL: "abc"
// gives n = 4 and a string of 3, whose own terminator takes the NUL of the second call.
std::string Utf8(const wchar_t* w) {
    if (!w)
        return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return "";
    std::string s(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Utf16(const std::string& s) {
    if (s.empty())
        return L"";
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

std::string ToJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    // Without indentation the writer puts no line breaks into the text, which the protocol relies
    // on: SendLine ends each message with one newline.
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

// Text from the server, a caller or the settings file: never throws.
bool ParseJson(const std::string& text, Json::Value* out) { return qvjson::Parse(text, *out); }

// Writes text into the host's buffer when it fits whole with its NUL.
int32_t WriteBuffer(const std::string& text, char* buffer, int32_t size) {
    // Five bytes of text need a size of at least 6. On failure the buffer is left untouched.
    if (!buffer || size <= 0 || text.size() + 1 > static_cast<size_t>(size))
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// The plugin's folder and its settings file, orbisgate.json.
std::wstring PluginDirectory() {
    HMODULE self = nullptr;
    // Looking up the address of a function in this module finds the DLL itself rather than the
    // host's executable. The reference count is unchanged, so there is nothing to release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&PluginDirectory), &self);
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH * 4);
    std::wstring p(path, n);
    size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

// A missing file, broken JSON or a value that is not an object all give an empty object, so
// callers only deal with absent keys. The file is read again on each call, so an edit applies to
// the next one.
Json::Value Settings() {
    Json::Value settings(Json::objectValue);
    HANDLE f = CreateFileW((PluginDirectory() + L"\\orbisgate.json").c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return settings;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0 && text.size() < kMaxLine)
        text.append(chunk, got);
    CloseHandle(f);
    Json::Value parsed;
    if (ParseJson(text, &parsed) && parsed.isObject())
        settings = parsed;
    return settings;
}

// Splits at the last colon, because an IPv6 host contains colons itself: "[::1]:7000" gives "::1"
// and "7000". An empty host or port is refused.
bool SplitAddress(const std::string& address, std::string* host, std::string* port) {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return false;
    *host = address.substr(0, colon);
    *port = address.substr(colon + 1);
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    return true;
}

// Connects within timeoutMs; the socket is left blocking. On failure
// INVALID_SOCKET and a reason.
SOCKET ConnectTo(const std::string& address, int timeoutMs, std::string* error, double* elapsedMs = nullptr) {
    std::string host, port;
    if (!SplitAddress(address, &host, &port)) {
        *error = "bad address";
        return INVALID_SOCKET;
    }
    addrinfo hints{}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        *error = "unknown host";
        return INVALID_SOCKET;
    }
    SOCKET s = socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        freeaddrinfo(found);
        *error = "no socket";
        return INVALID_SOCKET;
    }
    u_long nonblocking = 1;
    // In nonblocking mode connect returns at once and select below can limit the wait. Blocking
    // mode is restored at the end because the reader and SendLine rely on recv and send waiting.
    ioctlsocket(s, FIONBIO, &nonblocking);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    int rc = connect(s, found->ai_addr, (int)found->ai_addrlen);
    freeaddrinfo(found);
    bool connected = rc == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        // Winsock reports a failed nonblocking connect in the exception set, not the writable one.
        // Without this a refusal would go unnoticed until the timeout.
        FD_SET(s, &failed);
        // Seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        int ready = select(0, nullptr, &writable, &failed, &tv);
        if (ready > 0 && FD_ISSET(s, &writable))
            connected = true;
        else
            *error = ready == 0 ? "timed out" : "refused";
    } else if (!connected) {
        *error = "refused";
    }
    QueryPerformanceCounter(&t1);
    if (!connected) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Ticks to milliseconds: 50000 ticks at 10 MHz are 5 ms. The clock starts after the name
    // lookup, so only the connect is measured.
    if (elapsedMs)
        *elapsedMs = double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(f.QuadPart);
    nonblocking = 0;
    ioctlsocket(s, FIONBIO, &nonblocking);
    // Requests are small single lines; with Nagle's algorithm one could be held back until earlier
    // data is acknowledged.
    BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return s;
}

// The result of one connection test: ms counts when ok is set, error when it is not.
struct Ping {
    std::string address;
    bool ok = false;
    double ms = 0;
    std::string error;
};

// The state of one client, shared by host threads and the reader. Everything that changes after
// Init is guarded by lock, and changed is signalled when an answer, a chat message or the end of a
// connection may release a waiter.
struct Client {
    uint32_t number = 0;
    std::mutex lock;
    std::condition_variable changed;
    // Keeps lines from concurrent requests from mixing. It is separate from lock so that a send
    // that blocks does not stop the reader from filing answers.
    std::mutex sendLock;
    SOCKET socket = INVALID_SOCKET;
    uint64_t connection = 0;  // counts connections; a reader knows its own
    bool loggedIn = false;
    bool sessionOver = false;  // a session ended; cleared by the next login
    bool ended = false;        // UnInit
    bool leaving = false;      // our own logout closes the connection
    std::string name;
    uint32_t nextRequest = 1;
    // Answers by request id, filed by the reader and removed by the Request that takes them; a new
    // login empties the map.
    std::map<uint32_t, Json::Value> answers;
    std::deque<std::string> chat;
    OrbisEventSink* sink = nullptr;
    std::vector<Ping> pings;
};

// Guards Clients and NextClient. It is released before a client's own lock is taken, so the two
// never nest.
std::mutex ClientsLock;
std::map<uint32_t, std::shared_ptr<Client>> Clients;
uint32_t NextClient = 1;

// Returns shared ownership, so a call in progress keeps its client alive even if UnInit removes it
// from the table meanwhile.
std::shared_ptr<Client> Find(uint32_t number) {
    std::lock_guard<std::mutex> hold(ClientsLock);
    auto it = Clients.find(number);
    return it == Clients.end() ? nullptr : it->second;
}

// The text handed to the sink is a temporary and lives only until raise returns.
void Raise(Client& c, const Json::Value& event) {
    OrbisEventSink* sink;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        sink = c.sink;
    }
    if (sink && sink->raise)
        sink->raise(sink, ToJson(event).c_str());
}

bool SendLine(Client& c, SOCKET s, const Json::Value& message) {
    std::string line = ToJson(message) + "\n";
    std::lock_guard<std::mutex> hold(c.sendLock);
    size_t sent = 0;
    while (sent < line.size()) {
        // send may accept only part of the line, so the loop goes on from the first unsent byte.
        int n = send(s, line.data() + sent, (int)(line.size() - sent), 0);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Sends a request and waits for its answer; a null value when the
// connection is gone or the service did not answer in time.
Json::Value Request(Client& c, Json::Value request, int timeoutMs = kRequestTimeoutMs) {
    SOCKET s;
    uint32_t id;
    uint64_t connection;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.socket == INVALID_SOCKET)
            return Json::Value();
        s = c.socket;
        id = c.nextRequest++;
        // Remembered so that the wait below ends if this connection is replaced by another.
        connection = c.connection;
    }
    request["id"] = id;
    // Sent without c.lock, which the reader needs to file answers. An answer that arrives before
    // the wait begins is not missed, as wait_for tests the condition first.
    if (!SendLine(c, s, request))
        return Json::Value();
    std::unique_lock<std::mutex> hold(c.lock);
    c.changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        return c.answers.count(id) || c.connection != connection || c.socket == INVALID_SOCKET;
    });
    auto it = c.answers.find(id);
    if (it == c.answers.end())
        return Json::Value();
    // Copied out before the erase, which invalidates the iterator.
    Json::Value answer = it->second;
    c.answers.erase(it);
    return answer;
}

// Runs on the reader thread. A message with an id is an answer, anything else is sorted by its
// push name; unknown names and lines that are not JSON objects are dropped.
void Handle(Client& c, const std::string& line) {
    Json::Value message;
    if (!ParseJson(line, &message) || !message.isObject())
        return;
    if (message.isMember("id")) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.answers[qvjson::UInt32(message, "id")] = message;
        // Requests and the chat waiter share one condition variable, so all are woken and each
        // tests its own condition.
        c.changed.notify_all();
        return;
    }
    std::string push = qvjson::String(message, "push");
    if (push == "presence") {
        Json::Value event;
        event["event"] = "presence";
        event["name"] = qvjson::String(message, "name");
        event["online"] = qvjson::Bool(message, "online", false);
        Raise(c, event);
    } else if (push == "chat") {
        Json::Value chat;
        chat["from"] = qvjson::String(message, "from");
        // Passed on as whatever JSON value the service sent, or null when absent.
        chat["to"] = message.get("to", Json::Value());
        chat["text"] = qvjson::String(message, "text");
        chat["time"] = qvjson::Int64(message, "time");
        std::lock_guard<std::mutex> hold(c.lock);
        // Stored as finished JSON text, so GC_wrap_get_chat_data only has to copy it out. No event
        // is raised for it.
        c.chat.push_back(ToJson(chat));
        c.changed.notify_all();
    } else if (push == "disconnected") {
        Json::Value event;
        event["event"] = "disconnected";
        event["error"] = qvjson::String(message, "reason");
        Raise(c, event);
    }
}

// Owns the socket: once this thread runs, it alone closes it, and the others only shut it down.
// The shared_ptr held by value keeps the client alive for this detached thread after UnInit.
void ReadConnection(std::shared_ptr<Client> c, SOCKET s, uint64_t connection) {
    std::string pending;
    char chunk[8192];
    for (;;) {
        int n = recv(s, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        // TCP keeps no message borders. If one read ends in the middle of a second line, the first
        // is handled now and the rest waits in pending for the next read.
        pending.append(chunk, n);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            Handle(*c, line);
        }
        if (pending.size() > kMaxLine)
            break;  // a line without end: the service is broken
    }
    bool report = false;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        // True only if nobody has moved on. A reader started as connection 1 finds 2 after
        // Disconnect and 3 after the next login, and must then leave the newer socket and flags
        // alone.
        if (c->connection == connection) {
            // Must be worked out before loggedIn is cleared below. A connection lost before the
            // login succeeded is not reported here.
            report = c->loggedIn && !c->leaving && !c->ended;
            if (c->loggedIn)
                c->sessionOver = true;
            c->socket = INVALID_SOCKET;
            c->loggedIn = false;
        }
        c->changed.notify_all();
    }
    // Closed only after the field was cleared under the lock, so a request that starts later
    // cannot pick up the dead handle.
    closesocket(s);
    if (report) {
        Json::Value event;
        event["event"] = "disconnected";
        event["error"] = "connection lost";
        Raise(*c, event);
    }
}

// Ends the current connection, if any; the reader sees it close.
void Disconnect(Client& c) {
    std::lock_guard<std::mutex> hold(c.lock);
    bool hadSession = c.loggedIn;  // a refused login ends no session
    if (c.socket != INVALID_SOCKET) {
        c.leaving = true;
        // Makes the reader's blocked recv return. The handle is not closed here, since the system
        // could reuse its value while the reader still holds it.
        shutdown(c.socket, SD_BOTH);
        c.socket = INVALID_SOCKET;
        // Releases any Request still waiting on this connection and tells its reader to skip the
        // state cleanup.
        ++c.connection;
    }
    c.loggedIn = false;
    // Lets GC_wrap_get_chat_data return once its queue is empty.
    if (hadSession)
        c.sessionOver = true;
    c.changed.notify_all();
}

Json::Value LoginFailed(const std::string& error) {
    Json::Value event;
    event["event"] = "login";
    event["ok"] = false;
    event["error"] = error;
    return event;
}

// Only connects and closes again; no data is sent. A failure is kept as a result with its reason.
Ping Measure(const std::string& address) {
    Ping p;
    p.address = address;
    SOCKET s = ConnectTo(address, kPingTimeoutMs, &p.error, &p.ms);
    if (s != INVALID_SOCKET) {
        p.ok = true;
        closesocket(s);
    }
    return p;
}

Json::Value PingJson(const Ping& p) {
    Json::Value v;
    v["address"] = p.address;
    if (p.ok)
        v["ms"] = p.ms;
    else
        v["error"] = p.error;
    return v;
}

// Refuses launch data that would start anything outside the games folder:
// only a relative path of plain names ending in .exe.
bool SafeGamePath(const std::string& exe) {
    if (exe.empty() || exe.size() > 260 || exe.find(':') != std::string::npos)
        return false;
    // The shortest name allowed has five characters, such as "a.exe"; ".exe" alone is refused.
    // Case does not matter.
    if (exe.size() < 5 || _stricmp(exe.c_str() + exe.size() - 4, ".exe") != 0)
        return false;
    std::string part;
    std::istringstream parts(exe);
    bool first = true;
    // Checks each part between backslashes: "bin\game.exe" gives "bin" and "game.exe", while a
    // leading or doubled backslash gives an empty part and is refused.
    while (std::getline(parts, part, '\\')) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
            return false;
        // unsigned char keeps UTF-8 bytes above 0x7f from turning negative and failing the control
        // character test.
        for (unsigned char ch : part)
            if (ch < 0x20 || std::strchr("<>\"|?*", ch))
                return false;
        first = false;
    }
    return !first && exe.back() != '\\';
}

// One argument quoted so CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& arg) {
    // An empty argument must still be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t ch : arg) {
        if (ch == L'\\') {
            // Held back, because backslashes are literal unless a quote follows them; the next
            // character decides how many to write.
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two stand for the backslash and the third
        // escapes the quote.
        if (ch == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += ch;
    }
    // Doubled so that the closing quote is not escaped: an argument ending in one backslash ends
    // in two before that quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Results of GC_wrap_RunGame. A successful start is returned with bit 16 set as well, so the
// caller sees 0x10000 and not 0.
enum RunResult : uint32_t {
    kStarted = 0,
    kNotLoggedIn = 1,
    kUnknownGame = 2,
    kRefused = 3,
    kCannotStart = 4
};

// Starts the program named in the service's answer. The path is checked before anything is built
// from it.
uint32_t LaunchGame(const Json::Value& answer) {
    std::string exe = qvjson::String(answer, "exe");
    if (!SafeGamePath(exe))
        return kRefused;
    Json::Value settings = Settings();
    // games_dir from the settings wins; otherwise the games folder next to the plugin's own folder
    // is used.
    std::wstring games = settings.isMember("games_dir") ? Utf16(qvjson::String(settings, "games_dir"))
                                                        : PluginDirectory() + L"\\..\\games";
    std::wstring path = games + L"\\" + Utf16(exe);
    // The game starts in the folder of its own executable, so "foo\bar.exe" runs in foo under the
    // games folder.
    std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    // By convention the first argument is the program itself. The path is also passed separately
    // to CreateProcessW, which then does not have to find the program in the command line.
    std::wstring command = QuoteArgument(path);
    const Json::Value& args = qvjson::Member(answer, "args");
    if (args.isArray())
        for (const Json::Value& a : args)
            command += L" " + QuoteArgument(Utf16(qvjson::Text(a)));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The game gets no share of the host's console.
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        folder.c_str(), &si, &pi))
        return kCannotStart;
    // Closing the handles does not end the game; it runs on and its exit is not tracked.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return kStarted | (1u << 16);
}

}  // namespace

extern "C" {

__declspec(dllexport) uint32_t GC_wrap_Init(void) {
    // Winsock is started once per process, by the first call. If that fails, this and every later
    // Init returns 0.
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return 0;
    auto c = std::make_shared<Client>();
    std::lock_guard<std::mutex> hold(ClientsLock);
    c->number = NextClient++;
    // After 0xFFFFFFFF the counter wraps to 0, which callers know as failure, so numbering goes on
    // at 1.
    if (NextClient == 0)
        NextClient = 1;
    Clients[c->number] = c;
    return c->number;
}

__declspec(dllexport) int32_t GC_wrap_UnInit(uint32_t number) {
    std::shared_ptr<Client> c;
    {
        std::lock_guard<std::mutex> hold(ClientsLock);
        auto it = Clients.find(number);
        if (it == Clients.end())
            return 0;
        c = it->second;
        // Removed first, so new calls no longer find the client while calls already running keep
        // theirs.
        Clients.erase(it);
    }
    {
        std::lock_guard<std::mutex> hold(c->lock);
        // Set before Disconnect, whose notify then wakes a chat waiter even if no session ever
        // existed.
        c->ended = true;
    }
    Disconnect(*c);
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_SetEventCallback(uint32_t number, OrbisEventSink* sink) {
    auto c = Find(number);
    if (!c)
        return 0;
    std::lock_guard<std::mutex> hold(c->lock);
    // Only the pointer is kept, and Raise uses it outside the lock, so the sink must outlive any
    // event still being delivered. Null turns events off.
    c->sink = sink;
    return 1;
}

// Blocks until the service has answered. Each failure after the client is found also raises a
// login event with the reason, before 0 is returned.
__declspec(dllexport) int32_t GC_wrap_Login(uint32_t number, const char* text) {
    auto c = Find(number);
    if (!c)
        return 0;
    Json::Value request;
    if (!text || !ParseJson(text, &request) || !request.isObject()) {
        Raise(*c, LoginFailed("the login text is not a JSON object"));
        return 0;
    }
    std::string server = qvjson::String(request, "server");
    // A server in the login text takes precedence over the settings file.
    if (server.empty())
        server = qvjson::String(Settings(), "server");
    std::string name = qvjson::String(request, "name");
    Json::Value login;
    login["op"] = "login";
    login["name"] = name;
    login["password"] = qvjson::String(request, "password");
    request["password"] = "";
    if (server.empty() || name.empty()) {
        Raise(*c, LoginFailed(server.empty() ? "no server" : "no name"));
        return 0;
    }

    // The old session ends only after the text has passed its checks, so a malformed login leaves
    // it running.
    Disconnect(*c);
    std::string error;
    SOCKET s = ConnectTo(server, kConnectTimeoutMs, &error);
    if (s == INVALID_SOCKET) {
        Raise(*c, LoginFailed("cannot reach " + server + ": " + error));
        return 0;
    }
    uint64_t connection;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        // The new number, the socket and the cleared flags appear together under one lock, before
        // the reader starts, so it finds its own number. Leftover answers and chat from the
        // previous session are dropped here.
        connection = ++c->connection;
        c->socket = s;
        c->leaving = false;
        c->sessionOver = false;
        c->answers.clear();
        c->chat.clear();
    }
    // Must run before the request below, because only the reader can deliver its answer.
    std::thread(ReadConnection, c, s, connection).detach();
    Json::Value answer = Request(*c, login);
    login["password"] = "";
    if (!qvjson::Bool(answer, "ok", false)) {
        // loggedIn is still false here, so this does not mark a session as over and a waiting chat
        // pump keeps waiting for a later login.
        Disconnect(*c);
        Raise(*c, LoginFailed(answer.isNull() ? "no answer" : qvjson::String(answer, "error", "refused")));
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->loggedIn = true;
        c->name = name;
    }
    Json::Value event;
    event["event"] = "login";
    event["ok"] = true;
    event["name"] = name;
    Raise(*c, event);
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_Logout(uint32_t number) {
    auto c = Find(number);
    if (!c)
        return 0;
    Json::Value request;
    request["op"] = "logout";
    // Waits at most 2 s instead of the usual 10 and ignores the outcome: the connection is closed
    // and the event raised either way.
    Request(*c, request, 2000);
    Disconnect(*c);
    Json::Value event;
    event["event"] = "logout";
    Raise(*c, event);
    return 1;
}

__declspec(dllexport) uint32_t GC_wrap_RunGame(uint32_t number, const char* text) {
    auto c = Find(number);
    if (!c)
        return kNotLoggedIn;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        // Tested here so the caller can tell it from kUnknownGame, which stands for any refused or
        // missing answer below.
        if (!c->loggedIn)
            return kNotLoggedIn;
    }
    Json::Value request;
    request["op"] = "launch";
    request["game"] = text ? text : "";
    Json::Value answer = Request(*c, request);
    if (!qvjson::Bool(answer, "ok", false))
        return kUnknownGame;
    return LaunchGame(answer);
}

__declspec(dllexport) int32_t GC_wrap_reset_ping(uint32_t number, const char* text) {
    auto c = Find(number);
    if (!c)
        return 0;
    // Collected without the lock, since each address may take up to 2 s to connect, and then
    // swapped in whole: other calls see the old list or the new one, never a part.
    std::vector<Ping> measured;
    std::istringstream list(text ? text : "");
    std::string address;
    while (std::getline(list, address, ',')) {
        // " a:1 , ,b:2" yields "a:1" and "b:2". Blank entries are skipped and take no index in the
        // results.
        size_t a = address.find_first_not_of(" \t"), b = address.find_last_not_of(" \t");
        if (a != std::string::npos)
            measured.push_back(Measure(address.substr(a, b - a + 1)));
    }
    std::lock_guard<std::mutex> hold(c->lock);
    c->pings = std::move(measured);
    return 1;
}

__declspec(dllexport) int32_t GC_wrap_insert_ping(uint32_t number, const char* text) {
    auto c = Find(number);
    if (!c || !text || !*text)
        return 0;
    // Measured before the lock is taken, then added after the existing results, so their indexes
    // stay valid.
    Ping p = Measure(text);
    std::lock_guard<std::mutex> hold(c->lock);
    c->pings.push_back(p);
    return 1;
}

__declspec(dllexport) int32_t
    GC_wrap_Get_ping_result(uint32_t number, int32_t n, char* buffer, int32_t size) {
    auto c = Find(number);
    if (!c)
        return 0;
    Json::Value answer;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        // -1 asks for all results as an array, which is [] when there are none; other values pick
        // one by its index from 0, and one out of range returns 0.
        if (n == -1) {
            answer = Json::Value(Json::arrayValue);
            for (const Ping& p : c->pings)
                answer.append(PingJson(p));
        } else if (n >= 0 && static_cast<size_t>(n) < c->pings.size()) {
            answer = PingJson(c->pings[n]);
        } else {
            return 0;
        }
    }
    return WriteBuffer(ToJson(answer), buffer, size);
}

__declspec(dllexport) int32_t
    GC_wrap_find_user(uint32_t number, const wchar_t* name, char* buffer, int32_t size) {
    auto c = Find(number);
    if (!c)
        return 0;
    Json::Value request;
    request["op"] = "find";
    request["name"] = Utf8(name);
    Json::Value answer = Request(*c, request);
    if (!qvjson::Bool(answer, "ok", false))
        return 0;
    Json::Value found;
    // The name is the caller's own, not one from the service, and online is present only when the
    // user was found.
    found["name"] = Utf8(name);
    found["found"] = qvjson::Bool(answer, "found", false);
    if (found["found"].asBool())
        found["online"] = qvjson::Bool(answer, "online", false);
    return WriteBuffer(ToJson(found), buffer, size);
}

__declspec(dllexport) int32_t GC_wrap_send_chat_message(uint32_t number, const char* text) {
    auto c = Find(number);
    if (!c || !text)
        return 0;
    Json::Value parsed, request;
    request["op"] = "chat";
    // A JSON object with a text member supplies the text and, if it is a string, the receiver.
    // Anything else, such as plain "hello" or an object without text, is sent as it stands.
    if (ParseJson(text, &parsed) && parsed.isObject() && parsed.isMember("text")) {
        request["text"] = qvjson::String(parsed, "text");
        if (parsed.isMember("to") && parsed["to"].isString())
            request["to"] = parsed["to"].asString();
    } else {
        request["text"] = text;
    }
    Json::Value answer = Request(*c, request);
    if (!qvjson::Bool(answer, "ok", false)) {
        Json::Value event;
        event["event"] = "chat";
        event["ok"] = false;
        event["error"] = answer.isNull() ? "not connected" : qvjson::String(answer, "error", "refused");
        Raise(*c, event);
        return 0;
    }
    return 1;
}

// Waits for the next chat message. Before the first login it waits for one;
// once a session has ended (logout, lost connection, UnInit) and nothing is
// left to hand out it returns 0, which ends the host's pump.
__declspec(dllexport) int32_t GC_wrap_get_chat_data(uint32_t number, char* buffer, int32_t size) {
    auto c = Find(number);
    if (!c)
        return 0;
    std::unique_lock<std::mutex> hold(c->lock);
    // Queued messages come first: after the session has ended they are still handed out one per
    // call, and only an empty queue returns 0.
    c->changed.wait(hold, [&] { return !c->chat.empty() || c->ended || c->sessionOver; });
    if (c->chat.empty())
        return 0;
    std::string message = std::move(c->chat.front());
    c->chat.pop_front();
    // The message has already been moved out of the queue, so the copy into the host's buffer need
    // not hold up the reader.
    hold.unlock();
    // The service keeps messages well under the buffer; one that still does
    // not fit is dropped rather than cut into invalid JSON.
    if (!WriteBuffer(message, buffer, size))
        return WriteBuffer("{\"error\":\"message too long\"}", buffer, size);
    return 1;
}
}
