// CharacterData (Text and Comment): data and length.
#include "bindings/NodeWrappers.h"

namespace wke {

namespace {

JSValue dataGet(JSContext* ctx, JSValueConst, Node* n, int, JSValueConst*, int magic) {
    if (!n || !n->isCharacterData())
        return JS_UNDEFINED;
    const std::string& d = static_cast<CharacterData*>(n)->data();
    // The length comes from the script string, not from d.size(): script counts UTF-16 units,
    // while size() counts bytes. A lone é is 2 bytes in UTF-8 but has length 1.
    if (magic == 1) {
        JSValue s = newString(ctx, d);
        JSValue len = JS_GetPropertyStr(ctx, s, "length");
        JS_FreeValue(ctx, s);
        return len;
    }
    return newString(ctx, d);
}

JSValue dataSet(JSContext* ctx, JSValueConst, Node* n, int argc, JSValueConst* argv, int) {
    if (n && n->isCharacterData() && argc > 0)
        static_cast<CharacterData*>(n)->setData(toStdString(ctx, argv[0]));
    return JS_UNDEFINED;
}

}  // namespace

JSValue makeCharacterDataPrototype(JSContext* ctx, JSValueConst nodeProto) {
    JSValue data = JS_NewObjectProto(ctx, nodeProto);
    // One getter serves both properties: magic 0 gives the text and 1 its length. length has no
    // setter, so script can't change it.
    defineMagicAccessor(ctx, data, "data", withThisMagic<Node, dataGet>, withThisMagic<Node, dataSet>, 0);
    defineMagicAccessor(ctx, data, "length", withThisMagic<Node, dataGet>, nullptr, 1);
    return data;
}

}  // namespace wke
