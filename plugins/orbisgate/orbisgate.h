/* orbisgate.dll, the game client plugin: the contract between the host and
 * the plugin.
 *
 * Every export is cdecl and undecorated, takes the client number first
 * (except GC_wrap_Init) and uses 32-bit integers. Texts are NUL-terminated
 * UTF-8, except the name given to GC_wrap_find_user, which is UTF-16.
 * Buffers the host hands in are zeroed; the plugin writes at most `size`
 * bytes into them (the host reads no further, NUL or not).
 *
 * Event sink. The host hands the plugin one sink per GC_wrap_SetEventCallback;
 * it is never freed. The plugin may call sink->raise(sink, text) from any
 * thread, for as long as the process lives; the call returns once the page
 * has handled the event. The plugin may rely only on `raise`; the other
 * fields belong to the host. Layout:
 *
 *   field     i686 offset/size   x86_64 offset/size
 *   raise       0 / 4              0 / 8
 *   reserved    4 / 4              8 / 8
 *   window      8 / 8             16 / 8
 *   callback   16 / 8             24 / 8
 *   total          24                 32
 *
 * What our plugin does (the service protocol is in services/README.md):
 *
 *   GC_wrap_Init()            a new client; its number (never 0), or 0
 *   GC_wrap_UnInit(c)         ends client c (logs out, ends its chat pump); 1, or 0 for an unknown c
 *   GC_wrap_SetEventCallback  events go to the sink, as JSON texts:
 *                               {"event":"login","ok":true,"name":"…"} /
 * {"event":"login","ok":false,"error":"…"}
 *                               {"event":"presence","name":"…","online":true|false}
 *                               {"event":"logout"} {"event":"disconnected","error":"…"}
 *   GC_wrap_Login(c, json)    {"server":"127.0.0.1:7450","name":"…","password":"…"}; the server may
 *                             come from orbisgate.json beside the plugin instead ({"server":"host:port"}).
 *                             The outcome arrives as the "login" event.
 *   GC_wrap_Logout(c)
 *   GC_wrap_send_chat_message(c, json)   {"to":"name","text":"…"}, or without "to" to everyone
 *                             logged in; a text that is not JSON goes to everyone as it is.
 *   GC_wrap_get_chat_data(c, buf, size)  waits for the next chat message and writes
 *                             {"from":"…","to":"…"|null,"text":"…","time":unix seconds}; returns 1,
 *                             or 0 once the client has logged out or ended (the pump then stops).
 *   GC_wrap_find_user(c, name, buf, size) writes {"name":"…","found":true,"online":true|false}
 *                             or {"name":"…","found":false}; returns 1, or 0 when not logged in.
 *   GC_wrap_reset_ping(c, list)  forgets earlier pings and measures every "host:port" of the
 *                             comma-separated list (a TCP connect round trip, 2 s at most each).
 *   GC_wrap_insert_ping(c, address)  measures one more address.
 *   GC_wrap_Get_ping_result(c, n, buf, size)  the n-th measured address (from 0) as
 *                             {"address":"…","ms":12.5} or {"address":"…","error":"…"};
 *                             n = -1 gives the whole list as a JSON array; nothing for another n.
 *   GC_wrap_RunGame(c, id)    asks the service for the game's launch data and starts it; the
 *                             low 16 bits are the result (0 started, 1 not logged in, 2 unknown
 *                             game, 3 refused launch data, 4 could not start), the high 16 bits
 *                             1 when the game was started.
 */
#ifndef ORBISGATE_H
#define ORBISGATE_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrbisEventSink OrbisEventSink;
typedef void(__cdecl* OrbisEventFn)(OrbisEventSink* sink, const char* text);

struct OrbisEventSink {
    OrbisEventFn raise;
    void* reserved;
    uint64_t window;
    uint64_t callback;
};

#define ORBISGATE_EXPORTS(X)                                                  \
    X(GC_wrap_Init, uint32_t, (void))                                         \
    X(GC_wrap_UnInit, int32_t, (uint32_t))                                    \
    X(GC_wrap_SetEventCallback, int32_t, (uint32_t, OrbisEventSink*))         \
    X(GC_wrap_Login, int32_t, (uint32_t, const char*))                        \
    X(GC_wrap_Logout, int32_t, (uint32_t))                                    \
    X(GC_wrap_RunGame, uint32_t, (uint32_t, const char*))                     \
    X(GC_wrap_reset_ping, int32_t, (uint32_t, const char*))                   \
    X(GC_wrap_insert_ping, int32_t, (uint32_t, const char*))                  \
    X(GC_wrap_Get_ping_result, int32_t, (uint32_t, int32_t, char*, int32_t))  \
    X(GC_wrap_find_user, int32_t, (uint32_t, const wchar_t*, char*, int32_t)) \
    X(GC_wrap_send_chat_message, int32_t, (uint32_t, const char*))            \
    X(GC_wrap_get_chat_data, int32_t, (uint32_t, char*, int32_t))

#ifdef __cplusplus
}
#endif

#endif
