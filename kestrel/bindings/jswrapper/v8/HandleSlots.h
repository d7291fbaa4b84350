#pragma once

namespace se::detail {

// Room for one v8::Global<T>, kept by se classes whose headers cannot name V8 types. Only the
// script host's own .cpp files look inside (detail/Handles.h).
struct alignas(void*) PersistentSlot {
    unsigned char bytes[sizeof(void*)];
};

// Room for one v8::HandleScope.
struct alignas(void*) HandleScopeSlot {
    unsigned char bytes[3 * sizeof(void*)];
};

} // namespace se::detail
