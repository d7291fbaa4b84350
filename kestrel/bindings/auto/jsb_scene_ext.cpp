#include "kestrel/bindings/auto/jsb_scene_ext.h"

#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_held_function.h"
#include "kestrel/scene-graph/Node.h"

#include <memory>
#include <string>
#include <utility>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_scene_ext.cpp";

using bindings_ext::HeldFunction;
using bindings_ext::holdFunction;

// Call f with this and one or two arguments inside a try: what f throws is kept on the helper
// and the helper returns normally, so the native caller (a walk half way through a tree) goes
// on with the script engine in a clean state. One helper per argument count keeps the call free
// of an arguments array.
constexpr const char* CALL_CATCHING[] = {
    "(function callCatching(f, self, a) { try { return f.call(self, a); }"
    " catch (e) { callCatching.thrown = String(e); } })",
    "(function callCatching(f, self, a, b) { try { return f.call(self, a, b); }"
    " catch (e) { callCatching.thrown = String(e); } })",
};

// The helper of the running script engine for 1 or 2 arguments: made on first use, let go with
// the engine.
se::Object* catchingHelper(size_t argumentCount) {
    static std::shared_ptr<HeldFunction> helpers[2];
    if (argumentCount < 1 || argumentCount > 2) return nullptr;
    std::shared_ptr<HeldFunction>& helper = helpers[argumentCount - 1];
    if (helper == nullptr || !helper->function.isObject()) {
        se::Value made;
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        if (engine == nullptr || !engine->evalString(CALL_CATCHING[argumentCount - 1], 0, &made) ||
            !holdFunction(made, &helper) || helper == nullptr) {
            return nullptr;
        }
    }
    return helper->function.toObject();
}

// Calls a held function unless the script engine has let it go; a throw is logged and cleared.
bool callHeld(const HeldFunction& held, const se::ValueVector& args, se::Object* thisObject,
              se::Value* result) {
    if (!held.function.isObject()) return false;
    se::Object* helper = catchingHelper(args.size());
    if (helper == nullptr) return false;
    se::ValueVector all;
    all.reserve(args.size() + 2);
    all.push_back(held.function);
    all.emplace_back();
    if (thisObject) all.back().setObject(thisObject);
    all.insert(all.end(), args.begin(), args.end());
    se::Value returned;
    if (!helper->call(all, nullptr, &returned)) return false;
    se::Value thrown;
    if (helper->getProperty("thrown", &thrown, true) && !thrown.isUndefined()) {
        SE_REPORT_E("[ERROR] A scene callback threw: %s\n", thrown.toStringOfAnyType().c_str());
        helper->setProperty("thrown", se::Value());
        if (result) result->setUndefined();
        return false;
    }
    if (result) *result = returned;
    return true;
}

} // namespace

namespace scene_ext {

bool wrapCounted(void* native, const char* dynamicName, const char* staticName,
                 se::PrivateObjectBase* (*makeHolder)(void*), se::Value* to, bool* made) {
    *made = false;
    se::Class* cls = jsb_detail::findNativeClass(dynamicName, staticName);
    if (cls == nullptr) {
        SE_REPORT_E("No script class for native type %s\n", dynamicName);
        to->setNull();
        return false;
    }
    if (se::NativeObjectMap::Map* map = se::NativeObjectMap::instance()) {
        se::Object* found = map->newest(native, [cls](const se::Object* object) {
            return object->getClass() == cls; // that class only
        });
        if (found) {
            to->setObject(found);
            return true;
        }
    }
    se::Object* object = se::Object::createObjectWithClass(cls);
    if (object == nullptr) return false;
    // The creation reference stays with the script object; the value takes one of its own.
    to->setObject(object, true);
    object->setPrivateObject(makeHolder(native));
    *made = true;
    return true;
}

bool newArray(size_t length, se::Value* to) {
    se::RootedObjectHandle array(se::Object::createArrayObject(length));
    if (!array) return false;
    to->setObject(array, true);
    return true;
}

void setElement(se::Value* array, uint32_t index, const se::Value& element) {
    array->toObject()->setArrayElement(index, element);
}

bool readCountedList(const se::Value& from, const std::function<void(size_t)>& resize,
                     const std::function<bool(const se::Value& element, uint32_t i)>& element) {
    if (from.isNullOrUndefined()) {
        resize(0);
        return true;
    }
    se::RootedObjectHandle array(jsb_detail::takeObject(from));
    if (!array || !array->isArray()) {
        jsb_detail::warnNotAVector();
        return false;
    }
    uint32_t length = 0;
    if (!jsb_detail::readArrayLength(array.get(), &length)) return false;
    resize(length);
    se::Value value;
    for (uint32_t i = 0; i < length; ++i) {
        array->getArrayElement(i, &value);
        if (!element(value, i)) return false; // the slots before it keep their new values
    }
    return true;
}

bool booleanOf(const se::Value& from) {
    bool value = false;
    sevalue_to_native(from, &value);
    return value;
}

bool toNodeCallback(const se::Value& from, std::function<void(ks::Node*)>* to,
                    se::Object* thisObject) {
    std::shared_ptr<HeldFunction> held;
    if (!holdFunction(from, &held)) return false;
    if (held == nullptr) {
        *to = nullptr;
        return true;
    }
    std::function<void(ks::Node*)> callable = [held, thisObject](ks::Node* node) {
        se::HandleScopeGuard scope;
        se::ValueVector args(1);
        kit::pointerToScript(node, &args[0]);
        callHeld(*held, args, thisObject, nullptr);
    };
    to->swap(callable);
    return true;
}

bool toMaterialCallback(const se::Value& from, std::function<void(int32_t, ks::Material*)>* to,
                        ks::KSObject* owner) {
    std::shared_ptr<HeldFunction> held;
    if (!holdFunction(from, &held)) return false;
    if (held == nullptr) {
        *to = nullptr;
        return true;
    }
    std::function<void(int32_t, ks::Material*)> callable = [held, owner](int32_t index,
                                                                         ks::Material* material) {
        se::HandleScopeGuard scope;
        se::ValueVector args(2);
        args[0].setInt32(index);
        kit::pointerToScript(material, &args[1]);
        // The owner keeps this callable, so it is alive; its script object may not be.
        callHeld(*held, args, owner ? owner->getScriptObject() : nullptr, nullptr);
    };
    to->swap(callable);
    return true;
}

bool toMacroMap(const se::Value& from, std::function<int32_t(const ks::MacroValue&)>* to) {
    std::shared_ptr<HeldFunction> held;
    if (!holdFunction(from, &held)) return false;
    if (held == nullptr) {
        *to = nullptr;
        return true;
    }
    std::function<int32_t(const ks::MacroValue&)> callable = [held](const ks::MacroValue& value) {
        se::HandleScopeGuard scope;
        se::ValueVector args(1);
        if (const auto* number = std::get_if<int32_t>(&value)) {
            args[0].setInt32(*number);
        } else if (const auto* flag = std::get_if<bool>(&value)) {
            args[0].setBoolean(*flag);
        } else if (const auto* text = std::get_if<std::string>(&value)) {
            args[0].setString(*text);
        }
        se::Value result;
        callHeld(*held, args, nullptr, &result);
        return result.toInt32(); // undefined (nothing returned, or a throw) gives 0
    };
    to->swap(callable);
    return true;
}

uint32_t maskInclude(const std::vector<uint32_t>& layers) {
    uint32_t mask = 0;
    for (const uint32_t layer : layers) mask |= layer;
    return mask;
}

uint32_t maskExclude(const std::vector<uint32_t>& layers) { return ~maskInclude(layers); }

namespace {

// walk with one or two callbacks; each converts on its own, and the callables end with the call.
bool walk(se::State& s, size_t count, const char* name) {
    auto* self = kit::self<ks::Node>(s);
    if (self == nullptr) return true;
    std::function<void(ks::Node*)> callbacks[2];
    for (size_t i = 0; i < count; ++i) {
        if (!toNodeCallback(s.args()[i], &callbacks[i], s.thisObject())) {
            return kit::reportConversion(SOURCE_FILE, __LINE__, name);
        }
    }
    // The walk keeps each child it enters, so callbacks may reshape the tree under it.
    const ks::IntrusivePtr<ks::Node> keep(self);
    self->walk(callbacks[0], callbacks[1]);
    return true;
}

} // namespace

bool js_ks_Node_walk__SWIG_0(se::State& s) { return walk(s, 1, "js_ks_Node_walk__SWIG_0"); }

bool js_ks_Node_walk__SWIG_1(se::State& s) { return walk(s, 2, "js_ks_Node_walk__SWIG_1"); }

// script: jsb.Node._setChildren(children: array of jsb.Node) -- applied whole or not at all
bool js_ks_Node__setChildren(se::State& s) {
    constexpr const char* NAME = "js_ks_Node__setChildren";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<ks::Node>(s);
    if (self == nullptr) return true;
    // Applied whole or not at all: a list that fails half way leaves the children as they were.
    std::vector<ks::IntrusivePtr<ks::Node>> children;
    if (!countedListFromScript(s.args()[0], &children)) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    self->_setChildren(std::move(children));
    return true;
}

} // namespace scene_ext
