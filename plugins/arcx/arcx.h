/* arcx.dll, the archive plugin: the contract between the host and the
 * plugin (what each export does is told at the top of arcx.cpp). Plain C
 * exports, cdecl; texts are UTF-16.
 */
#ifndef ARCX_H
#define ARCX_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
#define ARCX_EXTERN extern "C"
#else
#define ARCX_EXTERN
#endif
#ifdef ARCX_BUILDING
#define ARCX_API ARCX_EXTERN __declspec(dllexport)
#else
#define ARCX_API ARCX_EXTERN __declspec(dllimport)
#endif

/* progress(key, text, r, c, t) and report(context, text), the host's. */
typedef int(__cdecl* ArcxProgress)(uint32_t key, const wchar_t* text, int32_t r, uint64_t c, uint64_t t);
typedef int(__cdecl* ArcxText)(void* context, const wchar_t* text);

/* The exports, X(name, result, parameters):
 *   un7zW(archive, second, third, destination, progress, key, interval)
 *   dllexport_arcx(text, report, context) */
/* clang-format off */
#define ARCX_EXPORTS(X)                                                                      \
    X(un7zW, int, (const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,         \
                   ArcxProgress, uint32_t, int32_t))                                         \
    X(dllexport_arcx, int, (const wchar_t*, ArcxText, void*))
/* clang-format on */

#define ARCX_DECLARE(name, result, params) ARCX_API result __cdecl name params;
ARCX_EXPORTS(ARCX_DECLARE)
#undef ARCX_DECLARE

#endif
