/*
 * Finds a named object on the global object or puts a new plain one there, so later calls with
 * that name get the same object.
 */
#include "kestrel/bindings/manual/jsb_namespace.h"

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/foundation/Log.h"

bool jsb_get_or_create_namespace(se::Object* global, const char* name, se::Value* out) {
    if (global == nullptr || name == nullptr || out == nullptr) return false;
    se::HandleScopeGuard scope;
    // A property holding a non-object, say the number 5, falls through and is overwritten below.
    if (global->getProperty(name, out) && out->isObject()) return true;
    se::RootedObjectHandle created(se::Object::createPlainObject());
    if (!created) {
        SE_REPORT_LINE("jsb: could not create the namespace object \"%s\"", name);
        out->setUndefined();
        return false;
    }
    out->setObject(created.get());
    // When this set fails, `out` still holds the new object.
    return global->setProperty(name, *out);
}
