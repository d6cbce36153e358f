// curl_http_download: one URL into one file, in resumable passes, with
// progress reports callback(c, t) to the calling window.
#pragma once
#include <windows.h>
#include <cstdint>
#include "host/bridge/delivery.h"
#include "host/bridge/function_list.h"

// Starts a download on worker threads: report receives (c, t) at the
// interval while it runs, and once more when it has ended. False when nothing
// could be started.
bool StartHttpDownload(const wchar_t* url, const wchar_t* path, int interval, ReportSink report);

// Script functions of this family.
extern const FunctionList HttpDownloadFunctions;
