// Small helpers for writing bindings.
#pragma once

#include <quickjs.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace wke {

// Converts strings between C++ and QuickJS and puts functions, accessors and values on script
// objects. Members are defined one at a time, or listed as entries of an array that
// setFunctionList installs in one go. The target object is only borrowed, while a JSValue given to
// setValue is consumed. Conversion to a C++ string cannot report failure: the pending exception is
// dropped and the result is empty, just as for an empty script string.
inline std::string toStdString(JSContext* ctx, JSValueConst v) {
    size_t len = 0;
    const char* s = JS_ToCStringLen(ctx, &len, v);
    if (!s) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    std::string out(s, len);
    JS_FreeCString(ctx, s);
    return out;
}

// The length comes from the view, so s needs no terminating zero and may be a slice of a longer
// string.
inline JSValue newString(JSContext* ctx, std::string_view s) {
    return JS_NewStringLen(ctx, s.data(), s.size());
}

inline void defineFunction(JSContext* ctx, JSValueConst obj, const char* name, JSCFunction* fn, int length) {
    JS_DefinePropertyValueStr(ctx, obj, name, JS_NewCFunction(ctx, fn, name, length),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
}

// With no setter that half of the property is undefined, so a script's assignment is ignored, or
// throws in strict mode.
inline void defineAccessor(JSContext* ctx, JSValueConst obj, const char* name, JSCFunction* getter,
                           JSCFunction* setter = nullptr) {
    JSAtom atom = JS_NewAtom(ctx, name);
    JS_DefinePropertyGetSet(ctx, obj, atom, getter ? JS_NewCFunction(ctx, getter, name, 0) : JS_UNDEFINED,
                            setter ? JS_NewCFunction(ctx, setter, name, 1) : JS_UNDEFINED,
                            JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
    // The define call consumes the two function values but not the atom, which has to be released
    // here.
    JS_FreeAtom(ctx, atom);
}

// Accessor pair over one attribute, told apart by magic.
inline void defineMagicAccessor(JSContext* ctx, JSValueConst obj, const char* name, JSCFunctionMagic* getter,
                                JSCFunctionMagic* setter, int magic) {
    JSAtom atom = JS_NewAtom(ctx, name);
    JS_DefinePropertyGetSet(
        ctx, obj, atom, JS_NewCFunctionMagic(ctx, getter, name, 0, JS_CFUNC_generic_magic, magic),
        setter ? JS_NewCFunctionMagic(ctx, setter, name, 1, JS_CFUNC_generic_magic, magic) : JS_UNDEFINED,
        JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
    JS_FreeAtom(ctx, atom);
}

// A table of accessors over one getter/setter pair, told apart by field.
// Read-only entries get no setter.
struct FieldAccessor {
    const char* name;
    int field;
    bool writable;
};

template <size_t N>
void defineFieldAccessors(JSContext* ctx, JSValueConst obj, const FieldAccessor (&fields)[N],
                          JSCFunctionMagic* getter, JSCFunctionMagic* setter = nullptr) {
    // The field number becomes the magic of both functions, which lets one body switch on it.
    for (const FieldAccessor& f : fields)
        defineMagicAccessor(ctx, obj, f.name, getter, f.writable ? setter : nullptr, f.field);
}

// Entries of QuickJS function lists (JS_SetPropertyFunctionList), made in
// C++: the list macros of quickjs.h use C designated initializers.
inline JSCFunctionListEntry functionEntry(const char* name, int length, JSCFunction* fn) {
    JSCFunctionListEntry e = {};
    e.name = name;
    e.prop_flags = JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE;
    e.def_type = JS_DEF_CFUNC;
    e.u.func.length = uint8_t(length);
    e.u.func.cproto = JS_CFUNC_generic;
    e.u.func.cfunc.generic = fn;
    return e;
}

inline JSCFunctionListEntry functionMagicEntry(const char* name, int length, JSCFunctionMagic* fn,
                                               int magic) {
    // QuickJS picks the call signature by cproto, so it is replaced together with the function
    // pointer; a mismatch would call the function with the wrong arguments.
    JSCFunctionListEntry e = functionEntry(name, length, nullptr);
    e.magic = int16_t(magic);
    e.u.func.cproto = JS_CFUNC_generic_magic;
    e.u.func.cfunc.generic_magic = fn;
    return e;
}

inline JSCFunctionListEntry intEntry(const char* name, int32_t value) {
    JSCFunctionListEntry e = {};
    e.name = name;
    e.prop_flags = JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE;
    e.def_type = JS_DEF_PROP_INT32;
    e.u.i32 = value;
    return e;
}

template <size_t N>
void setFunctionList(JSContext* ctx, JSValueConst obj, const JSCFunctionListEntry (&list)[N]) {
    // QuickJS may create a listed function only on first use and keeps a pointer to its entry
    // until then, so the array needs static storage.
    JS_SetPropertyFunctionList(ctx, obj, list, int(N));
}

inline void setValue(JSContext* ctx, JSValueConst obj, const char* name, JSValue v) {
    JS_DefinePropertyValueStr(ctx, obj, name, v,
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE | JS_PROP_ENUMERABLE);
}

}  // namespace wke
