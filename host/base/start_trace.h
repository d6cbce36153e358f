// Start-up timestamps for finding where the start goes. With the environment
// variable QV_TRACE_START set, every stage reached prints one line
//     qv-start <ms since the process was created> <stage>
// to the standard error handle and the debugger output, or appends it to the
// file the variable names when its value is not "1". Without the variable a
// stage costs one test of a flag.
#pragma once

// Records that start-up reached `stage` (ASCII). Any thread.
void TraceStart(const char* stage);
// The same with a second part (a window or page name, UTF-16).
void TraceStart(const char* stage, const wchar_t* detail);
// True when QV_TRACE_START is set (read once).
bool StartTraceOn();
