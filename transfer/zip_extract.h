// unzip: extracts the entries of a ZIP archive (or of the program's own
// resource pack) below a destination, reporting callback(c, t).
#pragma once
#include <windows.h>
#include <cstdint>
#include "host/bridge/delivery.h"
#include "host/bridge/function_list.h"

// Starts an extraction on a worker thread; report receives (c, t) after each
// block written. A null archive starts a worker that finds nothing and
// reports nothing. False when no worker could be started.
bool StartUnzip(const wchar_t* archive, const wchar_t* prefix, const wchar_t* destination, ReportSink report);

// Script functions of this family.
extern const FunctionList ZipExtractFunctions;
