#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written scene methods (listeners, camera projections, shared buffers), on "ns".
// A register callback of the script engine start: makes "ns" when absent; always true.
bool register_all_scene_manual(se::Object* global);
