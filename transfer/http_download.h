// curl_http_download: one URL into one file, in resumable passes, with
// progress reports callback(c, t) to the calling window.
#pragma once
#include <windows.h>
#include <cstdint>
#include "engine.h"

jsValue WKE_CALL js_curl_http_download(jsExecState es);

// Starts a download as the script function does (the window receives the
// reports through WM_HOST_CALLBACK; callback is the opaque 64-bit value they
// carry). False when nothing could be started.
bool StartHttpDownload(HWND window, int64_t callback, const wchar_t* url, const wchar_t* path,
                       int interval);
