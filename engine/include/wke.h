/*
 * wke.h - the web engine's C interface.
 *
 * The engine lives in wke.dll. The host resolves every entry point below by
 * name (see WKE_ENTRY_POINTS) and calls them on its main thread only. Loads
 * are asynchronous: they start after the call returns and are driven by the
 * engine's own hidden message window and timers, which the caller's message
 * loop dispatches.
 *
 * Script values are opaque 64-bit numbers. A value returned to a bound
 * function's handler stays valid until the handler returns; a function value
 * (type WKE_JS_FUNCTION) stays callable for the life of its view's script
 * context, however long the host keeps it. Strings returned by jsToString and
 * jsToStringW stay valid until the running handler returns (or, outside a
 * handler, until the next engine call that runs script).
 */
#ifndef QUORVANE_WKE_H
#define QUORVANE_WKE_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WKE_BUILDING_DLL)
#define WKE_API __declspec(dllexport)
#else
#define WKE_API
#endif
#define WKE_CALL __cdecl

typedef struct wkeWebViewImpl* wkeWebView;
typedef struct jsExecStateImpl* jsExecState;
typedef int64_t jsValue;
typedef int wkeBool;

typedef enum jsType {
    WKE_JS_NUMBER = 0,
    WKE_JS_STRING = 1,
    WKE_JS_BOOLEAN = 2,
    WKE_JS_OBJECT = 3,
    WKE_JS_FUNCTION = 4,
    WKE_JS_UNDEFINED = 5
} jsType;

typedef struct wkeRect {
    int x, y, w, h;
} wkeRect;

/* A bound native function: receives the calling script's state, returns one
   value. Arguments are read with jsArgCount / jsArg. */
typedef jsValue(WKE_CALL* jsNativeFunction)(jsExecState es);

/* The file system every page and resource load goes through. Names are UTF-8;
   "/" and "\" both separate. seek returns the new position or -1. */
typedef void*(WKE_CALL* wkeFileOpen)(const char* name);
typedef void(WKE_CALL* wkeFileClose)(void* file);
typedef size_t(WKE_CALL* wkeFileSize)(void* file);
typedef int(WKE_CALL* wkeFileRead)(void* file, void* buffer, size_t size);
typedef int(WKE_CALL* wkeFileSeek)(void* file, int offset, int origin);

/* Engine */
WKE_API void WKE_CALL wkeInit(void);
WKE_API void WKE_CALL wkeShutdown(void);
WKE_API void WKE_CALL wkeSetFileSystem(wkeFileOpen open, wkeFileClose close, wkeFileSize size,
                                       wkeFileRead read, wkeFileSeek seek);

/* View life */
WKE_API wkeWebView WKE_CALL wkeCreateWebView(void);
WKE_API void WKE_CALL wkeDestroyWebView(wkeWebView view);
WKE_API void WKE_CALL wkeSetTransparent(wkeWebView view, wkeBool transparent);
WKE_API void WKE_CALL wkeSetCookieEnabled(wkeWebView view, wkeBool enable);

/* Loading and script. wkeLoadFileW takes a name served by the file system;
   wkeLoadURLW an http(s) address. Both replace the view's document and script
   context once the load begins. wkeRunJSW runs synchronously and returns the
   completion value. */
WKE_API void WKE_CALL wkeLoadURLW(wkeWebView view, const wchar_t* url);
WKE_API void WKE_CALL wkeLoadFileW(wkeWebView view, const wchar_t* name);
WKE_API jsValue WKE_CALL wkeRunJSW(wkeWebView view, const wchar_t* script);
WKE_API jsExecState WKE_CALL wkeGlobalExec(wkeWebView view);

/* Painting: wkePaint fills a caller-owned, top-down, 32-bit premultiplied
   BGRA buffer of the view's size; pitch is the row length in bytes. */
WKE_API void WKE_CALL wkeResize(wkeWebView view, int width, int height);
WKE_API void WKE_CALL wkeSetDirty(wkeWebView view, wkeBool dirty);
WKE_API wkeBool WKE_CALL wkeIsDirty(wkeWebView view);
WKE_API void WKE_CALL wkePaint(wkeWebView view, void* bits, int pitch);
/* Device pixels per CSS pixel (the window's DPI / 96; 1 by default): size,
   input and paint stay in device pixels, pages lay out in CSS pixels and see
   it as devicePixelRatio. */
WKE_API void WKE_CALL wkeSetDeviceScale(wkeWebView view, float scale);

/* Input. message is the Win32 mouse message, flags the MK_* / key flags.
   Results say whether the page consumed the input. */
WKE_API wkeBool WKE_CALL wkeMouseEvent(wkeWebView view, unsigned int message, int x, int y,
                                       unsigned int flags);
WKE_API wkeBool WKE_CALL wkeMouseWheel(wkeWebView view, int x, int y, int delta, unsigned int flags);
WKE_API wkeBool WKE_CALL wkeKeyDown(wkeWebView view, unsigned int code, unsigned int flags,
                                    wkeBool systemKey);
WKE_API wkeBool WKE_CALL wkeKeyUp(wkeWebView view, unsigned int code, unsigned int flags, wkeBool systemKey);
WKE_API wkeBool WKE_CALL wkeKeyPress(wkeWebView view, unsigned int code, unsigned int flags,
                                     wkeBool systemKey);
WKE_API wkeBool WKE_CALL wkeContextMenuEvent(wkeWebView view, int x, int y, unsigned int flags);
WKE_API void WKE_CALL wkeFocus(wkeWebView view);
WKE_API void WKE_CALL wkeUnfocus(wkeWebView view);
WKE_API wkeRect WKE_CALL wkeGetCaret(wkeWebView view);

/* Script values. Bindings made with jsBindFunction are global in every view
   created afterwards, for pages served by the file system; pages loaded from
   the network see the names but a call does nothing and gives undefined. */
WKE_API void WKE_CALL jsBindFunction(const char* name, jsNativeFunction fn, unsigned int argCount);
WKE_API int WKE_CALL jsArgCount(jsExecState es);
WKE_API jsValue WKE_CALL jsArg(jsExecState es, int index);
WKE_API jsType WKE_CALL jsArgType(jsExecState es, int index);
WKE_API jsType WKE_CALL jsTypeOf(jsValue v);
WKE_API wkeBool WKE_CALL jsIsUndefined(jsValue v);
WKE_API int WKE_CALL jsToInt(jsExecState es, jsValue v);
WKE_API double WKE_CALL jsToDouble(jsExecState es, jsValue v);
WKE_API const char* WKE_CALL jsToString(jsExecState es, jsValue v);
WKE_API const wchar_t* WKE_CALL jsToStringW(jsExecState es, jsValue v);
WKE_API jsValue WKE_CALL jsUndefined(void);
WKE_API jsValue WKE_CALL jsInt(int n);
WKE_API jsValue WKE_CALL jsDouble(double d);
WKE_API jsValue WKE_CALL jsString(jsExecState es, const char* utf8);
WKE_API jsValue WKE_CALL jsStringW(jsExecState es, const wchar_t* text);
WKE_API jsValue WKE_CALL jsTrue(void);
WKE_API jsValue WKE_CALL jsFalse(void);
WKE_API jsValue WKE_CALL jsObject(jsExecState es);
WKE_API jsValue WKE_CALL jsGet(jsExecState es, jsValue object, const char* prop);
WKE_API void WKE_CALL jsSet(jsExecState es, jsValue object, const char* prop, jsValue v);
WKE_API void WKE_CALL jsSetAt(jsExecState es, jsValue object, int index, jsValue v);
/* For a function: its declared parameter count. For other objects: their
   "length" property as an integer (0 when absent). */
WKE_API int WKE_CALL jsGetLength(jsExecState es, jsValue v);
WKE_API jsValue WKE_CALL jsCall(jsExecState es, jsValue func, jsValue thisObject, jsValue* args,
                                int argCount);
WKE_API wkeWebView WKE_CALL jsGetWebView(jsExecState es);

/* Every entry point by name, for hosts that load the engine at run time:
   #define X(name) decltype(&name) name; WKE_ENTRY_POINTS(X) */
// clang-format off
#define WKE_ENTRY_POINTS(X)                                                   \
    X(wkeInit) X(wkeShutdown) X(wkeSetFileSystem)                             \
    X(wkeCreateWebView) X(wkeDestroyWebView) X(wkeSetTransparent)             \
    X(wkeSetCookieEnabled) X(wkeLoadURLW) X(wkeLoadFileW) X(wkeRunJSW)        \
    X(wkeGlobalExec) X(wkeResize) X(wkeSetDirty) X(wkeIsDirty) X(wkePaint)    \
    X(wkeSetDeviceScale)                                                    \
    X(wkeMouseEvent) X(wkeMouseWheel) X(wkeKeyDown) X(wkeKeyUp)               \
    X(wkeKeyPress) X(wkeContextMenuEvent) X(wkeFocus) X(wkeUnfocus)           \
    X(wkeGetCaret) X(jsBindFunction) X(jsArgCount) X(jsArg) X(jsArgType)      \
    X(jsTypeOf) X(jsIsUndefined) X(jsToInt) X(jsToDouble) X(jsToString)       \
    X(jsToStringW) X(jsUndefined) X(jsInt) X(jsDouble) X(jsString)            \
    X(jsStringW) X(jsTrue) X(jsFalse) X(jsObject) X(jsGet) X(jsSet)           \
    X(jsSetAt) X(jsGetLength) X(jsCall) X(jsGetWebView)
// clang-format on

#ifdef __cplusplus
}
#endif

#endif
