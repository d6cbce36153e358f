// The GC_wrap_ functions. Each checks that its plugin entry point is known
// (GC_wrap_Init looks them all up again on every call) and otherwise returns
// false and does nothing. Texts go to the plugin as UTF-8, except the name
// for GC_wrap_find_user (UTF-16); texts from the plugin are UTF-8 and are
// never read past the buffer the host handed in.
#include "gamelink/game_client.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/base/process_state.h"
#include "host/base/text.h"
#include "host/base/worker.h"
#include "host/bridge/delivery.h"
#include "host/bridge/plugin_loader.h"
#include "plugins/orbisgate/orbisgate.h"

HMODULE GameClientLibrary = nullptr;

// The sink's layout as the plugin's header documents it.
static_assert(sizeof(OrbisEventSink) == (sizeof(void*) == 8 ? 32 : 24));
static_assert(offsetof(OrbisEventSink, window) == (sizeof(void*) == 8 ? 16 : 8));
static_assert(offsetof(OrbisEventSink, callback) == (sizeof(void*) == 8 ? 24 : 16));

namespace {

struct ClientExports {
#define GC_ENTRY(name, result, params) result(__cdecl* name) params = nullptr;
    ORBISGATE_EXPORTS(GC_ENTRY)
#undef GC_ENTRY
};

// Written only by GC_wrap_Init on the main thread; workers copy the entry
// point they need before they start.
ClientExports Gc;

void ResolveExports() {
#define GC_RESOLVE(name, result, params)                 \
    Gc.name = reinterpret_cast<result(__cdecl*) params>( \
        reinterpret_cast<void*>(GetProcAddress(GameClientLibrary, #name)));
    ORBISGATE_EXPORTS(GC_RESOLVE)
#undef GC_RESOLVE
}

// The plugin is looked for only in the program's plugins folder, never in
// the current directory or along PATH.
HMODULE LoadGameClientPlugin() { return LoadPlugin(L"orbisgate.dll"); }

uint32_t ArgClient(jsExecState es) { return ArgLow32(es, 0); }

// The text a plugin wrote into a buffer of size bytes: up to its NUL, and
// never past the buffer when the plugin left none.
std::string BufferText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

constexpr int32_t kFindUserBuffer = 16384;
constexpr int32_t kChatBuffer = 16384;
constexpr int32_t kPingBuffer = 1049600;

// The host's end of an event sink: the text, from any thread of the plugin,
// goes to the sink's window and callback as one string; the plugin's thread
// waits until the callback has returned. A null sink or text is ignored.
void __cdecl RaiseGameEvent(OrbisEventSink* sink, const char* text) {
    if (!sink || !text)
        return;
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(sink->window));
    ReportToCallback(window, static_cast<jsValue>(sink->callback), {Utf16(text)});
}

}  // namespace

// ---- Workers: one plugin call (or a pump of them) and its reports ----

// "{"result":r,"attached":a}" from the low and high 16 bits.
static std::wstring RunGameResultText(uint32_t value) {
    return FormatW(L"{\"result\":%u,\"attached\":%u}", value & 0xFFFFu, value >> 16);
}

// Calls get_chat until it returns 0, reporting each chunk as one string. A
// fresh zeroed buffer every time, with room for a NUL the plugin cannot
// overwrite.
static void PumpChat(decltype(Gc.GC_wrap_get_chat_data) getChat, uint32_t client, const ReportSink& report) {
    std::vector<char> buffer;
    for (;;) {
        buffer.assign(kChatBuffer + 4, 0);
        if (getChat(client, buffer.data(), kChatBuffer) == 0)
            return;
        report({Utf16(BufferText(buffer.data(), kChatBuffer))});
    }
}

// ---- Script functions ----

// GC_wrap_Init(): loads the plugin once, looks up every entry point again
// and returns the plugin's own result (unsigned); 0 without a plugin.
static jsValue WKE_CALL js_GC_wrap_Init(jsExecState) {
    if (!GameClientLibrary)
        GameClientLibrary = LoadGameClientPlugin();
    if (!GameClientLibrary)
        return ResultUnsigned(0);
    ResolveExports();
    if (!Gc.GC_wrap_Init)
        return ResultUnsigned(0);
    return ResultUnsigned(Gc.GC_wrap_Init());
}

static jsValue WKE_CALL js_GC_wrap_UnInit(jsExecState es) {
    if (!Gc.GC_wrap_UnInit)
        return ResultBool(false);
    return ResultInt(Gc.GC_wrap_UnInit(ArgClient(es)));
}

// GC_wrap_Get_ping_result(client, number): the plugin's text, "" when it
// writes nothing.
static jsValue WKE_CALL js_GC_wrap_Get_ping_result(jsExecState es) {
    if (!Gc.GC_wrap_Get_ping_result)
        return ResultBool(false);
    std::vector<char> buffer(kPingBuffer + 4, 0);
    Gc.GC_wrap_Get_ping_result(ArgClient(es), ArgInt(es, 1), buffer.data(), kPingBuffer);
    return ResultNarrow(es, BufferText(buffer.data(), kPingBuffer).c_str());
}

// GC_wrap_SetEventCallback(client, callback): a new sink for the plugin,
// handed over on a worker. Sinks are never freed: the plugin may raise
// events for the rest of the process's life.
static jsValue WKE_CALL js_GC_wrap_SetEventCallback(jsExecState es) {
    auto set = Gc.GC_wrap_SetEventCallback;
    if (!set)
        return ResultBool(false);
    auto* sink = new OrbisEventSink{};
    sink->raise = RaiseGameEvent;
    sink->window = reinterpret_cast<uintptr_t>(CallingWindowHandle(es));
    sink->callback = static_cast<uint64_t>(Arg(es, 1));
    uint32_t client = ArgClient(es);
    if (!StartWorker([set, client, sink] { set(client, sink); })) {
        delete sink;
        return ResultBool(false);
    }
    return ResultBool(true);
}

// Calls that take (client, UTF-8 text) and report nothing.
template <class Fn>
jsValue CallWithText(jsExecState es, Fn fn) {
    if (!fn)
        return ResultBool(false);
    uint32_t client = ArgClient(es);
    return ResultBool(
        StartWorker([fn, client, text = std::string(ArgNarrow(es, 1))] { fn(client, text.c_str()); }));
}

// The callback of Login, Logout and send_chat_message is accepted and never
// called: the outcome of a login reaches the page as an event.
static jsValue WKE_CALL js_GC_wrap_Login(jsExecState es) { return CallWithText(es, Gc.GC_wrap_Login); }

static jsValue WKE_CALL js_GC_wrap_send_chat_message(jsExecState es) {
    return CallWithText(es, Gc.GC_wrap_send_chat_message);
}

static jsValue WKE_CALL js_GC_wrap_Logout(jsExecState es) {
    auto logout = Gc.GC_wrap_Logout;
    if (!logout)
        return ResultBool(false);
    uint32_t client = ArgClient(es);
    return ResultBool(StartWorker([logout, client] { logout(client); }));
}

// GC_wrap_RunGame(client, text, callback): the callback receives
// {"result":r,"attached":a}.
static jsValue WKE_CALL js_GC_wrap_RunGame(jsExecState es) {
    auto run = Gc.GC_wrap_RunGame;
    if (!run)
        return ResultBool(false);
    uint32_t client = ArgClient(es);
    ReportSink report = CallbackSink(CallingWindowHandle(es), Arg(es, 2));
    return ResultBool(StartWorker([run, client, text = std::string(ArgNarrow(es, 1)), report] {
        report({RunGameResultText(run(client, text.c_str()))});
    }));
}

// reset_ping and insert_ping: the callback runs with no arguments once the
// plugin has returned.
template <class Fn>
jsValue CallThenNotify(jsExecState es, Fn fn) {
    if (!fn)
        return ResultBool(false);
    uint32_t client = ArgClient(es);
    ReportSink report = CallbackSink(CallingWindowHandle(es), Arg(es, 2));
    return ResultBool(StartWorker([fn, client, text = std::string(ArgNarrow(es, 1)), report] {
        fn(client, text.c_str());
        report({});
    }));
}

static jsValue WKE_CALL js_GC_wrap_reset_ping(jsExecState es) {
    return CallThenNotify(es, Gc.GC_wrap_reset_ping);
}

static jsValue WKE_CALL js_GC_wrap_insert_ping(jsExecState es) {
    return CallThenNotify(es, Gc.GC_wrap_insert_ping);
}

// GC_wrap_find_user(client, name, callback): the name goes as UTF-16; the
// callback receives the plugin's answer.
static jsValue WKE_CALL js_GC_wrap_find_user(jsExecState es) {
    auto find = Gc.GC_wrap_find_user;
    if (!find)
        return ResultBool(false);
    uint32_t client = ArgClient(es);
    ReportSink report = CallbackSink(CallingWindowHandle(es), Arg(es, 2));
    return ResultBool(StartWorker([find, client, name = std::wstring(ArgString(es, 1)), report] {
        std::vector<char> buffer(kFindUserBuffer + 4, 0);
        find(client, name.c_str(), buffer.data(), kFindUserBuffer);
        report({Utf16(BufferText(buffer.data(), kFindUserBuffer))});
    }));
}

// GC_wrap_get_chat_data(client, callback): a pump that lives while the
// plugin returns nonzero; one callback per chunk.
static jsValue WKE_CALL js_GC_wrap_get_chat_data(jsExecState es) {
    auto getChat = Gc.GC_wrap_get_chat_data;
    if (!getChat)
        return ResultBool(false);
    uint32_t client = ArgClient(es);
    ReportSink report = CallbackSink(CallingWindowHandle(es), Arg(es, 1));
    return ResultBool(StartWorker([getChat, client, report] { PumpChat(getChat, client, report); }));
}

static const BoundFunction kFunctions[] = {
    {"GC_wrap_Init", 0, js_GC_wrap_Init},
    {"GC_wrap_UnInit", 1, js_GC_wrap_UnInit},
    {"GC_wrap_SetEventCallback", 2, js_GC_wrap_SetEventCallback},
    {"GC_wrap_Login", 2, js_GC_wrap_Login},
    {"GC_wrap_Logout", 1, js_GC_wrap_Logout},
    {"GC_wrap_RunGame", 3, js_GC_wrap_RunGame},
    {"GC_wrap_reset_ping", 3, js_GC_wrap_reset_ping},
    {"GC_wrap_insert_ping", 3, js_GC_wrap_insert_ping},
    {"GC_wrap_Get_ping_result", 2, js_GC_wrap_Get_ping_result},
    {"GC_wrap_find_user", 3, js_GC_wrap_find_user},
    {"GC_wrap_send_chat_message", 2, js_GC_wrap_send_chat_message},
    {"GC_wrap_get_chat_data", 2, js_GC_wrap_get_chat_data},
};
const FunctionList GameClientFunctions = kFunctions;
