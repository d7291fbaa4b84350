#include "kestrel/editor-support/TypedArrayPool.h"

#include "kestrel/bindings/jswrapper/v8/HandleScopeGuard.h"

#include <algorithm>
#include <cmath>

namespace ks::middleware {

namespace {
// The engine's "clean-up starts" state: its typed arrays are about to go.
constexpr int SCRIPT_ENGINE_CLEANUP_STARTS = 2;

void releaseArray(se::Object* object) {
    object->unroot();
    object->decRef();
}
} // namespace

TypedArrayPool* TypedArrayPool::getInstance() {
    // Lives to the end of the process: statics elsewhere may give arrays back during exit.
    static auto* const instance = new TypedArrayPool();
    return instance;
}

TypedArrayPool::TypedArrayPool() {
    _closeListener.bind([this]() { drain(); });
    _scriptEngineListener.bind([this](int state) {
        if (state == SCRIPT_ENGINE_CLEANUP_STARTS) drain();
    });
}

TypedArrayPool::~TypedArrayPool() { drain(); }

se::Object* TypedArrayPool::take(Kind kind, std::size_t size) {
    const auto fit = static_cast<std::size_t>(
        std::ceil(static_cast<float>(size) / static_cast<float>(SIZE_CLASS)) *
        static_cast<float>(SIZE_CLASS));
    std::vector<se::Object*>& list = _pool[kind][fit];
    if (!list.empty()) {
        se::Object* object = list.back();
        list.pop_back();
        return object;
    }
    se::HandleScopeGuard scope;
    se::Object* object = se::Object::createTypedArray(kind, nullptr, fit);
    if (object != nullptr) object->root();
    return object;
}

void TypedArrayPool::giveBack(Kind kind, std::size_t capacity, se::Object* object) {
    if (object == nullptr) return;
    if (_keepReturned) {
        std::vector<se::Object*>& list = _pool[kind][capacity];
        // A second giveBack of the same array must not make two takers share it.
        if (std::find(list.begin(), list.end(), object) != list.end()) return;
        if (list.size() < MAX_KEPT) {
            list.push_back(object);
            return;
        }
    }
    releaseArray(object);
}

void TypedArrayPool::drain() {
    // Taken out first: releasing may run finalizers that reach the pool again.
    auto pool = std::move(_pool);
    _pool.clear();
    for (auto& [kind, sizes] : pool) {
        for (auto& [size, list] : sizes) {
            for (se::Object* object : list) releaseArray(object);
        }
    }
}

} // namespace ks::middleware
