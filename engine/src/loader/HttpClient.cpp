/*
 * Runs one blocking WinHTTP exchange per request and hands back the response. startHttp moves the
 * request into a heap-allocated Work, a worker thread fills in its response through perform, and
 * the event loop then calls done on the engine's thread. fetchHttpNow calls perform directly and
 * blocks its caller. The shared HttpJob is the one object both threads use during a request, to
 * pass on cancellation.
 */
#include "loader/HttpClient.h"

#include "core/Text.h"
#include "loader/EventLoop.h"

#include <windows.h>
#include <winhttp.h>

namespace wke {

namespace {

// Has one owner at a time: the worker thread, then the function posted to the engine's thread,
// which deletes it.
struct Work {
    HttpRequest request;
    std::function<void(HttpResponse&)> done;
    std::shared_ptr<HttpJob> job;
    HttpResponse response;
};

std::wstring queryHeaderString(HINTERNET req, DWORD what) {
    DWORD size = 0;
    // The first call has no buffer and only reports the size needed, in bytes; 0 means the header
    // is absent.
    WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (!size)
        return {};
    std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    // size now holds the bytes written without the terminator, so the spare characters are cut
    // off.
    out.resize(size / sizeof(wchar_t));
    return out;
}

// Leaves the response at its defaults (ok false, status 0) when any step before the response
// headers fails, so callers need no separate error path.
void perform(Work& w) {
    HttpResponse& r = w.response;
    const Url& u = w.request.url;
    HINTERNET session = WinHttpOpen(L"QuorvaneWebEngine/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return;
    int t = int(w.request.timeoutMs ? w.request.timeoutMs : 30000);
    // The same limit applies separately to resolving, connecting, sending and receiving, so a
    // whole request can take longer than t.
    WinHttpSetTimeouts(session, t, t, t, t);
    HINTERNET connect = WinHttpConnect(session, toUtf16(u.host).c_str(), INTERNET_PORT(u.effectivePort()), 0);
    HINTERNET req = nullptr;
    if (connect) {
        std::wstring object = toUtf16(u.path + u.query);
        req = WinHttpOpenRequest(connect, toUtf16(w.request.method).c_str(), object.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 u.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
    }
    if (req) {
        std::wstring headers;
        for (auto& h : w.request.headers)
            headers += toUtf16(h.first + ": " + h.second + "\r\n");
        BOOL sent = WinHttpSendRequest(
            req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : DWORD(-1),
            w.request.body.empty() ? WINHTTP_NO_REQUEST_DATA : (void*)w.request.body.data(),
            DWORD(w.request.body.size()), DWORD(w.request.body.size()), 0);
        if (sent && WinHttpReceiveResponse(req, nullptr)) {
            DWORD status = 0, size = sizeof status;
            WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
            r.status = int(status);
            r.statusText = toUtf8(queryHeaderString(req, WINHTTP_QUERY_STATUS_TEXT));
            r.headers = toUtf8(queryHeaderString(req, WINHTTP_QUERY_RAW_HEADERS_CRLF));
            DWORD urlSize = 0;
            WinHttpQueryOption(req, WINHTTP_OPTION_URL, nullptr, &urlSize);
            if (urlSize) {
                std::wstring url(urlSize / sizeof(wchar_t) + 1, L'\0');
                if (WinHttpQueryOption(req, WINHTTP_OPTION_URL, url.data(), &urlSize)) {
                    url.resize(urlSize / sizeof(wchar_t));
                    r.finalUrl = toUtf8(url);
                }
            }
            // Set for any status, 404 included; only a failed body read below takes it back.
            r.ok = true;
            char buffer[16384];
            for (;;) {
                // Cancellation is noticed between reads, so a read that is blocking finishes or
                // times out first.
                if (w.job->cancelled())
                    break;
                DWORD got = 0;
                if (!WinHttpReadData(req, buffer, sizeof buffer, &got)) {
                    r.ok = false;
                    break;
                }
                if (got == 0)
                    break;
                r.body.append(buffer, got);
            }
        } else if (GetLastError() == ERROR_WINHTTP_TIMEOUT) {
            r.timedOut = true;
        }
    }
    if (req)
        WinHttpCloseHandle(req);
    if (connect)
        WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
}

DWORD WINAPI worker(void* param) {
    auto* w = static_cast<Work*>(param);
    perform(*w);
    // Cancellation is checked again on the engine's thread, because cancel may be called while the
    // message is still queued. If nothing was posted, w is still owned here.
    if (w->job->cancelled() || !EventLoop::instance().postFromWorker([w]() {
            if (!w->job->cancelled())
                w->done(w->response);
            delete w;
        }))
        delete w;
    return 0;
}

}  // namespace

HttpResponse fetchHttpNow(HttpRequest request) {
    // done stays null: perform never calls it, and nobody else holds the job to cancel it.
    Work w{std::move(request), nullptr, std::make_shared<HttpJob>(), {}};
    perform(w);
    return std::move(w.response);
}

std::shared_ptr<HttpJob> startHttp(HttpRequest request, std::function<void(HttpResponse&)> done) {
    auto job = std::make_shared<HttpJob>();
    auto* w = new Work{std::move(request), std::move(done), job, {}};
    HANDLE thread = CreateThread(nullptr, 0, worker, w, 0, nullptr);
    if (!thread) {
        // Report the failure on the engine's thread like any other result.
        EventLoop::instance().post([w]() {
            if (!w->job->cancelled())
                w->done(w->response);
            delete w;
        });
        return job;
    }
    CloseHandle(thread);
    return job;
}

}  // namespace wke
