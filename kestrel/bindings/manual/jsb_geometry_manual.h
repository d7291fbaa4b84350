#pragma once

namespace se {
class Object;
} // namespace se

// The field layouts of the geometry classes' shared buffers, on "ns".
// A register callback of the script engine start: makes "ns" when absent; always true.
bool register_all_geometry_manual(se::Object* global);
