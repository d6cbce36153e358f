// HTTP(S) over WinHTTP. Each request runs on a worker thread; its result is
// posted back to the engine's thread through the event loop.
#pragma once

#include "core/Url.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wke {

struct HttpRequest {
    std::string method = "GET";
    Url url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned timeoutMs = 30000;
};

struct HttpResponse {
    bool ok = false;  // a response arrived (any status)
    bool timedOut = false;
    int status = 0;
    std::string statusText;
    std::string headers;  // raw header block
    std::string body;
    std::string finalUrl;  // after redirects
};

// Cancelling drops the result; the worker finishes in the background.
class HttpJob {
public:
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

std::shared_ptr<HttpJob> startHttp(HttpRequest request, std::function<void(HttpResponse&)> done);
// The same on the calling thread: returns when the response has arrived
// (or failed, or timed out). For synchronous XMLHttpRequest only.
HttpResponse fetchHttpNow(HttpRequest request);

}  // namespace wke
