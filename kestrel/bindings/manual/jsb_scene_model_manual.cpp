/*
 * Connects a model's native events to methods on its script object and converts script values into
 * what the model takes. js_Model_registerListeners installs the forwarding listeners; when an
 * event is raised, a listener checks that the script object still wraps the model, converts the
 * event arguments and calls the script method by name. For macro patches the script's return value
 * travels back through macroPatchesFromScript and the IMacroPatch reader into the event's own
 * list. Listeners hold raw pointers, so the stillWraps check must come before any use of the
 * script object. js_Model_setInstancedAttribute is independent of that path and hands a name and a
 * typed array straight to the model.
 */
#include "kestrel/bindings/manual/jsb_scene_model_manual.h"

#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_conversions_records.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/SubModel.h"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace scene_model_manual {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_scene_model_manual.cpp";

// True means "nothing went wrong", not "the field was written": a missing, undefined or null
// property leaves the field at the value the caller had in it. False comes only from a property
// that is present and does not convert.
template <typename T>
bool readField(se::Object* object, const char* name, T* field, se::Object* ctx) {
    se::Value value;
    if (!object->getProperty(name, &value) || value.isNullOrUndefined()) return true;
    return sevalue_to_native(value, field, ctx);
}

// The listener keeps the model and its script object without a reference: it raises only while
// that script object still wraps the model (a finalised one has left the native map).
bool stillWraps(ks::scene::Model* model, se::Object* object) {
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr) return false;
    // One native address can have several script objects, so a hit on the address alone is not
    // enough; the entry must be this very object. Only pointer values are compared, which keeps
    // the test valid when the object pointer is already stale.
    auto [first, last] = map->equal_range(model);
    for (auto it = first; it != last; ++it) {
        if (it->second == object) return true;
    }
    return false;
}

// Pointers and plain values go through different kit converters. The branch is chosen at compile
// time, so the converter not chosen is never instantiated for T.
template <typename T>
void eventArgument(const T& from, se::Value* to) {
    if constexpr (std::is_pointer_v<T>) {
        kit::pointerToScript(from, to);
    } else {
        kit::toScript(from, to);
    }
}

// Steps 1 to 6 of a forwarding callback; `first` arguments of the event go to the script.
template <typename E, size_t COUNT = std::tuple_size_v<typename E::ArgTuple>>
void addForwarding(ks::event::TargetEventListenerList<E>& list, ks::scene::Model* model,
                   se::Object* scriptObject, const char* method) {
    // The method name is captured as a bare pointer and read when the event is raised, so callers
    // must pass text that outlives the listener, such as a string literal.
    list.addEventListener([model, scriptObject, method](ks::scene::Model* /*raised*/,
                                                        ks::event::Event<E>& event) {
        se::ScriptEngine* engine = se::ScriptEngine::getInstance();
        // Leaving here, before the flag is set, keeps the model unmarked when no script call is
        // going to follow.
        if (engine == nullptr || !stillWraps(model, scriptObject)) return;
        // The script's own call of the same native method then does the native work.
        model->setCalledFromJS(true);
        se::HandleScopeGuard scope;
        // Declared after the handle scope, so the argument values are destroyed before the scope
        // closes.
        std::array<se::Value, COUNT> args;
        // Expands to one conversion per index, left to right: with COUNT 2, event argument 0 fills
        // args[0], then argument 1 fills args[1]. With COUNT 0 it expands to nothing.
        [&args, &event ]<size_t... I>(std::index_sequence<I...>) {
            (eventArgument(std::get<I>(event.args), &args[I]), ...);
        }
        (std::make_index_sequence<COUNT>{});
        // The one event with an answer: the script's return value is written into the list that
        // event argument 1 points to. When the script call fails, that list is left as it was.
        if constexpr (std::is_same_v<E, ks::scene::Model::GetMacroPatches>) {
            se::Value result;
            if (engine->callFunction(scriptObject, method, COUNT, args.data(), &result)) {
                macroPatchesFromScript(result, std::get<1>(event.args));
            }
        } else {
            // data() of an empty std::array has no specified value, so a call without arguments
            // passes null explicitly.
            engine->callFunction(scriptObject, method, COUNT, COUNT == 0 ? nullptr : args.data());
        }
    });
}

// script: jsb.Model._registerListeners() -- calls updateTransform, updateUBOs,
// _updateLocalDescriptors, _updateLocalSHDescriptors, _updateWorldBoundDescriptors,
// _updateInstancedAttributes and getMacroPatches
bool js_Model_registerListeners(se::State& s) {
    auto* model = kit::self<ks::scene::Model>(s);
    if (model == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, "js_Model_registerListeners", "Invalid Native Object");
        return false;
    }
    se::Object* object = s.thisObject();
    ks::scene::Model::EventTarget& target = model->getEventTarget();
    addForwarding(target.updateTransform, model, object, "updateTransform");
    addForwarding(target.updateUBO, model, object, "updateUBOs");
    addForwarding(target.updateLocalDescriptors, model, object, "_updateLocalDescriptors");
    addForwarding(target.updateLocalSHDescriptor, model, object, "_updateLocalSHDescriptors");
    addForwarding(target.updateWorldBound, model, object, "_updateWorldBoundDescriptors");
    addForwarding(target.updateInstancedAttributes, model, object, "_updateInstancedAttributes");
    // COUNT is given as 1 because the event's second argument is the output list. The default
    // would count it too and hand it to the script as a parameter.
    addForwarding<ks::scene::Model::GetMacroPatches, 1>(target.getMacroPatches, model, object,
                                                        "getMacroPatches");
    return true;
}

// script: jsb.Model._setInstancedAttribute(name: string or null, value: array of float or typed
// array)
bool js_Model_setInstancedAttribute(se::State& s) {
    constexpr const char* FUNCTION = "js_Model_setInstancedAttribute";
    auto* model = kit::self<ks::scene::Model>(s);
    if (model == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, FUNCTION, "Invalid Native Object");
        return false;
    }
    const auto& args = s.args();
    if (args.size() != 2) {
        SE_REPORT_ERROR(SOURCE_FILE, "wrong number of arguments: %d, was expecting %d",
                        static_cast<int>(args.size()), 2);
        return false;
    }
    std::string name;
    // A number is accepted as a name and turned into its text; null and undefined leave the name
    // empty. Booleans and objects fail the call.
    if (args[0].isString() || args[0].isNumber()) {
        name = args[0].toStringOfAnyType();
    } else if (!args[0].isNullOrUndefined()) {
        JSB_REPORT_AT(SOURCE_FILE, FUNCTION, "Error processing arguments");
        return false;
    }
    se::Object* object = args[1].toObject();
    if (object != nullptr && object->isArray()) {
        uint32_t length = 0;
        object->getArrayLength(&length);
        ks::Float32Array floats(length);
        float* data = reinterpret_cast<float*>(floats.data());
        se::Value element;
        // The null test covers storage that was not provided, as may happen for length 0; nothing
        // is written then.
        for (uint32_t i = 0; data != nullptr && i < length; ++i) {
            object->getArrayElement(i, &element);
            data[i] = element.toFloat();
        }
        model->setInstancedAttribute(name, ks::TypedArray(std::move(floats)));
        return true;
    }
    if (object != nullptr && object->isTypedArray()) {
        ks::TypedArray value;
        if (!sevalue_to_native(args[1], &value, s.thisObject())) {
            JSB_REPORT_AT(SOURCE_FILE, FUNCTION, "Error processing arguments");
            return false;
        }
        model->setInstancedAttribute(name, value);
        return true;
    }
    SE_REPORT_ERROR(SOURCE_FILE, "js_Model_setInstancedAttribute : Error processing arguments");
    return false;
}

} // namespace scene_model_manual

namespace ks::scene {

using scene_model_manual::readField;

// Both properties are read before the results are combined, so a bad "min" does not stop "max"
// from being read. On failure the box can be half updated: with a good "min" and a bad "max",
// to->min already holds the new value.
bool sevalue_to_native(const se::Value& from, BBox* to, se::Object* ctx) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        if (const BBox* wrapped = object->findTypedPrivateData<BBox>()) {
            *to = *wrapped;
            return true;
        }
        return false; // a native of another class is never read as a box
    }
    const bool min = readField(object, "min", &to->min, ctx);
    const bool max = readField(object, "max", &to->max, ctx);
    return min && max;
}

bool sevalue_to_native(const se::Value& from, IMacroPatch* to, se::Object* ctx) {
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->getPrivateObject() != nullptr) {
        if (const IMacroPatch* wrapped = object->findTypedPrivateData<IMacroPatch>()) {
            *to = *wrapped;
            return true;
        }
        return false;
    }
    const bool name = readField(object, "name", &to->name, ctx);
    se::Value value;
    bool valueOk = true;
    if (object->getProperty("value", &value) && !value.isNullOrUndefined()) {
        // The leading :: is needed: inside ks::scene the two record overloads hide the global
        // converters from plain lookup.
        valueOk = ::sevalue_to_native(value, &to->value, ctx);
    }
    return name && valueOk;
}

} // namespace ks::scene

bool macroPatchesFromScript(const se::Value& from, std::vector<ks::scene::IMacroPatch>* to) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    // Numbers, Booleans, Strings and BigInts are never read as objects.
    se::RootedObjectHandle object(from.isObject() ? jsb_detail::takeObject(from) : nullptr);
    uint32_t length = 0;
    if (!object || !object->isArray() || !object->getArrayLength(&length)) {
        SE_REPORT_E("[warn] failed to convert to ksstd::vector\n");
        return false;
    }
    // Entries that survive the resize keep their old contents until overwritten. A list of 3 given
    // an array of 2 drops the third, and a first element without "value" keeps the value the first
    // patch already had.
    to->resize(length);
    se::Value element;
    for (uint32_t i = 0; i < length; ++i) {
        object->getArrayElement(i, &element);
        // A bad element is reported and the loop goes on, so one faulty patch does not cost the
        // ones after it, and the function still returns true.
        if (!element.isObject() || !ks::scene::sevalue_to_native(element, &(*to)[i])) {
            SE_REPORT_E("vector %s convert error at %d\n", typeid(ks::scene::IMacroPatch).name(),
                        static_cast<int>(i));
        }
    }
    return true;
}
