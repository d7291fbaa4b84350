#pragma once

// Inside the script host only.
#include "kestrel/bindings/jswrapper/v8/HandleSlots.h"

#include <v8.h>

#include <new>

namespace se::detail {

static_assert(sizeof(v8::Global<v8::Object>) == sizeof(PersistentSlot));
static_assert(alignof(v8::Global<v8::Object>) <= alignof(PersistentSlot));
static_assert(sizeof(v8::HandleScope) <= sizeof(HandleScopeSlot));
static_assert(alignof(v8::HandleScope) <= alignof(HandleScopeSlot));

template <class T>
v8::Global<T>& constructGlobal(PersistentSlot& slot) {
    return *::new (slot.bytes) v8::Global<T>();
}

template <class T>
v8::Global<T>& asGlobal(PersistentSlot& slot) {
    return *std::launder(reinterpret_cast<v8::Global<T>*>(slot.bytes));
}

template <class T>
const v8::Global<T>& asGlobal(const PersistentSlot& slot) {
    return *std::launder(reinterpret_cast<const v8::Global<T>*>(slot.bytes));
}

// Only while the isolate lives: disposing a handle of a disposed isolate touches freed memory.
template <class T>
void destroyGlobal(PersistentSlot& slot) {
    asGlobal<T>(slot).~Global<T>();
}

// Forgets the handle without telling V8 (its isolate is gone).
template <class T>
void abandonGlobal(PersistentSlot& slot) {
    ::new (slot.bytes) v8::Global<T>();
}

} // namespace se::detail
