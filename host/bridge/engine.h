// The web engine's entry points, resolved by name when the engine loads
// (from memory or from disk). Every call into the engine goes through Wke.
#pragma once
#include "wke.h"

struct EngineApi {
#define QV_ENGINE_ENTRY(name) decltype(&::name) name = nullptr;
    WKE_ENTRY_POINTS(QV_ENGINE_ENTRY)
#undef QV_ENGINE_ENTRY
};

extern EngineApi Wke;

// Fills Wke from a lookup function (export lookup of a memory module, or
// GetProcAddress). Returns true when wkeInit resolved.
bool EngineResolve(void* (*lookup)(void* module, const char* name), void* module);
