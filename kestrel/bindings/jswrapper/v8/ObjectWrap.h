#pragma once

#include "kestrel/bindings/jswrapper/v8/HandleSlots.h"
#include "kestrel/bindings/jswrapper/v8/V8Forward.h"

#include <cstdint>

namespace se {

class Object;

// The persistent handle of one script object, weak unless its owner is rooted. Embedded in every
// se::Object; script thread only.
class ObjectWrap final {
public:
    using FinalizeCallback = void (*)(Object* owner);
    // Whether the script object has exactly one internal field (a wrapper), when known.
    enum class Fields : uint8_t { UNKNOWN, ONE, OTHER };

    ObjectWrap();
    ~ObjectWrap();
    ObjectWrap(const ObjectWrap&) = delete;
    ObjectWrap& operator=(const ObjectWrap&) = delete;

    // Takes the script object weakly. With finalizeOnCollect the finalize callback runs once the
    // collector has taken it; without, the handle simply empties.
    void init(v8::Local<v8::Object> handle, Object* owner, bool finalizeOnCollect,
              Fields fields = Fields::UNKNOWN);
    void setFinalizeCallback(FinalizeCallback callback) { _finalizeCallback = callback; }

    v8::Local<v8::Object> handle() const;
    // The persistent handle itself (detail/Handles.h reads it), for the script host's own files
    // that hand it to V8 without making a local handle; null while it must not be touched.
    const detail::PersistentSlot* liveSlot() const { return handleIsLive() ? &_handle : nullptr; }
    // The handle as a callback's return value, with no local handle made; undefined while it
    // must not be touched or is empty.
    void setAsReturnValue(const v8::FunctionCallbackInfo<v8::Value>& info) const;
    bool isEmpty() const;
    // Stores the pointer in the internal field of a wrapper (an object with exactly one, index 0;
    // anything else is left alone) and tags the handle as one (class id 0x1234; 0 when the
    // pointer is null).
    void wrap(void* nativeObject, uint32_t fieldIndex);
    static void* unwrap(v8::Local<v8::Object> handle, uint32_t fieldIndex);

    void ref();
    void unref();
    // Disposes the handle now: no weak callback can follow.
    void reset();

    // False once the isolate is gone: handles are then never touched again. Each new isolate
    // starts a new generation; a handle of an older one is never touched either.
    static void setEngineAlive(bool alive);
    static bool isEngineAlive();

private:
    // Whether an isolate runs and which one: read inline, as every property access asks.
    struct LiveState {
        bool engineAlive = false;
        uint32_t generation = 0; // one per isolate: a handle of an older one is never touched
    };
    static LiveState sLive;

    static void weakCallback(const v8::WeakCallbackInfo<Object>& data);
    void makeWeak();
    bool handleIsLive() const { return sLive.engineAlive && _generation == sLive.generation; }

    int32_t _refs{0};
    detail::PersistentSlot _handle;
    FinalizeCallback _finalizeCallback{nullptr};
    Object* _owner{nullptr};
    uint32_t _generation{0};
    bool _finalizeOnCollect{false};
    Fields _fields{Fields::UNKNOWN}; // asked of V8 once at most
};

} // namespace se
