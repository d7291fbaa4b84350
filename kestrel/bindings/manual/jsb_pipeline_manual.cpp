#include "kestrel/bindings/manual/jsb_pipeline_manual.h"

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_namespace.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXShader.h"
#include "kestrel/renderer/pipeline/common/PipelineStateManager.h"
#include "kestrel/scene/Pass.h"

namespace pipeline_manual {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_pipeline_manual.cpp";

// getOrCreatePipelineState(pass, shader, renderPass, inputAssembler): the cache's state for
// them (subpass 0). Each argument must wrap a native of its class: another object, or one
// that wraps nothing, fails rather than being read as the wrong type.
// script: nr.PipelineStateManager.getOrCreatePipelineState(pass: jsb.Pass, shader: gfx.Shader,
// renderPass: gfx.RenderPass, inputAssembler: gfx.InputAssembler) -> gfx.PipelineState or null
bool JSB_getOrCreatePipelineState(se::State& s) {
    static constexpr const char* FUNCTION = "JSB_getOrCreatePipelineState";
    const se::ValueVector& args = s.args();
    if (args.size() != 4) return kit::reportArgumentCount(SOURCE_FILE, __LINE__, args.size(), 4);
    kit::PointerTo<ks::scene::Pass> pass;
    kit::PointerTo<ks::gfx::Shader> shader;
    kit::PointerTo<ks::gfx::RenderPass> renderPass;
    kit::PointerTo<ks::gfx::InputAssembler> inputAssembler;
    if (!kit::convert(args[0], &pass, s, SOURCE_FILE, __LINE__, FUNCTION) ||
        !kit::convert(args[1], &shader, s, SOURCE_FILE, __LINE__, FUNCTION) ||
        !kit::convert(args[2], &renderPass, s, SOURCE_FILE, __LINE__, FUNCTION) ||
        !kit::convert(args[3], &inputAssembler, s, SOURCE_FILE, __LINE__, FUNCTION)) {
        return false;
    }
    // A missing input is the cache's to report; the script gets null.
    ks::gfx::PipelineState* state = ks::pipeline::PipelineStateManager::getOrCreatePipelineState(
        pass.value, shader.value, inputAssembler.value, renderPass.value, 0);
    return kit::toScript(state, &s.rval());
}

} // namespace pipeline_manual
