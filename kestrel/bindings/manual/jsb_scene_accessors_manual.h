#pragma once

namespace se {
class Object;
} // namespace se

// The scene module's two hand-written accessors: "blocks" on the Pass prototype (the pass's
// uniform blocks as Float32Arrays over its one block buffer, cached in "_blocks") and "root" on
// the RenderScene prototype (the render root's script object, or null). Getters only. A class
// the scene module did not register gets nothing (one line); always true.
bool register_scene_accessors_manual(se::Object* global);

// "_registerListeners" on the MaterialInstance prototype: the instance then calls
// "_onRebuildPSO" on its script object at every pass-state change it is told to report.
// Registering again replaces the callback. Always true.
bool register_material_instance_manual(se::Object* global);
