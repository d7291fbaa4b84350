/*
 * Gives generated and handwritten bindings their shared runtime steps: reporting refused calls,
 * registering classes, and converting bytes, records, lists, addresses and callables between
 * native and script values. A failing conversion returns false, and the reporters return false
 * too, so a binding can log the reason and fail in a single return statement. Class registration
 * fills a type registry and a per-class slot; object creation and parent lookup then read that
 * registry, so a class must be finished before its children or its instances. The native object
 * map links addresses to script objects, which lets lists reuse existing wrappers and lets native
 * storage detach its views. Cleanup hooks empty class slots and held callables when the engine
 * goes down.
 */
#include "kestrel/bindings/kit/Kit.h"

#include "kestrel/bindings/jswrapper/v8/ObjectExtras.h"
#include "kestrel/bindings/kit/KitForms.h"
#include "kestrel/foundation/Log.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace kit {

// Needs no call state, so it reports just the native file and line. The overload taking a State
// calls this one first and then adds where in the script the call was made.
bool reportArgumentCount(const char* file, int line, size_t given, size_t expected) {
    se::report("[SE_ERROR]", " (%s, %d): wrong number of arguments: %d, was expecting %d", file,
               line, static_cast<int>(given), static_cast<int>(expected));
    return false;
}

bool reportNoForm(const char* file, int line, size_t given) {
    se::report("[SE_ERROR]", " (%s, %d): wrong number of arguments: %d", file, line,
               static_cast<int>(given));
    return false;
}

bool reportIllegalConstruction(const char* file, int line, const char* scriptName) {
    se::report("[SE_ERROR]", " (%s, %d): Illegal arguments for construction of %s", file, line,
               scriptName);
    return false;
}

bool reportConversion(const char* file, int line, const char* function) {
    JSB_REPORT_AT_LINE(file, line, function, "Error processing arguments");
    return false;
}

namespace {

// Picks singular or plural: 1 gives "1 argument", while 0 and 2 give "0 arguments" and "2
// arguments".
std::string counted(size_t count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// What a conversion expected, in words; empty when the kit cannot tell.
std::string expectedText(const Expectation& expected) {
    switch (expected.kind) {
    case Expected::STRING: return "a string";
    case Expected::ADDRESS: return "a number";
    case Expected::DATA: return "an ArrayBuffer, a typed array or a JSBNativeDataHolder";
    case Expected::LIST: return "an array";
    case Expected::FUNCTION: return "a function";
    // An undescribed bound class still gets a general phrase, whereas an undescribed record yields
    // an empty string; reportArgument tests for that emptiness to choose its wording.
    case Expected::BOUND: {
        const std::string name = se::describeClassOf(expected.typeName);
        return name.empty() ? "a bound object" : name;
    }
    case Expected::RECORD: return se::describeClassOf(expected.typeName);
    case Expected::UNKNOWN: break;
    }
    return {};
}

} // namespace

// The native line is logged even without a current call; the script location is added when there
// is one. With 1 given and 2 expected, the added text reads "1 argument given, 2 expected".
bool reportArgumentCount(const se::State& s, const char* file, int line, size_t given,
                         size_t expected) {
    reportArgumentCount(file, line, given, expected);
    if (s.call() == nullptr) return false;
    se::reportCallLocation(
        s, (counted(given) + " given, " + std::to_string(expected) + " expected").c_str());
    return false;
}

bool reportNoForm(const se::State& s, const char* file, int line, size_t given) {
    reportNoForm(file, line, given);
    if (s.call() == nullptr) return false;
    se::reportCallLocation(s, (counted(given) + " given, no form takes them").c_str());
    return false;
}

bool reportIllegalConstruction(const se::State& s, const char* file, int line,
                               const char* scriptName) {
    reportIllegalConstruction(file, line, scriptName);
    if (s.call() == nullptr) return false;
    se::reportCallLocation(s, (counted(s.args().size()) + " given, no form takes them").c_str());
    return false;
}

// Concerns the way back: the native call has already run and its result could not be turned into a
// script value, so the text blames the result and not the arguments.
bool reportResultConversion(const se::State& s, const char* file, int line, const char* function) {
    reportConversion(file, line, function);
    se::reportCallLocation(s, "the result does not convert to a script value");
    return false;
}

// Stands in for types that have no script form: the conversion compiles, but fails when run. The
// text goes through "%s" so that a percent sign in it is not read as a format, and the output
// becomes undefined so that no earlier value shows through.
bool native_to_sevalue(const NoScriptForm& from, se::Value* to, se::Object* /*ctx*/) {
    SE_REPORT_E("%s", from.text);
    to->setUndefined();
    return false;
}

bool reportRefusedArguments(const se::State& s, const char* file, int line, const char* function) {
    reportConversion(file, line, function);
    if (s.call() == nullptr) return false;
    se::reportCallLocation(s, "the arguments are refused");
    return false;
}

// Builds one sentence from what was given and what was wanted. `from` must be the caller's own
// reference, not a copy, for the argument number to be found, because the position is worked out
// from its address.
bool reportArgument(const se::State& s, const se::Value& from, Expectation expected) {
    if (s.call() == nullptr) return false;
    // std::less orders unrelated pointers consistently, which the built-in operator does not
    // promise; `from` may well lie outside the argument list, for instance when it is a field or
    // an element.
    const se::ValueVector& args = s.args();
    // Which argument: `from` is one of the call's own values or some other value.
    const std::less<const se::Value*> before;
    const bool isArgument =
        !args.empty() && !before(&from, args.data()) && before(&from, args.data() + args.size());
    std::string what = "a value";
    // Tested before the position, because a setter has a single value and "argument 1" would mean
    // nothing to someone who wrote an assignment.
    if (s.callKind() == se::CallKind::SETTER) {
        what = "the value";
    } else if (isArgument) {
        // Counted from one for the reader: the value at args.data() + 1 is "argument 2".
        what = "argument " + std::to_string(&from - args.data() + 1);
    }
    const std::string given = se::describeValue(from);
    std::string want = expectedText(expected);
    std::string reason;
    const bool container =
        from.isObject() && (expected.kind == Expected::RECORD || expected.kind == Expected::LIST);
    if (container) {
        // The right kind of value whose content failed (a field, an element): say so.
        reason = what + " (" + given + ") does not convert" +
                 (expected.kind == Expected::LIST ? ": an element is of the wrong kind"
                  : want.empty()                  ? ""
                                                  : " to " + want);
    } else if (expected.kind == Expected::BOUND && given == want) {
        // Both descriptions are equal here, so the usual wording would say that X was given and X
        // is expected. What differs is the native object behind the wrapper.
        reason = what + " is " + given + " that holds no native object";
    } else if (!want.empty()) {
        reason = what + " is " + given + ", " + want + " is expected";
    } else if (expected.kind == Expected::RECORD) {
        // Reached when the record has no known class name and the value is not an object; an
        // object would have taken the container branch above.
        reason = what + " is " + given + ", an object is expected";
    } else {
        reason = what + " (" + given + ") does not convert";
    }
    se::reportCallLocation(s, reason.c_str());
    return false;
}

void reportRegisterFailure(const char* module, const char* scriptName) {
    SE_REPORT_E("%s: failed to register class %s\n", module, scriptName);
}

// Yields a pointer and a length into storage owned by the script object or its data holder, not a
// copy, so the result must not outlive that object. On a value of another kind the output stays
// empty, since it is reset first.
bool toBytes(const se::Value& from, Bytes* to) {
    *to = Bytes{};
    se::Object* object = from.toObject();
    if (object == nullptr) return false;
    if (object->isTypedArray()) return object->getTypedArrayData(&to->data, &to->length);
    if (object->isArrayBuffer()) return object->getArrayBufferData(&to->data, &to->length);
    if (auto* holder = object->findTypedPrivateData<ks::JSBNativeDataHolder>()) {
        to->data = holder->getData();
        to->length = holder->getLength();
        return true;
    }
    return false;
}

// Takes ownership of the holder whatever happens: it is handed to the new script object on success
// and deleted on failure. The caller must not touch it after a false return, and gets a null value
// then.
bool newOwnedObject(const char* typeName, se::PrivateObjectBase* holder, se::Value* to) {
    se::Class* cls = se::ClassTypeRegistry::find(typeName);
    se::Object* object = cls ? se::Object::createObjectWithClass(cls) : nullptr;
    if (object == nullptr) {
        SE_REPORT_E("No script class for native type %s\n", typeName);
        delete holder;
        to->setNull();
        return false;
    }
    // As for every made instance: the creation reference goes with the weak finalization.
    to->setObject(object, true);
    object->setPrivateObject(holder);
    return true;
}

bool bytesToScript(const uint8_t* data, size_t length, se::Value* to) {
    static const uint8_t none = 0;
    // An empty range may come with a null pointer, so the address of a static byte is passed in
    // its place; with length 0 that byte is not part of the array.
    se::RootedObjectHandle array(se::Object::createTypedArray(se::Object::TypedArrayType::UINT8,
                                                              length ? data : &none, length));
    if (!array) return false;
    to->setObject(array, true);
    return true;
}

// Members are defined before install, and the registry and slot are filled after it, so a failed
// install leaves both as they were. Properties use both functions of their entry; methods and
// statics use just the first.
bool finishClass(se::Class* cls, const Member* properties, size_t propertyCount,
                 const Member* functions, size_t functionCount, const Member* statics,
                 size_t staticCount, se::Class::FinalizeFunction finalizer, const char* typeName,
                 ClassSlot* slot, se::Class::ToParent toParent) {
    cls->setNativeType(typeName, toParent);
    // Marks the constructor for scripts to test. The flags keep scripts from changing or deleting
    // the mark and keep it out of property loops.
    cls->defineStaticProperty("__isJSB", se::Value(true),
                              se::Class::READ_ONLY | se::Class::DONT_ENUM | se::Class::DONT_DELETE);
    for (size_t i = 0; i < propertyCount; ++i) {
        cls->defineProperty(properties[i].name, properties[i].first, properties[i].second);
    }
    for (size_t i = 0; i < functionCount; ++i) {
        cls->defineFunction(functions[i].name, functions[i].first);
    }
    for (size_t i = 0; i < staticCount; ++i) {
        cls->defineStaticFunction(statics[i].name, statics[i].first);
    }
    cls->defineFinalizeFunction(finalizer);
    if (!cls->install()) return false;
    se::ClassTypeRegistry::add(typeName, cls); // the first entry of a type stays
    slot->cls = cls;
    slot->proto = cls->getProto();
    // Drops an exception left pending by the registration, so that it does not surface in whatever
    // the engine runs next.
    if (se::ScriptEngine* engine = se::ScriptEngine::getInstance()) engine->clearException();
    return true;
}

// Depends on registration order: the parent must have gone through finishClass already, or the
// lookup finds nothing. The log names both the script class and the native type, so that a wrong
// order can be traced.
se::Object* parentProto(const char* parentTypeName, const char* module, const char* scriptName,
                        const char* parentName) {
    se::Class* parent = se::ClassTypeRegistry::find(parentTypeName);
    if (parent == nullptr || parent->getProto() == nullptr) {
        SE_REPORT_E(
            "%s: class %s registered without its parent %s (no class for native type "
            "%s)\n",
            module, scriptName, parentName, parentTypeName);
        return nullptr;
    }
    return parent->getProto();
}

// Goes on after a bad field, so one pass reports several faults and the record may be partly
// filled when the result is false. Fields that are not read keep what the record held before.
bool readRecordFields(se::Object* object, void* record, const RecordField* fields, size_t count,
                      se::Object* ctx) {
    bool ok = true;
    se::Value property;
    for (size_t i = 0; i < count; ++i) {
        const RecordField& field = fields[i];
        const bool present = object->getProperty(field.name, &property, true);
        // This rule is handled apart from the others: an absent property is reported too, a null
        // or undefined one still reaches the reader, and neither outcome makes the whole record
        // fail.
        if (field.rule == BadField::REPORT_AND_KEEP) {
            if (!present) {
                jsb_detail::reportPropertyNotSet(field.name);
            } else if (!field.read(property, record, ctx)) {
                jsb_detail::reportPropertyFailed(field.name);
            }
            continue;
        }
        // For the remaining rules absent, null and undefined all mean "not given": the native
        // default stays and the record still succeeds.
        if (!present || property.isNullOrUndefined()) continue;
        if (field.read(property, record, ctx)) continue;
        switch (field.rule) {
        case BadField::SKIP: break;
        case BadField::REPORT_AND_FAIL:
            jsb_detail::reportPropertyFailed(field.name);
            [[fallthrough]];
        case BadField::FAIL: ok = false; break;
        // Not reached, as the branch above has already moved on to the next field; listed so that
        // the switch names this rule too.
        case BadField::REPORT_AND_KEEP: break;
        }
    }
    return ok;
}

// The address travels as a plain number, 0x1000 becoming 4096; a double holds whole numbers up to
// 2^53 exactly. Null becomes undefined rather than 0, so a script can test for it.
bool addressToScript(const void* from, se::Value* to) {
    if (from == nullptr) {
        to->setUndefined();
    } else {
        to->setDouble(static_cast<double>(reinterpret_cast<uintptr_t>(from)));
    }
    return true;
}

// False means that a non-object element was found, and its index is logged. True also covers
// values this check cannot judge, such as a non-array or an array whose length cannot be read, so
// it is no proof that the conversion will work.
bool elementsAreObjects(const se::Value& from, const char* elementTypeName) {
    se::Object* array = from.toObject();
    if (array == nullptr || !array->isArray()) return true;
    uint32_t length = 0;
    if (!jsb_detail::readArrayLength(array, &length)) return true;
    uint32_t other = 0;
    if (se::arrayElementsAreObjects(array, length, &other)) return true;
    jsb_detail::warnElement(elementTypeName, other);
    return false;
}

// Without an owner there is nothing to attach the objects to, and that counts as success.
bool keepObjects(se::Object* owner, const char* field, const std::vector<se::Object*>& objects) {
    return owner == nullptr || se::setHiddenReferences(owner, field, objects);
}

bool Kept::into(se::Object* holder, const char* slot) const {
    std::vector<se::Object*> objects;
    objects.reserve(_held.size());
    for (const se::Value& value : _held) objects.push_back(value.toObject());
    return keepObjects(holder, slot, objects);
}

// Forms one slot name per index, so prefix "item" with index 3 uses "item3". An index at or past
// the limit is refused before anything is stored, which bounds how many slots a holder can gain.
bool Kept::into(se::Object* holder, const char* prefix, uint32_t index) const {
    if (index >= KEPT_SLOT_INDICES) return false;
    return into(holder, (std::string(prefix) + std::to_string(index)).c_str());
}

// For native elements about to move or go away. Looks up the exact start of each element: from
// 0x1000 with stride 16 and count 3 it tries 0x1000, 0x1010 and 0x1020, so an object bound to a
// member at 0x1008 is not found.
void detachElementViews(const void* first, size_t count, size_t stride) {
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr || first == nullptr || count == 0 || map->empty()) return;
    std::vector<se::Object*> views;
    for (size_t i = 0; i < count; ++i) {
        void* at = const_cast<uint8_t*>(static_cast<const uint8_t*>(first) + i * stride);
        // Several script objects may be bound to one address, so the whole range of matches is
        // taken.
        const auto [from, to] = map->equal_range(at);
        for (auto it = from; it != to; ++it) views.push_back(it->second);
    }
    // Collected first: dropping a holder edits the map.
    for (se::Object* view : views) view->setPrivateObject(nullptr);
}

// Matches any address inside the block, members included, at the cost of walking the whole map.
// The end is exclusive: 32 bytes from 0x1000 cover 0x101F but not 0x1020.
void detachViewsIn(const void* begin, size_t bytes) {
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr || bytes == 0) return;
    const auto* first = static_cast<const uint8_t*>(begin);
    const uint8_t* end = first + bytes;
    std::vector<se::Object*> views;
    for (const auto& [address, object] : *map) {
        const auto* at = static_cast<const uint8_t*>(address);
        if (at < first || at >= end) continue;
        const se::PrivateObjectBase* holder = object->getPrivateObject();
        // Holders with a shared or intrusive pointer keep a count on their native object, so they
        // are left in place; just the plain ones are detached.
        if (holder != nullptr && !holder->holdsSharedPtr() && !holder->holdsIntrusivePtr()) {
            views.push_back(object);
        }
    }
    // Collected first: dropping a holder edits the map.
    for (se::Object* view : views) view->setPrivateObject(nullptr);
}

// Ties the object arguments of a call to its receiver through hidden references. A receiver
// without a native object is skipped, as are arguments that are not objects.
void keepObjectArguments(se::State& s) {
    se::Object* self = s.thisObject();
    if (self == nullptr || self->getPrivateObject() == nullptr) return;
    for (const se::Value& argument : s.args()) {
        if (argument.isObject()) self->attachHiddenReference(argument.toObject());
    }
}

namespace {

// An entry of a counted list: the script object already bound to it, of its class, else a new
// one holding a count (no "_ctor" hook); null for none and for a native without a class.
void countedElementToScript(ks::RefCounted* element, const CountedElementType& type,
                            se::Value* to) {
    // Set first because countedListToScript reuses one value for the whole list: an early return
    // would otherwise repeat the previous entry.
    to->setNull();
    if (element == nullptr) return;
    // The map is keyed by the address that this function returns, which may differ from the
    // RefCounted pointer when the base sits elsewhere in the object.
    void* native = type.native(element);
    se::Class* cls = jsb_detail::findNativeClass(typeid(*element).name(), type.name);
    if (cls == nullptr) return;
    if (se::NativeObjectMap::Map* map = se::NativeObjectMap::instance()) {
        // Reusing the bound object keeps identity, so the same native element compares equal
        // across two lists. The class is checked because an object of another class can share the
        // address, as a first member does.
        se::Object* found = map->newest(
            native, [cls](const se::Object* object) { return object->getClass() == cls; });
        if (found) {
            to->setObject(found);
            return;
        }
    }
    se::Object* object = se::Object::createObjectWithClass(cls);
    if (object == nullptr) return;
    to->setObject(object, true);
    object->setPrivateObject(type.hold(native));
}

} // namespace

// Takes the list by value so that its counted pointers keep the elements alive while script
// objects are made. An entry without a script form becomes null, so positions match: a list with
// an empty middle entry gives [a, null, c].
bool countedListToScript(std::vector<ks::IntrusivePtr<ks::RefCounted>> elements,
                         const CountedElementType& type, se::Value* to) {
    se::RootedObjectHandle array(se::Object::createArrayObject(elements.size()));
    if (!array) return false;
    se::Value element;
    for (size_t i = 0; i < elements.size(); ++i) {
        countedElementToScript(elements[i].get(), type, &element);
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    to->setObject(array.get());
    return true;
}

// The hook keeps the pointer to the slot table, not a copy, so the table must still exist at
// cleanup. Resetting the slots afterwards leaves no class or prototype pointer from the stopped
// engine.
void forgetAtCleanup(ClassSlot* const* slots, size_t count) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine == nullptr) return;
    engine->addAfterCleanupHook([slots, count] {
        for (size_t i = 0; i < count; ++i) *slots[i] = ClassSlot{};
    });
}

} // namespace kit

namespace {

// What a script callable holds; emptied before the engine cleans up, so a callable the native
// side runs later (after a restart) calls nothing.
struct HeldCallable {
    se::Value function;
    se::Value self;
};

// Weak, so the list does not prolong a callable's life; the std::function copies own it. Cleanup
// uses the list to reach those still alive.
std::vector<std::weak_ptr<HeldCallable>>& heldCallables() {
    static std::vector<std::weak_ptr<HeldCallable>> held;
    return held;
}

// Adds a single hook however many callables are converted. The hook clears the flag when it runs,
// so the first conversion after a restart adds a new one.
void releaseCallablesAtCleanup() {
    static bool hooked = false;
    if (hooked) return;
    hooked = true;
    se::ScriptEngine::getInstance()->addBeforeCleanupHook([] {
        for (const auto& weak : heldCallables()) {
            if (auto held = weak.lock()) {
                held->function.setUndefined();
                held->self.setUndefined();
            }
        }
        heldCallables().clear();
        hooked = false;
    });
}

} // namespace

bool sevalue_to_native(const se::Value& from, std::function<void(void*)>* to, se::Object* ctx) {
    // A missing callable is valid and gives an empty std::function, which the native side must
    // test before calling.
    if (from.isNullOrUndefined()) {
        *to = nullptr;
        return true;
    }
    if (!from.isObject() || !from.toObject()->isFunction()) return false;
    auto held = std::make_shared<HeldCallable>();
    held->function.setObject(from.toObject(), true);
    if (ctx != nullptr) held->self.setObject(ctx, true);
    auto& all = heldCallables();
    // Drops entries whose callables are gone, so the list does not grow with each conversion over
    // a long run.
    std::erase_if(all, [](const std::weak_ptr<HeldCallable>& weak) { return weak.expired(); });
    all.push_back(held);
    releaseCallablesAtCleanup();
    *to = [held](void* pointer) {
        // Tested before anything touches the engine, since after cleanup the function is
        // undefined. Copies of the std::function share one HeldCallable, so emptying it silences
        // them all.
        if (!held->function.isObject()) return;
        se::HandleScopeGuard scope;
        se::ValueVector args(1);
        if (pointer != nullptr)
            args[0].setInt64(static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer)));
        se::Object* self = held->self.isObject() ? held->self.toObject() : nullptr;
        // The native caller has no way to receive a script exception, so a failed call has it
        // cleared here rather than left pending.
        if (!held->function.toObject()->call(args, self)) {
            if (se::ScriptEngine* engine = se::ScriptEngine::getInstance())
                engine->clearException();
        }
    };
    return true;
}

bool sevalue_to_native(const se::Value& from, kit::Bytes* to, se::Object* /*ctx*/) {
    return kit::toBytes(from, to);
}

// Accepts the address as a number or a BigInt; null and undefined are refused, so a script cannot
// pass them for a null pointer.
bool sevalue_to_native(const se::Value& from, void** to, se::Object* /*ctx*/) {
    if (!from.isNumber() && !from.isBigInt()) {
        SE_REPORT_E("[warn] failed to convert to void *\n");
        return false;
    }
    *to = reinterpret_cast<void*>(static_cast<uintptr_t>(from.toUint64()));
    return true;
}

// Takes either a typed array, copied as raw bytes, or a plain array, converted element by element.
// Null and undefined give an empty list and succeed.
bool sevalue_to_native(const se::Value& from, std::vector<uint32_t>* to, se::Object* /*ctx*/) {
    if (from.isNullOrUndefined()) {
        to->clear();
        return true;
    }
    se::RootedObjectHandle object(jsb_detail::takeObject(from));
    if (object && object->isTypedArray()) {
        uint8_t* data = nullptr;
        size_t length = 0;
        if (!object->getTypedArrayData(&data, &length)) return false;
        // Whole words only: a trailing partial word is never read.
        to->resize(length / sizeof(uint32_t));
        // The byte count comes from the resized vector, not from the source: 10 bytes give 2 words
        // and copy 8. The empty case is skipped because memcpy needs valid pointers even for zero
        // bytes.
        if (!to->empty()) std::memcpy(to->data(), data, to->size() * sizeof(uint32_t));
        return true;
    }
    if (!object || !object->isArray()) {
        jsb_detail::warnNotAVector();
        return false;
    }
    return jsb_detail::readArrayElements(object.get(), to, typeid(uint32_t).name(),
                                         [to](const se::Value& element, uint32_t i) {
                                             (*to)[i] = element.toUint32();
                                             // No element is refused here: each one goes through
                                             // toUint32 whatever its kind.
                                             return true;
                                         });
}
