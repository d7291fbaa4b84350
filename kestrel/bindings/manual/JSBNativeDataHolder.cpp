#include "kestrel/bindings/manual/JSBNativeDataHolder.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/Log.h"

#include <cstdlib>
#include <memory>

namespace ks {

void JSBNativeDataHolder::destroy() {
    if (_data == nullptr) return;
    free(_data);
    _data = nullptr;
}

} // namespace ks

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/JSBNativeDataHolder";

se::Class* gHolderClass = nullptr;

bool js_new_ks_JSBNativeDataHolder(se::State& s) {
    const se::ValueVector& args = s.args();
    if (!args.empty()) {
        // Holders over script-owned memory come with the generated engine-core bindings.
        SE_REPORT_ERROR(SOURCE_FILE, "Illegal arguments for construction of %s",
                        "JSBNativeDataHolder");
        return false;
    }
    s.thisObject()->setPrivateObject(new se::SharedPtrPrivateObject<ks::JSBNativeDataHolder>(
        std::make_shared<ks::JSBNativeDataHolder>()));
    return true;
}

bool js_ks_JSBNativeDataHolder_finalize(se::State& /*s*/) {
    return true; // the shared-pointer holder lets the native go
}

bool js_ks_JSBNativeDataHolder_destroy(se::State& s) {
    se::Object* self = s.thisObject();
    auto* holder = self ? self->getTypedPrivateData<ks::JSBNativeDataHolder>() : nullptr;
    if (holder != nullptr) holder->destroy(); // on an instance that wraps nothing: a no-op
    return true;
}

void js_ks_JSBNativeDataHolder_finalizeWrap(se::Object* object) {
    se::callFinalizerBody(object, js_ks_JSBNativeDataHolder_finalize,
                          "js_ks_JSBNativeDataHolder_finalize");
}

void js_new_ks_JSBNativeDataHolderWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, js_new_ks_JSBNativeDataHolder,
                            js_ks_JSBNativeDataHolder_finalizeWrap, gHolderClass,
                            "js_new_ks_JSBNativeDataHolder");
}

void js_ks_JSBNativeDataHolder_destroyWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_ks_JSBNativeDataHolder_destroy,
                         "js_ks_JSBNativeDataHolder_destroy");
}

} // namespace

bool js_register_ks_JSBNativeDataHolder(se::Object* obj) {
    se::Class* cls =
        se::Class::create("JSBNativeDataHolder", obj, nullptr, js_new_ks_JSBNativeDataHolderWrap);
    if (cls == nullptr) return false;
    cls->defineFunction("destroy", js_ks_JSBNativeDataHolder_destroyWrap);
    cls->defineFinalizeFunction(js_ks_JSBNativeDataHolder_finalizeWrap);
    cls->install();
    se::ClassTypeRegistry::add<ks::JSBNativeDataHolder>(cls);
    gHolderClass = cls;
    // Classes go at every clean-up: forget this one with them.
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) {
        engine->addAfterCleanupHook([] { gHolderClass = nullptr; });
    }
    return true;
}

se::Class* js_ks_JSBNativeDataHolder_class() { return gHolderClass; }
