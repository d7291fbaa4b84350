#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written skeletal-animation functions, on "spine".
// A register callback of the script engine start: makes "spine" when absent; always true.
bool register_all_spine_manual(se::Object* global);
