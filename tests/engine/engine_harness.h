// A host stand-in for engine tests: an in-memory file system behind the five
// hooks, bound test functions, message pumping, and a loopback HTTP server.
#pragma once

#include <wke.h>
#include <wke_debug.h>

#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

// The file system the engine reads pages from.
class TestFiles {
public:
    static void put(const std::string& name, const std::string& data);
    static void clear();
    // Names the engine asked for, in order (as passed to open).
    static std::vector<std::string> requested();
    static void clearRequests();
    static void install();
};

// Runs the caller's message loop until cond holds or the time is up.
bool pumpUntil(const std::function<bool()>& cond, int timeoutMs = 10000);
void pumpFor(int ms);

// Script helpers on a view.
std::string runText(wkeWebView view, const std::string& script);
double runNumber(wkeWebView view, const std::string& script);
// Loads a page and waits for its load event (or for a failed load to end).
bool loadAndWait(wkeWebView view, const std::string& name, int timeoutMs = 10000);
bool loadUrlAndWait(wkeWebView view, const std::string& url, int timeoutMs = 10000);

// A tiny HTTP/1.0 server on 127.0.0.1 serving fixed bodies.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    void put(const std::string& path, const std::string& body, const std::string& type = "text/html");
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<std::string> requests();

private:
    static DWORD WINAPI serve(void* self);
    void handle(uintptr_t client);
    std::map<std::string, std::pair<std::string, std::string>> files_;
    std::vector<std::string> requests_;
    std::mutex lock_;
    uintptr_t socket_ = 0;
    int port_ = 0;
    HANDLE thread_ = nullptr;
    volatile bool stop_ = false;
};

// Every test program starts the engine once, binds its functions before any
// view exists (as the host does) and shuts the engine down at the end.
void startEngine(const std::vector<std::pair<const char*, std::pair<jsNativeFunction, unsigned>>>& bindings);

}  // namespace enginetest
