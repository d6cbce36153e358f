/*
 * wke_debug.h - diagnostics of wke.dll for tests and benchmarks. Not part of
 * the interface the host resolves; link against the import library.
 */
#ifndef QUORVANE_WKE_DEBUG_H
#define QUORVANE_WKE_DEBUG_H

#include "wke.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct wkeStats {
    uint64_t scriptHeapBytes;  /* bytes the script runtime has allocated */
    uint64_t scriptHeapBlocks; /* blocks the script runtime has allocated */
    uint64_t scriptObjects;    /* live script objects */
    uint64_t scopedValues;     /* jsValue handles of running calls */
    uint64_t outerValues;      /* jsValue handles made outside any call */
    uint64_t storedFunctions;  /* function values handed to the host */
    int fastAllocator;         /* 1: the engine's own allocator is in use */
    uint64_t liveNodes;        /* document nodes alive, documents included */
    uint64_t liveDocuments;    /* documents alive */
} wkeStats;

/* Collects garbage first when no script is running. */
WKE_API void WKE_CALL wkeGetStats(wkeStats* stats);

/* How many times style and layout of the view's current page ran in full
   (each brings every dirty element and the box tree up to date). */
WKE_API unsigned WKE_CALL wkeDebugLayoutCount(wkeWebView view);
/* The box tree of the view's page as text, one box a line (valid until the
   next call). */
WKE_API const char* WKE_CALL wkeDebugLayoutTree(wkeWebView view);
/* Brings style and layout of the view's page up to date now. */
WKE_API void WKE_CALL wkeDebugUpdateLayout(wkeWebView view);

#ifdef __cplusplus
}
#endif

#endif
