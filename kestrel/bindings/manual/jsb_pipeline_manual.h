#pragma once

namespace se {
class Object;
} // namespace se

// PipelineStateManager.getOrCreatePipelineState, on "nr".
// A register callback of the script engine start: makes "nr" when absent; always true.
// Generated from the rows naming their hand-written functions in jsb_pipeline_auto.toml.
bool register_all_pipeline_manual(se::Object* global);
