#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written engine-core bindings: property-list parsing, local storage, device motion,
// canvas extras and the file-listing functions, on "jsb".
// A register callback of the script engine start: makes "jsb" when absent; always true.
bool register_all_kestrel_manual(se::Object* global);
