#pragma once

namespace se {
class Object;
} // namespace se

// The field layouts of the geometry classes' shared buffers, on "ns".
// A register callback of the script engine start, after the generated geometry module: makes
// "ns" when absent, sets each mapped class's "__nativeFields__" and installs its
// "underlyingData"; always true.
// Generated from the rows naming their hand-written functions in jsb_geometry_auto.toml.
bool register_all_geometry_manual(se::Object* global);
