#include "kestrel/bindings/auto/jsb_kestrel_auto.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/bindings/manual/jsb_namespace.h"

bool register_all_kestrel(se::Object* global) {
    se::Value ns;
    if (!jsb_get_or_create_namespace(global, "jsb", &ns)) return true;
    // The engine-core classes that exist so far; the others join as their subsystems are bound.
    js_register_ks_JSBNativeDataHolder(ns.toObject());
    return true;
}
