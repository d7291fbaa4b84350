#pragma once

#include "kestrel/assets/EffectAsset.h"

#include <string>
#include <unordered_map>

namespace ks {

namespace gfx {
class Device;
class Shader;
} // namespace gfx
namespace render {
class PipelineRuntime;
}

// The shader-program library of the classic render path: templates, template infos and the
// cached shader of each variant. Made by the engine's init, deleted by its teardown. Main thread
// only. Nothing defines templates yet: effects only get their shared pass properties.
class ProgramLib final {
public:
    // Null before the engine made one and after it was deleted.
    static ProgramLib* getInstance() { return instance; }

    ProgramLib();
    ~ProgramLib();
    ProgramLib(const ProgramLib&) = delete;
    ProgramLib& operator=(const ProgramLib&) = delete;

    // Takes a loaded effect: its passes receive their shared properties.
    void registerEffect(EffectAsset* effect);

    // The shader of the program for those macros, cached on first use; null (with a log line)
    // for a program that was never registered.
    gfx::Shader* getGFXShader(gfx::Device* device, const std::string& name, MacroRecord& defines,
                              render::PipelineRuntime* pipeline, std::string* key = nullptr);

private:
    static ProgramLib* instance;

    std::unordered_map<std::string, int> _templates;
    std::unordered_map<std::string, int> _templateInfos;
    std::unordered_map<std::string, int> _cache;
};

} // namespace ks
