#include "kestrel/renderer/core/ProgramLib.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/core/ProgramUtils.h"

namespace ks {

ProgramLib* ProgramLib::instance = nullptr;

ProgramLib::ProgramLib() { instance = this; }

ProgramLib::~ProgramLib() {
    if (instance == this) instance = nullptr;
    _cache.clear();
    _templateInfos.clear();
    _templates.clear();
}

void ProgramLib::registerEffect(EffectAsset* effect) {
    if (!effect) return;
    render::addEffectDefaultProperties(effect);
}

gfx::Shader* ProgramLib::getGFXShader(gfx::Device* /*device*/, const std::string& name,
                                      MacroRecord& /*defines*/,
                                      render::PipelineRuntime* /*pipeline*/, std::string* /*key*/) {
    if (_templates.find(name) == _templates.end()) {
        KS_LOG_WARNING("ProgramLib: program '%s' is not registered", name.c_str());
    }
    return nullptr;
}

} // namespace ks
