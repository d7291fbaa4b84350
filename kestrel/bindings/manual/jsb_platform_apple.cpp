#include "kestrel/bindings/manual/jsb_platform_apple.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/manual/jsb_namespace.h"

bool jsb_register_platform_apple(se::Object* global) {
    se::Value jsb;
    jsb_get_or_create_namespace(global, "jsb", &jsb);
    return true;
}
