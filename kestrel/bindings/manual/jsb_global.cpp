/*
 * Installs the script globals "require" and "requireModule" and runs the files they name.
 * "require" hands its path straight to the engine, while "requireModule" finds the file, wraps its
 * text in a function, evaluates it and keeps what it exported in a cache keyed by full path. The
 * module running at the moment publishes its exports through one shared slot,
 * window.module.exports, which is emptied after each successful read. Registration also hooks the
 * engine's cleanup, so that cached values do not outlive the script run that made them.
 */
#include "kestrel/bindings/manual/jsb_global.h"

#include "kestrel/bindings/jswrapper/JsStringLiteral.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/State.h"
#include "kestrel/bindings/jswrapper/Value.h"
#include "kestrel/bindings/jswrapper/v8/CallbackAdapters.h"
#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/ScriptEngine.h"
#include "kestrel/bindings/manual/detail/ModuleRewrite.h"
#include "kestrel/bindings/manual/jsb_global_functions.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/PendingReleaseList.h"

#include <cstdio>
#include <string>
#include <unordered_map>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_global";
constexpr const char* MODULE_PREFIX =
    "(function(currentScriptDir){ window.module = window.module || {}; var exports = "
    "window.module.exports = {}; ";
// The leading newline keeps a closing // comment in the module from swallowing the wrapper's end.
// The fallback to "exports" matters after a nested requireModule, which leaves the shared slot
// undefined.
constexpr const char* MODULE_SUFFIX =
    "\nwindow.module.exports = window.module.exports || exports;\n})('%s'); ";
constexpr size_t MODULE_SUFFIX_BUFFER = 512;

// Full path -> exported value (Undefined for a module that failed), for one script run.
std::unordered_map<std::string, se::Value>& moduleCache() {
    static std::unordered_map<std::string, se::Value> cache = [] {
        std::unordered_map<std::string, se::Value> map;
        map.max_load_factor(1.0F);
        return map;
    }();
    return cache;
}

bool endsWith(const std::string& text, const char* suffix) { return text.ends_with(suffix); }

// The part of a full path after the application bundle's folder, as scripts name their files.
std::string moduleFileName(const std::string& fullPath) {
    const size_t app = fullPath.find(".app");
    if (app == std::string::npos || app + 5 > fullPath.size()) return fullPath;
    return fullPath.substr(app + 5);
}

// Bypasses the module wrapper and cache: the result is whatever runScript stores in the return
// value.
bool requireBody(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.empty() || !args[0].isString()) {
        SE_REPORT_ERROR(SOURCE_FILE, "require needs a String path");
        return false;
    }
    se::HandleScopeGuard scope;
    return se::ScriptEngine::getInstance()->runScript(args[0].toString(), &s.rval());
}

void requireWrapper(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, requireBody, "require");
}

bool moduleRequireBody(se::State& s) {
    const se::ValueVector& args = s.args();
    if (args.empty() || !args[0].isString()) {
        SE_REPORT_ERROR(SOURCE_FILE, "requireModule needs a String path");
        return false;
    }
    // Without a directory (a call the rewrite did not reach) only the path itself is tried.
    const std::string directory = args.size() > 1 && args[1].isString() ? args[1].toString() : "";
    return doModuleRequire(args[0].toString(), &s.rval(), directory);
}

void moduleRequireWrapper(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, moduleRequireBody, "moduleRequire");
}

} // namespace

// Gives true with the module's exports in ret, which may be null. A module that failed to evaluate
// gives false the first time; later calls find its cached Undefined and give true without running
// it again.
bool doModuleRequire(const std::string& path, se::Value* ret,
                     const std::string& prevScriptFileDir) {
    se::HandleScopeGuard scope;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    ks::FileUtils* files = ks::FileUtils::getInstance();
    if (engine == nullptr || files == nullptr) return false;
    const se::ScriptEngine::FileOperationDelegate& delegate = engine->getFileOperationDelegate();
    if (!delegate.isValid()) {
        SE_REPORT_E("doModuleRequire %s, no file delegate!\n", path.c_str());
        return false;
    }

    const std::string suffixedPath = endsWith(path, ".js") ? path : path + ".js";
    std::string text = delegate.onGetStringFromFile(suffixedPath);
    std::string fullPath;
    // The path as given wins; the requiring script's directory is tried only when that yields no
    // text. With "src/lib" and "util", this reads "src/lib/util/index.js" if "src/lib/util" is a
    // directory, otherwise "src/lib/util.js".
    if (text.empty() && !prevScriptFileDir.empty()) {
        std::string secondPath = prevScriptFileDir;
        if (!secondPath.ends_with('/')) secondPath += '/';
        secondPath += path;
        if (files->isDirectoryExist(secondPath)) {
            if (!secondPath.ends_with('/')) secondPath += '/';
            secondPath += "index.js";
        } else if (!endsWith(path, ".js")) {
            secondPath += ".js";
        }
        fullPath = delegate.onResolveFullPath(secondPath);
        text = delegate.onGetStringFromFile(fullPath);
    } else {
        fullPath = delegate.onResolveFullPath(suffixedPath);
    }
    if (text.empty()) {
        SE_REPORT_E("doModuleRequire %s, buffer is empty!\n", path.c_str());
        return false;
    }

    auto& cache = moduleCache();
    // Keyed by resolved path, so different spellings that resolve alike share one evaluation and
    // one exports value. The lookup comes after the read, so even a cached module needs its file
    // to give text.
    if (auto cached = cache.find(fullPath); cached != cache.end()) {
        if (ret) *ret = cached->second;
        return true;
    }

    // The directory goes into script code: escaped, no quote or backslash in a path can end
    // the string literal early and change the code.
    const std::string directory = se::escapeScriptStringLiteral(files->getFileDir(fullPath));
    char suffix[MODULE_SUFFIX_BUFFER];
    snprintf(suffix, sizeof suffix, MODULE_SUFFIX, directory.c_str());
    std::string wrapped = MODULE_PREFIX;
    wrapped += ks::bindings::rewriteRequireModuleCalls(text);
    wrapped += suffix;
    // evalString takes a 32-bit length, so this check must precede the cast below.
    if (wrapped.size() > UINT32_MAX) return false;

    const std::string fileName = moduleFileName(fullPath);
    const bool ok = engine->evalString(wrapped.c_str(), static_cast<uint32_t>(wrapped.size()),
                                       nullptr, fileName.c_str());
    se::Value module;
    se::Object* global = engine->getGlobalObject();
    // The wrapper writes window.module and this reads "module" from the global object, so both
    // names must reach the same object.
    if (ok && global && global->getProperty("module", &module) && module.isObject()) {
        se::Value exports;
        if (module.toObject()->getProperty("exports", &exports)) {
            if (ret) *ret = exports;
            cache[fullPath] = exports;
        } else {
            cache[fullPath] = se::Value::UndefinedValue;
        }
        // Must follow the read above. When this module was required by another, the outer
        // wrapper's suffix then finds the slot undefined and restores its own exports instead of
        // picking up this module's.
        module.toObject()->setProperty("exports", se::Value::UndefinedValue);
    } else {
        cache[fullPath] = se::Value::UndefinedValue;
    }
    return ok;
}

bool jsb_register_global_variables(se::Object* global) {
    global->defineFunction("require", requireWrapper);
    global->defineFunction("requireModule", moduleRequireWrapper);

    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    // The cache is static and would otherwise carry script values from an ended run into the next
    // one.
    engine->addAfterCleanupHook([] {
        ks::PendingReleaseList::releaseAll();
        moduleCache().clear();
    });
    // The rest of the globals, jsb and its functions, and the hooks that end a script run.
    return jsb_register_global_functions(global);
}
