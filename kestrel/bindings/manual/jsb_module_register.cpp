// The module registration of jsb_global_init. It calls every binding module, so it is built
// into a library of its own above all of them.
#include "kestrel/bindings/manual/jsb_global_init.h"

#include "kestrel/bindings/auto/jsb_2d_auto.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_audio_auto.h"
#include "kestrel/bindings/auto/jsb_editor_support_auto.h"
#include "kestrel/bindings/auto/jsb_extension_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_gi_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_network_auto.h"
#include "kestrel/bindings/auto/jsb_pipeline_auto.h"
#include "kestrel/bindings/auto/jsb_render_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/dop/jsb_dop.h"
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/manual/JavaScriptObjCBridge.h"
#include "kestrel/bindings/manual/jsb_assets_manual.h"
#include "kestrel/bindings/manual/jsb_audio_manual.h"
#include "kestrel/bindings/manual/jsb_geometry_manual.h"
#include "kestrel/bindings/manual/jsb_gfx_manual.h"
#include "kestrel/bindings/manual/jsb_global.h"
#include "kestrel/bindings/manual/jsb_kestrel_manual.h"
#include "kestrel/bindings/manual/jsb_network_manual.h"
#include "kestrel/bindings/manual/jsb_pipeline_manual.h"
#include "kestrel/bindings/manual/jsb_platform_apple.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/bindings/manual/jsb_xmlhttprequest.h"
#include "kestrel/foundation/PendingReleaseList.h"

#include <cstddef>
#include <iterator>
#include <utility>

namespace {

struct Module {
    const char* name;
    se::ScriptEngine::RegisterCallback registerCallback;
};

// The order matters: a module may install on a namespace object or class that an earlier one
// made (loadFont goes on the jsb of the global functions).
constexpr Module MODULES[] = {
    {"jsb_global", jsb_register_global_variables},
    {"jsb_kestrel_auto", register_all_kestrel},
    {"jsb_kestrel_manual", register_all_kestrel_manual},
    {"jsb_platform_apple", jsb_register_platform_apple},
    {"jsb_gfx_auto", register_all_gfx},
    {"jsb_gfx_manual", register_all_gfx_manual},
    {"jsb_network_auto", register_all_network},
    {"jsb_network_manual", register_all_network_manual},
    {"jsb_xmlhttprequest", register_all_xmlhttprequest},
    {"jsb_extension_auto", register_all_extension},
    {"jsb_dop", jsb_register_dop},
    {"jsb_assets_auto", register_all_assets},
    {"jsb_assets_manual", register_all_assets_manual},
    {"jsb_pipeline_auto", register_all_pipeline},
    {"jsb_pipeline_manual", register_all_pipeline_manual},
    {"jsb_geometry_auto", register_all_geometry},
    {"jsb_geometry_manual", register_all_geometry_manual},
    {"jsb_scene_auto", register_all_scene},
    {"jsb_gi_auto", register_all_gi},
    {"jsb_scene_manual", register_all_scene_manual},
    {"jsb_render_auto", register_all_render},
    {"jsb_2d_auto", register_all_2d},
    {"JavaScriptObjCBridge", register_javascript_objc_bridge},
    {"ScriptNativeBridge", register_script_native_bridge},
    {"jsb_audio_auto", register_all_audio},
    {"jsb_audio_manual", register_all_audio_manual},
    {"jsb_editor_support_auto", register_all_editor_support},
    {"jsb_spine_auto", register_all_spine},
    {"jsb_spine_manual", register_all_spine_manual},
};
static_assert(std::size(MODULES) == 29);

JsbModuleRegisterObserver gObserver = nullptr;

// The script engine keeps plain function pointers: one instance per table row.
template <size_t I>
bool registerModule(se::Object* global) {
    if (gObserver != nullptr) gObserver(MODULES[I].name);
    return MODULES[I].registerCallback(global);
}

template <size_t... I>
void queueModules(se::ScriptEngine* engine, std::index_sequence<I...> /*rows*/) {
    (engine->addRegisterCallback(&registerModule<I>), ...);
}

} // namespace

bool jsb_register_all_modules() {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine == nullptr) return true;

    // Queued before any module registers, so it runs before the modules' own hooks: wrappers
    // the collector frees release their natives before the modules tear down what they hold.
    engine->addBeforeCleanupHook([engine] {
        engine->garbageCollect();
        ks::PendingReleaseList::releaseAll();
        engine->garbageCollect();
        ks::PendingReleaseList::releaseAll();
    });

    queueModules(engine, std::make_index_sequence<std::size(MODULES)>());

    engine->addAfterCleanupHook([] {
        ks::PendingReleaseList::releaseAll();
        if (!se::ClassTypeRegistry::empty()) se::ClassTypeRegistry::clear();
    });
    return true;
}

void jsb_set_module_register_observer(JsbModuleRegisterObserver observer) { gObserver = observer; }
