#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written scene methods, on the prototypes the scene module made: the render root's
// frame listeners, the camera and node fast paths over the scratch array, the node's shared
// block and its forwarded events, and "_setTempFloatArray" on jsb.Node. A register callback of
// the script engine start, after the scene module: makes "ns" when absent; always true.
// Generated from the rows naming their hand-written functions in jsb_scene_auto.toml.
bool register_all_scene_manual(se::Object* global);
