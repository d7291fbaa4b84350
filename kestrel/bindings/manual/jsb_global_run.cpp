#include "kestrel/bindings/manual/jsb_global.h"

#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"

bool jsb_run_script_file(const std::string& path, se::Value* ret) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (!engine) return false;
    se::HandleScopeGuard scope;
    return engine->runScript(path, ret);
}
