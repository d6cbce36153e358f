/*
 * Plays the host for the engine tests: the engine reads pages from an in-memory map through
 * callbacks, and tests drive it by pumping the thread's message queue. startEngine registers an
 * environment that starts the engine, installs the callbacks and binds native functions before the
 * first test, then shuts down after the last. Loading marks the current window, starts the load
 * and pumps until an unmarked, complete document answers. The HTTP server runs on its own thread
 * and shares its bodies and request log with the test under a lock.
 */
#include "engine_harness.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace enginetest {

namespace {

// Both put and fsOpen look names up in this form, so "Fuzz\A.HTML" and "fuzz/a.html" are one file.
// Only ASCII capitals are folded.
std::string normalize(std::string name) {
    for (char& c : name) {
        if (c == '\\')
            c = '/';
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return name;
}

std::map<std::string, std::string>& files() {
    static std::map<std::string, std::string> f;
    return f;
}
std::vector<std::string>& requests() {
    static std::vector<std::string> r;
    return r;
}

struct OpenFile {
    // A copy of the stored text, so a later put or clear leaves an open file as it was.
    std::string data;
    size_t pos = 0;
};

void* WKE_CALL fsOpen(const char* name) {
    // Logged before the lookup and in the engine's own spelling, so names that were not found show
    // up too.
    requests().push_back(name ? name : "");
    auto it = files().find(normalize(name ? name : ""));
    if (it == files().end())
        return nullptr;
    return new OpenFile{it->second, 0};
}
void WKE_CALL fsClose(void* f) { delete static_cast<OpenFile*>(f); }
size_t WKE_CALL fsSize(void* f) { return f ? static_cast<OpenFile*>(f)->data.size() : 0; }
int WKE_CALL fsRead(void* f, void* buffer, size_t size) {
    auto* file = static_cast<OpenFile*>(f);
    if (!file)
        return -1;
    // Clamped to what is left: with 10 bytes and pos 8, a read of 4 gives 2, and the next gives 0.
    size_t n = std::min(size, file->data.size() - file->pos);
    memcpy(buffer, file->data.data() + file->pos, n);
    file->pos += n;
    return int(n);
}
int WKE_CALL fsSeek(void* f, int offset, int) {
    // Like the host's packs: not to be relied on.
    (void)f;
    (void)offset;
    return -1;
}

}  // namespace

void TestFiles::put(const std::string& name, const std::string& data) { files()[normalize(name)] = data; }
void TestFiles::clear() { files().clear(); }
std::vector<std::string> TestFiles::requested() { return requests(); }
void TestFiles::clearRequests() { requests().clear(); }
void TestFiles::install() { wkeSetFileSystem(fsOpen, fsClose, fsSize, fsRead, fsSeek); }

// The queue is drained before each check of cond, and cond is checked at least once even with a
// timeout of 0.
bool pumpUntil(const std::function<bool()>& cond, int timeoutMs) {
    ULONGLONG end = GetTickCount64() + ULONGLONG(timeoutMs);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (cond())
            return true;
        if (GetTickCount64() > end)
            return false;
        // Wakes on input or after 5 ms, so a condition that changes without a message is still
        // noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

std::string runText(wkeWebView view, const std::string& script) {
    // Widens byte by byte, not as UTF-8, so script text should be ASCII, with escapes for other
    // characters.
    std::wstring w(script.begin(), script.end());
    jsValue v = wkeRunJSW(view, w.c_str());
    return jsToString(wkeGlobalExec(view), v);
}

double runNumber(wkeWebView view, const std::string& script) {
    std::wstring w(script.begin(), script.end());
    return jsToDouble(wkeGlobalExec(view), wkeRunJSW(view, w.c_str()));
}

static bool waitForNewPage(wkeWebView view, int timeoutMs) {
    return pumpUntil(
        [&] {
            // While the old window is still there its marker makes this false; the new window
            // lacks the marker, and its readyState then decides.
            return runText(view, "typeof __previousPage == 'undefined' && document.readyState") == "complete";
        },
        timeoutMs);
}

bool loadAndWait(wkeWebView view, const std::string& name, int timeoutMs) {
    // Must be set before the load starts, or an already complete old page would pass for the new
    // one.
    wkeRunJSW(view, L"window.__previousPage = 1");
    std::wstring w(name.begin(), name.end());
    wkeLoadFileW(view, w.c_str());
    return waitForNewPage(view, timeoutMs);
}

bool loadUrlAndWait(wkeWebView view, const std::string& url, int timeoutMs) {
    wkeRunJSW(view, L"window.__previousPage = 1");
    std::wstring w(url.begin(), url.end());
    wkeLoadURLW(view, w.c_str());
    return waitForNewPage(view, timeoutMs);
}

// --- HTTP server ------------------------------------------------------------

HttpServer::HttpServer() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(s, 16);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    socket_ = uintptr_t(s);
    // Started last, because serve uses socket_ as soon as it runs.
    thread_ = CreateThread(nullptr, 0, serve, this, 0, nullptr);
}

HttpServer::~HttpServer() {
    stop_ = true;
    // Closing the listening socket makes a blocked accept fail, which ends the loop in serve; the
    // wait then lets a request in progress finish.
    closesocket(SOCKET(socket_));
    WaitForSingleObject(thread_, 5000);
    CloseHandle(thread_);
}

void HttpServer::put(const std::string& path, const std::string& body, const std::string& type) {
    std::lock_guard<std::mutex> g(lock_);
    files_[path] = {body, type};
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

DWORD WINAPI HttpServer::serve(void* param) {
    auto* self = static_cast<HttpServer*>(param);
    while (!self->stop_) {
        SOCKET c = accept(SOCKET(self->socket_), nullptr, nullptr);
        if (c == INVALID_SOCKET)
            break;
        self->handle(uintptr_t(c));
    }
    return 0;
}

void HttpServer::handle(uintptr_t client) {
    SOCKET c = SOCKET(client);
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the headers, or until the client closes; a request body
    // is not used.
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, size_t(n));
    }
    std::string line = request.substr(0, request.find("\r\n"));
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from 4,
    // "/a?b=1".
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    std::string path = sp1 != std::string::npos && sp2 > sp1 ? line.substr(sp1 + 1, sp2 - sp1 - 1) : "/";
    std::string response;
    {
        std::lock_guard<std::mutex> g(lock_);
        // The log keeps the query, while the lookup below drops it: "/a?b=1" is served from "/a".
        requests_.push_back(line.substr(0, sp1) + " " + path);
        auto it = files_.find(path.substr(0, path.find('?')));
        if (it == files_.end()) {
            response = "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        } else {
            response = "HTTP/1.0 200 OK\r\nContent-Type: " + it->second.second +
                       "\r\nContent-Length: " + std::to_string(it->second.first.size()) +
                       "\r\nConnection: close\r\n\r\n" + it->second.first;
        }
    }
    send(c, response.data(), int(response.size()), 0);
    shutdown(c, SD_SEND);
    closesocket(c);
}

// --- Engine life ------------------------------------------------------------

namespace {
class EngineEnvironment : public ::testing::Environment {
public:
    explicit EngineEnvironment(std::vector<std::pair<const char*, std::pair<jsNativeFunction, unsigned>>> b)
        : bindings_(std::move(b)) {}
    void SetUp() override {
        // A short script budget keeps the runaway-script tests quick (a
        // test that runs long tasks, as a test framework does, sets its own
        // before startEngine).
        if (!getenv("WKE_SCRIPT_BUDGET_MS"))
            _putenv("WKE_SCRIPT_BUDGET_MS=700");
        wkeInit();
        TestFiles::install();
        for (auto& b : bindings_)
            jsBindFunction(b.first, b.second.first, b.second.second);
    }
    void TearDown() override { wkeShutdown(); }

private:
    std::vector<std::pair<const char*, std::pair<jsNativeFunction, unsigned>>> bindings_;
};
}  // namespace

// gtest owns the environment and calls its SetUp from RUN_ALL_TESTS, so this may run in a static
// initializer, before main.
void startEngine(const std::vector<std::pair<const char*, std::pair<jsNativeFunction, unsigned>>>& bindings) {
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment(bindings));
}

}  // namespace enginetest
