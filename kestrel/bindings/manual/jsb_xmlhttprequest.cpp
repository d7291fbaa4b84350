#include "kestrel/bindings/manual/jsb_xmlhttprequest.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/manual/jsb_namespace.h"

bool register_all_xmlhttprequest(se::Object* global) {
    // The namespace exists for the scripts even before this module has members to install.
    se::Value ns;
    jsb_get_or_create_namespace(global, "jsb", &ns);
    return true;
}
