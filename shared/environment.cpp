// Environment variables (inherited by the processes the pages start) and the
// host's process id.
#include "shared/environment.h"

#include <vector>

// SetEnvironmentVariable(name, value): the BOOL result.
static jsValue WKE_CALL js_SetEnvironmentVariable(jsExecState es) {
    return ResultInt(SetEnvironmentVariableW(ArgString(es, 0), ArgString(es, 1)));
}

// GetEnvironmentVariable(name): the value, "" when the variable is not set.
// 32767 characters is the longest value a variable can hold.
static jsValue WKE_CALL js_GetEnvironmentVariable(jsExecState es) {
    std::vector<wchar_t> value(32768, L'\0');
    GetEnvironmentVariableW(ArgString(es, 0), value.data(), (DWORD)value.size());
    return ResultString(es, value.data());
}

// GetCurrentProcessId(): unsigned number.
static jsValue WKE_CALL js_GetCurrentProcessId(jsExecState) { return ResultUnsigned(GetCurrentProcessId()); }

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"SetEnvironmentVariable", 2, js_SetEnvironmentVariable},
    {"GetEnvironmentVariable", 1, js_GetEnvironmentVariable},
    {"GetCurrentProcessId", 0, js_GetCurrentProcessId},
};
const FunctionList EnvironmentFunctions = kFunctions;
