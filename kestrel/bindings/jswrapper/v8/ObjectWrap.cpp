/*
 * Holds a script object through a V8 persistent handle stored in a raw slot, and decides whether
 * that handle keeps the object alive. init stores the handle weakly and stamps it with the current
 * engine generation; ref makes it strong, and unref returns it to weak through makeWeak. The
 * public methods that later use the stored handle check that stamp first, so one left from a
 * disposed isolate behaves as empty. init makes no such check and needs a running isolate.
 */
#include "kestrel/bindings/jswrapper/v8/ObjectWrap.h"

#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/bindings/jswrapper/v8/detail/Handles.h"

namespace se {

namespace {
constexpr uint16_t WRAPPER_CLASS_ID = 0x1234;
} // namespace

// Constant-initialised: a wrapper may be made or dropped before any engine starts.
constinit ObjectWrap::LiveState ObjectWrap::sLive;

ObjectWrap::ObjectWrap() { detail::constructGlobal<v8::Object>(_handle); }

ObjectWrap::~ObjectWrap() {
    if (handleIsLive()) {
        v8::Global<v8::Object>& handle = detail::asGlobal<v8::Object>(_handle);
        // Weak tracking carries a raw owner pointer, so it is cancelled before the owner goes
        // away.
        if (!handle.IsEmpty()) handle.ClearWeak();
        detail::destroyGlobal<v8::Object>(_handle);
    }
    // A handle of a disposed isolate is forgotten without telling V8.
}

void ObjectWrap::setAsReturnValue(const v8::FunctionCallbackInfo<v8::Value>& info) const {
    v8::ReturnValue<v8::Value> rval = info.GetReturnValue();
    const v8::Global<v8::Object>& handle = detail::asGlobal<v8::Object>(_handle);
    if (!handleIsLive() || handle.IsEmpty()) {
        rval.SetUndefined();
    } else {
        rval.Set(handle);
    }
}

void ObjectWrap::setEngineAlive(bool alive) {
    // Only a change from stopped to running counts: true, true, false, true leaves generation 2.
    // The first start gives 1, so a wrapper that never went through init (generation 0) is not
    // live.
    if (alive && !sLive.engineAlive) ++sLive.generation;
    sLive.engineAlive = alive;
}

bool ObjectWrap::isEngineAlive() { return sLive.engineAlive; }

void ObjectWrap::init(v8::Local<v8::Object> handle, Object* owner, bool finalizeOnCollect,
                      Fields fields) {
    _owner = owner;
    _fields = fields;
    _finalizeOnCollect = finalizeOnCollect;
    _generation = sLive.generation;
    detail::asGlobal<v8::Object>(_handle).Reset(Object::getIsolate(), handle);
    // Comes last because makeWeak reads the handle, _owner and _finalizeOnCollect set above.
    makeWeak();
}

void ObjectWrap::makeWeak() {
    v8::Global<v8::Object>& handle = detail::asGlobal<v8::Object>(_handle);
    // reset empties the handle without changing _refs, so a later unref can arrive here with
    // nothing to weaken.
    if (handle.IsEmpty()) return;
    if (_finalizeOnCollect) {
        handle.SetWeak(_owner, weakCallback, v8::WeakCallbackType::kParameter);
    } else {
        handle.SetWeak(); // the collector only empties the handle
    }
}

// Makes a new local, so the caller needs an open HandleScope and must expect an empty result.
v8::Local<v8::Object> ObjectWrap::handle() const {
    const v8::Global<v8::Object>& handle = detail::asGlobal<v8::Object>(_handle);
    if (!handleIsLive() || handle.IsEmpty()) return {};
    return v8::Local<v8::Object>::New(Object::getIsolate(), handle);
}

bool ObjectWrap::isEmpty() const {
    return !handleIsLive() || detail::asGlobal<v8::Object>(_handle).IsEmpty();
}

void ObjectWrap::wrap(void* nativeObject, uint32_t fieldIndex) {
    v8::Global<v8::Object>& handle = detail::asGlobal<v8::Object>(_handle);
    if (!handleIsLive() || handle.IsEmpty()) return;
    v8::Isolate* isolate = Object::getIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Object> object = v8::Local<v8::Object>::New(isolate, handle);
    // Only wrappers have exactly one internal field: nothing else is tagged.
    if (fieldIndex != 0) return;
    if (_fields == Fields::UNKNOWN) {
        _fields = object->InternalFieldCount() == 1 ? Fields::ONE : Fields::OTHER;
    }
    if (_fields != Fields::ONE) return;
    object->SetAlignedPointerInInternalField(static_cast<int>(fieldIndex), nativeObject);
    handle.SetWrapperClassId(nativeObject ? WRAPPER_CLASS_ID : 0);
}

void* ObjectWrap::unwrap(v8::Local<v8::Object> handle, uint32_t fieldIndex) {
    // V8 does not allow reading a field past the count: index 0 on an object with no internal
    // fields gives 0 >= 0, hence null.
    if (handle.IsEmpty() || static_cast<int>(fieldIndex) >= handle->InternalFieldCount()) {
        return nullptr;
    }
    return handle->GetAlignedPointerFromInternalField(static_cast<int>(fieldIndex));
}

void ObjectWrap::ref() {
    v8::Global<v8::Object>& handle = detail::asGlobal<v8::Object>(_handle);
    if (!handleIsLive() || handle.IsEmpty()) return;
    if (_refs == 0) handle.ClearWeak();
    _refs = 1;
}

void ObjectWrap::unref() {
    if (!handleIsLive()) return;
    if (_refs == 0) return;
    if (--_refs == 0) makeWeak();
}

void ObjectWrap::reset() {
    if (handleIsLive()) detail::asGlobal<v8::Object>(_handle).Reset();
}

void ObjectWrap::weakCallback(const v8::WeakCallbackInfo<Object>& data) {
    Object* owner = data.GetParameter();
    ObjectWrap& wrap = owner->getWrap();
    // V8 requires a weak callback to reset its handle before returning.
    detail::asGlobal<v8::Object>(wrap._handle).Reset();
    // Runs during collection, so the callback must not call into V8. Nothing reads wrap
    // afterwards, so it may destroy the owner.
    if (wrap._finalizeCallback) wrap._finalizeCallback(owner);
}

} // namespace se
