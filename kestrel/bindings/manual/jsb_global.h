#pragma once

#include <string>

namespace se {
class Object;
class Value;
} // namespace se

// The register callback of the global script functions: installs them on the global object
// and the clean-up hooks that forget what one script run left behind (the module cache).
bool jsb_register_global_variables(se::Object* global);

// Loads a script file as a module: runs it once inside a wrapper that gives it its own exports
// and directory, and caches the exported value by the file's full path until clean-up.
bool doModuleRequire(const std::string& path, se::Value* ret, const std::string& prevScriptFileDir);

// Runs a script file through the script engine inside a handle scope; `ret` may be null.
bool jsb_run_script_file(const std::string& path, se::Value* ret = nullptr);
