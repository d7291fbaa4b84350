#pragma once

#include "kestrel/bindings/jswrapper/v8/Object.h"
#include "kestrel/foundation/Events.h"

#include <cstddef>
#include <map>
#include <vector>

namespace ks::middleware {

// Recycles the script typed arrays of the middleware buffers in 1024-byte size classes, keeping
// up to 50 per kind and class, rooted. Made on first use; emptied when the engine closes and when
// the script engine cleans up (its arrays die with it). Main thread only.
class TypedArrayPool final {
public:
    using Kind = se::Object::TypedArrayType;
    static constexpr std::size_t SIZE_CLASS = 1024;
    static constexpr std::size_t MAX_KEPT = 50;

    static TypedArrayPool* getInstance();

    // A rooted typed array of the kind and the size class that holds size bytes (one reference
    // for the caller), from the pool when it has one; null without a running script engine.
    se::Object* take(Kind kind, std::size_t size);
    // Keeps a rooted array for the next take of that kind and capacity, or unroots and releases
    // it when the class is full or keeping is off. The caller's reference passes to the pool.
    void giveBack(Kind kind, std::size_t capacity, se::Object* object);
    // Unroots and releases every kept array.
    void drain();

    void setKeepReturned(bool keep) { _keepReturned = keep; }
    bool getKeepReturned() const { return _keepReturned; }

    TypedArrayPool(const TypedArrayPool&) = delete;
    TypedArrayPool& operator=(const TypedArrayPool&) = delete;

private:
    TypedArrayPool();
    ~TypedArrayPool();

    std::map<Kind, std::map<std::size_t, std::vector<se::Object*>>> _pool;
    bool _keepReturned{true};
    events::Close::Listener _closeListener;
    events::ScriptEngine::Listener _scriptEngineListener;
};

} // namespace ks::middleware
