#include "kestrel/bindings/auto/jsb_extension_auto.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/manual/jsb_namespace.h"

bool register_all_extension(se::Object* global) {
    // The namespace exists for the scripts even before the module has classes to install.
    se::Value ns;
    jsb_get_or_create_namespace(global, "jsb", &ns);
    return true;
}
