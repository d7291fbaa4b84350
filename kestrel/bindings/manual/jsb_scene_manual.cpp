#include "kestrel/bindings/manual/jsb_scene_manual.h"

#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/bindings/manual/jsb_scene_model_manual.h"

bool register_all_scene_manual(se::Object* global) {
    // The namespace exists for the scripts even before this module has members to install.
    se::Value ns;
    jsb_get_or_create_namespace(global, "ns", &ns);
    // The model half: listeners of script-implemented models, instanced attributes.
    register_scene_model_manual(global);
    return true;
}
