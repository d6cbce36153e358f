/*
 * Converts between QuickJS values and the 64-bit values the host sees. toHandle packs simple
 * values straight into the bits and stores the rest under a duplicated reference; resolve reverses
 * this and returns a fresh reference. Functions go to slots, other stored values to the open scope
 * stack, or to the current outer round when no scope is open, and kept strings make the same
 * choice between scope and round. The tables own their references, which popScope,
 * beginOuterRound, releaseContext and releaseAll give back.
 */
#include "bindings/ValueHandles.h"

#include <cmath>
#include <cstring>

namespace wke {

namespace {

constexpr uint64_t kTagShift = 48;
constexpr uint64_t kPayloadMask = (uint64_t(1) << 48) - 1;

// Order matters here: isTagged accepts kUndefined and everything above it, so a further tag has to
// lie above kUndefined too. Negative infinity has 0xFFF0 in its top bits, stays below and reads as
// a double.
enum Tag : uint64_t {
    kUndefined = 0xFFF9,
    kNull = 0xFFFA,
    kBool = 0xFFFB,
    kInt = 0xFFFC,
    kScoped = 0xFFFD,
    kOuter = 0xFFFE,
    kStable = 0xFFFF,
};

jsValue make(uint64_t tag, uint64_t payload) {
    return jsValue((tag << kTagShift) | (payload & kPayloadMask));
}
uint64_t tagOf(jsValue v) { return uint64_t(v) >> kTagShift; }
uint64_t payloadOf(jsValue v) { return uint64_t(v) & kPayloadMask; }
bool isTagged(jsValue v) { return tagOf(v) >= kUndefined; }

// Stable handle payload: 24-bit slot index, 24-bit generation.
// Outer handle payload: 16-bit round number, 32-bit index.

}  // namespace

ValueHandles& ValueHandles::instance() {
    static ValueHandles handles;
    return handles;
}

jsValue ValueHandles::fromDouble(double d) {
    // A NaN can carry arbitrary sign and payload bits. One with 0xFFFC on top would read back as
    // an integer, so every NaN collapses to one pattern below the tags.
    if (std::isnan(d))
        return jsValue(0x7FF8000000000000ull);
    jsValue v;
    memcpy(&v, &d, sizeof v);
    return v;
}

// Going through uint32_t keeps the sign out of the upper payload bits: -1 becomes
// 0xFFFC0000FFFFFFFF, and the int32_t cast in immediateNumber and resolve restores it.
jsValue ValueHandles::fromInt(int n) { return make(kInt, uint32_t(n)); }
jsValue ValueHandles::fromBool(bool b) { return make(kBool, b ? 1 : 0); }
jsValue ValueHandles::undefinedValue() { return make(kUndefined, 0); }
jsValue ValueHandles::nullValue() { return make(kNull, 0); }

// Booleans, null and undefined also give false, and out is then left untouched.
bool ValueHandles::immediateNumber(jsValue v, double& out) {
    if (!isTagged(v)) {
        memcpy(&out, &v, sizeof out);
        return true;
    }
    if (tagOf(v) == kInt) {
        out = double(int32_t(uint32_t(payloadOf(v))));
        return true;
    }
    return false;
}

// Borrows v: the caller keeps its own reference and still has to free it.
jsValue ValueHandles::toHandle(JSContext* ctx, JSValueConst v, ScriptContext* owner) {
    switch (JS_VALUE_GET_TAG(v)) {
    case JS_TAG_UNDEFINED:
    case JS_TAG_UNINITIALIZED:
        return undefinedValue();
    case JS_TAG_NULL:
        return nullValue();
    case JS_TAG_BOOL:
        return fromBool(JS_VALUE_GET_BOOL(v));
    case JS_TAG_INT:
        return fromInt(JS_VALUE_GET_INT(v));
    default:
        break;
    }
    // Tested by macro instead of a case label, because in QuickJS builds with NaN boxing doubles
    // do not share one single tag.
    if (JS_TAG_IS_FLOAT64(JS_VALUE_GET_TAG(v)))
        return fromDouble(JS_VALUE_GET_FLOAT64(v));
    if (JS_IsFunction(ctx, v)) {
        // The object's address can serve as key because the slot's reference keeps the object
        // alive, so the address cannot be reused while the entry exists.
        void* key = JS_VALUE_GET_PTR(v);
        auto it = slotByObject_.find(key);
        uint32_t index;
        if (it != slotByObject_.end()) {
            // A function already known keeps its first owner, even if another context hands it out
            // now, and takes no second reference.
            index = it->second;
        } else {
            if (!freeSlots_.empty()) {
                index = freeSlots_.back();
                freeSlots_.pop_back();
            } else {
                // The slot index has 24 bits in the handle. A full table yields undefined before
                // any reference is taken, so nothing needs undoing.
                if (slots_.size() >= (1u << 24))
                    return undefinedValue();
                index = uint32_t(slots_.size());
                slots_.emplace_back();
            }
            Slot& s = slots_[index];
            s.value = JS_DupValue(ctx, v);
            s.owner = owner;
            s.used = true;
            slotByObject_[key] = index;
        }
        // Slot 5 at generation 2 gives payload 0x2000005, hence the value 0xFFFF000002000005.
        return make(kStable, index | (uint64_t(slots_[index].generation & 0xFFFFFF) << 24));
    }
    JSValue kept = JS_DupValue(ctx, v);
    if (!scopes_.empty()) {
        scoped_.push_back(kept);
        return make(kScoped, scoped_.size() - 1);
    }
    Round& r = currentRound();
    r.values.push_back(kept);
    // The second value of round 3 becomes 0xFFFE000300000001.
    return make(kOuter, (uint64_t(r.number & 0xFFFF) << 32) | (r.values.size() - 1));
}

JSValue ValueHandles::resolve(JSContext* ctx, jsValue v) const {
    if (!isTagged(v)) {
        double d;
        memcpy(&d, &v, sizeof d);
        return JS_NewFloat64(ctx, d);
    }
    uint64_t p = payloadOf(v);
    switch (tagOf(v)) {
    case kNull:
        return JS_NULL;
    case kBool:
        return JS_NewBool(ctx, p != 0);
    case kInt:
        return JS_NewInt32(ctx, int32_t(uint32_t(p)));
    case kScoped:
        if (p < scoped_.size())
            return JS_DupValue(ctx, scoped_[p]);
        return JS_UNDEFINED;
    case kOuter: {
        uint32_t number = uint32_t(p >> 32) & 0xFFFF, index = uint32_t(p);
        // Only two rounds are kept, so a handle whose number matches neither has expired and falls
        // through to undefined.
        for (const Round& r : rounds_)
            if ((r.number & 0xFFFF) == number && index < r.values.size())
                return JS_DupValue(ctx, r.values[index]);
        return JS_UNDEFINED;
    }
    case kStable: {
        uint32_t index = uint32_t(p & 0xFFFFFF), gen = uint32_t(p >> 24);
        // The generation check rejects a handle whose slot was released and then filled with
        // another function.
        if (index < slots_.size() && slots_[index].used && (slots_[index].generation & 0xFFFFFF) == gen)
            return JS_DupValue(ctx, slots_[index].value);
        return JS_UNDEFINED;
    }
    default:
        return JS_UNDEFINED;
    }
}

jsType ValueHandles::typeOf(jsValue v) const {
    if (!isTagged(v))
        return WKE_JS_NUMBER;
    switch (tagOf(v)) {
    case kInt:
        return WKE_JS_NUMBER;
    case kBool:
        return WKE_JS_BOOLEAN;
    case kNull:
        return WKE_JS_OBJECT;  // as typeof null
    case kUndefined:
        return WKE_JS_UNDEFINED;
    default:
        break;
    }
    // Handles: look at the value without a context.
    JSValue val = JS_UNDEFINED;
    // Repeats the lookups of resolve but only peeks, so no reference is taken or freed. A stale
    // handle leaves val undefined.
    uint64_t p = payloadOf(v);
    if (tagOf(v) == kScoped && p < scoped_.size())
        val = scoped_[p];
    else if (tagOf(v) == kOuter) {
        uint32_t number = uint32_t(p >> 32) & 0xFFFF, index = uint32_t(p);
        for (const Round& r : rounds_)
            if ((r.number & 0xFFFF) == number && index < r.values.size())
                val = r.values[index];
    } else if (tagOf(v) == kStable) {
        uint32_t index = uint32_t(p & 0xFFFFFF), gen = uint32_t(p >> 24);
        if (index < slots_.size() && slots_[index].used && (slots_[index].generation & 0xFFFFFF) == gen)
            return WKE_JS_FUNCTION;
    }
    switch (JS_VALUE_GET_TAG(val)) {
    case JS_TAG_STRING:
        return WKE_JS_STRING;
    case JS_TAG_OBJECT:
        return WKE_JS_OBJECT;  // functions always get stable slots
    case JS_TAG_UNDEFINED:
        return WKE_JS_UNDEFINED;
    default:
        return WKE_JS_OBJECT;  // symbols, big integers
    }
}

bool ValueHandles::isUndefined(jsValue v) const { return typeOf(v) == WKE_JS_UNDEFINED; }

ScriptContext* ValueHandles::ownerOf(jsValue v) const {
    if (!isTagged(v) || tagOf(v) != kStable)
        return nullptr;
    uint64_t p = payloadOf(v);
    uint32_t index = uint32_t(p & 0xFFFFFF), gen = uint32_t(p >> 24);
    if (index < slots_.size() && slots_[index].used && (slots_[index].generation & 0xFFFFFF) == gen)
        return slots_[index].owner;
    return nullptr;
}

const char* ValueHandles::keepString(std::string s) {
    // Deques, since adding or removing at the end leaves the other strings in place. A short
    // string may hold its characters inside the object, so moving it would break pointers already
    // handed out.
    auto& store = scopes_.empty() ? currentRound().strings : strings_;
    store.push_back(std::move(s));
    return store.back().c_str();
}

const wchar_t* ValueHandles::keepWideString(std::wstring s) {
    auto& store = scopes_.empty() ? currentRound().wideStrings : wideStrings_;
    store.push_back(std::move(s));
    return store.back().c_str();
}

// Records the table sizes at entry; the matching popScope cuts each table back to them, so scopes
// must close in reverse order of opening.
void ValueHandles::pushScope() { scopes_.push_back({scoped_.size(), strings_.size(), wideStrings_.size()}); }

void ValueHandles::popScope(JSRuntime* rt) {
    if (scopes_.empty())
        return;
    Mark m = scopes_.back();
    scopes_.pop_back();
    while (scoped_.size() > m.values) {
        // The value leaves the table before its reference is dropped, so the table never holds a
        // freed value.
        JSValue v = scoped_.back();
        scoped_.pop_back();
        JS_FreeValueRT(rt, v);
    }
    while (strings_.size() > m.strings)
        strings_.pop_back();
    while (wideStrings_.size() > m.wideStrings)
        wideStrings_.pop_back();
}

void ValueHandles::clearRound(JSRuntime* rt, Round& r) {
    // The swap empties the round first, so freeing a value cannot disturb the vector being walked.
    std::vector<JSValue> values;
    values.swap(r.values);
    for (JSValue v : values)
        JS_FreeValueRT(rt, v);
    r.strings.clear();
    r.wideStrings.clear();
}

void ValueHandles::beginOuterRound(JSRuntime* rt) {
    // Going from round 4 to 5 selects rounds_[1], which held round 3. Round 4 stays in rounds_[0],
    // and renumbering makes handles from round 3 stop matching.
    ++round_;
    Round& r = currentRound();  // the round before last
    clearRound(rt, r);
    r.number = round_;
}

void ValueHandles::releaseContext(JSRuntime* rt, ScriptContext* owner) {
    for (uint32_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (!s.used || s.owner != owner)
            continue;
        // Must precede the reset of s.value, which supplies the key. A leftover entry would map a
        // later function at the same address to this slot.
        slotByObject_.erase(JS_VALUE_GET_PTR(s.value));
        JSValue v = s.value;
        s.value = JS_UNDEFINED;
        s.used = false;
        s.owner = nullptr;
        // Invalidates the handles given out for this slot before the index goes back on the free
        // list.
        s.generation++;
        freeSlots_.push_back(i);
        JS_FreeValueRT(rt, v);
    }
}

// Needs a live runtime, because the values are freed through rt. Afterwards the tables are empty,
// whichever context owned the entries.
void ValueHandles::releaseAll(JSRuntime* rt) {
    while (!scopes_.empty())
        popScope(rt);
    for (JSValue v : scoped_)
        JS_FreeValueRT(rt, v);
    scoped_.clear();
    strings_.clear();
    wideStrings_.clear();
    for (Round& r : rounds_)
        clearRound(rt, r);
    for (uint32_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].used)
            JS_FreeValueRT(rt, slots_[i].value);
    slots_.clear();
    freeSlots_.clear();
    slotByObject_.clear();
}

ValueHandles::Counts ValueHandles::counts() const {
    size_t stable = 0;
    for (auto& s : slots_)
        if (s.used)
            ++stable;
    return {scoped_.size(), rounds_[0].values.size() + rounds_[1].values.size(), stable};
}

}  // namespace wke
