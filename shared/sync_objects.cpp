// Events and mutexes. Handles go to scripts as handle numbers and come back
// as the low 32 bits of a truncated number; scripts close them.
// Note the argument orders: CreateEvent and OpenEvent take the name last,
// CreateMutex first.
#include "shared/sync_objects.h"

// CreateEvent(manual reset, initial state, name): handle number, 0 on failure.
static jsValue WKE_CALL js_CreateEvent(jsExecState es) {
    HANDLE event = CreateEventW(nullptr, ArgInt(es, 0), ArgInt(es, 1), ArgString(es, 2));
    return ResultHandle(event);
}

// OpenEvent(desired access, inherit handle, name): handle number, 0 on failure.
static jsValue WKE_CALL js_OpenEvent(jsExecState es) {
    HANDLE event = OpenEventW(ArgLow32(es, 0), ArgInt(es, 1), ArgString(es, 2));
    return ResultHandle(event);
}

// CreateMutex(name, initial owner): handle number, 0 on failure.
static jsValue WKE_CALL js_CreateMutex(jsExecState es) {
    HANDLE mutex = CreateMutexW(nullptr, ArgInt(es, 1), ArgString(es, 0));
    return ResultHandle(mutex);
}

// CloseHandle(handle): the BOOL result.
static jsValue WKE_CALL js_CloseHandle(jsExecState es) { return ResultInt(CloseHandle(ArgHandle(es, 0))); }

// ---- The family's script functions ----

static const BoundFunction kFunctions[] = {
    {"CreateMutex", 2, js_CreateMutex},
    {"CloseHandle", 1, js_CloseHandle},
    {"CreateEvent", 3, js_CreateEvent},
    {"OpenEvent", 3, js_OpenEvent},
};
const FunctionList SyncObjectFunctions = kFunctions;
