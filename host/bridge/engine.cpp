// The engine's entry points, filled by name once the engine module is loaded.
#include "host/bridge/engine.h"

EngineApi Wke;

bool EngineResolve(void* (*lookup)(void* module, const char* name), void* module) {
    Wke = EngineApi{};
    if (!lookup || !module)
        return false;
#define QV_RESOLVE_ENTRY(name) Wke.name = reinterpret_cast<decltype(&::name)>(lookup(module, #name));
    WKE_ENTRY_POINTS(QV_RESOLVE_ENTRY)
#undef QV_RESOLVE_ENTRY
    return Wke.wkeInit != nullptr;
}
