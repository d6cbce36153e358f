// Script functions that only forward to one export of a plugin, as one row
// of a family's function list:
//
//   {"BT_torrent_pause", 1, Forward<Bt, &KernelExports::torrent_pause, kZero, arg::Handle>},
//
// The handler converts its arguments by the kinds given (argument 0 by the
// first kind, and so on), calls the export when the table holds it and no
// Handle argument is 0, and converts the export's result by its C type
// (void: undefined; int: the number; uint32_t: the unsigned number;
// unsigned char: 1 or 0). Otherwise it returns the fixed default.
#pragma once
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "host/bridge/bridge.h"

// The fixed default of a forwarding function.
enum ForwardDefault { kZero, kFalse, kUndefinedResult };

namespace arg {

// A plugin's handle: the low 32 bits; 0 is never passed on.
struct Handle {
    using Type = uint32_t;
    static Type Read(jsExecState es, int i) { return ArgLow32(es, i); }
    static bool Refuses(Type v) { return v == 0; }
};
// A 32-bit number passed on as it is, 0 included.
struct Low32 {
    using Type = uint32_t;
    static Type Read(jsExecState es, int i) { return ArgLow32(es, i); }
};
struct Int {
    using Type = int;
    static Type Read(jsExecState es, int i) { return ArgInt(es, i); }
};
// 0 or 1.
struct Flag {
    using Type = int;
    static Type Read(jsExecState es, int i) { return ArgInt(es, i) != 0 ? 1 : 0; }
};
struct Float {
    using Type = float;
    static Type Read(jsExecState es, int i) { return static_cast<float>(ArgNumber(es, i)); }
};
// UTF-8 text (valid until the handler returns).
struct Narrow {
    using Type = const char*;
    static Type Read(jsExecState es, int i) { return ArgNarrow(es, i); }
};
// UTF-16 text (valid until the handler returns).
struct Text {
    using Type = const wchar_t*;
    static Type Read(jsExecState es, int i) { return ArgString(es, i); }
};

}  // namespace arg

namespace forward_detail {

template <class Kind>
bool Refuses(typename Kind::Type v) {
    if constexpr (requires { Kind::Refuses(v); })
        return Kind::Refuses(v);
    else
        return false;
}

inline jsValue Default(ForwardDefault d) {
    switch (d) {
    case kZero:
        return ResultInt(0);
    case kFalse:
        return ResultBool(false);
    default:
        return ResultUndefined();
    }
}

template <class R>
jsValue Result(R v) {
    if constexpr (std::is_same_v<R, uint32_t>)
        return ResultUnsigned(v);
    else if constexpr (std::is_same_v<R, unsigned char>)
        return ResultInt(v != 0 ? 1 : 0);
    else {
        static_assert(std::is_same_v<R, int>, "no result conversion for this type");
        return ResultInt(v);
    }
}

template <auto& table, auto entry, ForwardDefault otherwise, class... Kinds, size_t... I>
jsValue Call(jsExecState es, std::index_sequence<I...>) {
    std::tuple<typename Kinds::Type...> args{Kinds::Read(es, static_cast<int>(I))...};
    auto exported = table.*entry;
    if (!exported || (Refuses<Kinds>(std::get<I>(args)) || ...))
        return Default(otherwise);
    using R = decltype(std::apply(exported, args));
    if constexpr (std::is_void_v<R>) {
        std::apply(exported, args);
        return ResultUndefined();
    } else {
        return Result<R>(std::apply(exported, args));
    }
}

}  // namespace forward_detail

template <auto& table, auto entry, ForwardDefault otherwise, class... Kinds>
jsValue WKE_CALL Forward(jsExecState es) {
    return forward_detail::Call<table, entry, otherwise, Kinds...>(es, std::index_sequence_for<Kinds...>{});
}
