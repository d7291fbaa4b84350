#pragma once

#include "kestrel/renderer/gfx-base/GFXShader.h"

namespace ks::gfx {

// The Metal shader: keeps its base state; the Metal side comes with the resources.
class KSMTLShader final : public Shader {
protected:
    void doInit(const ShaderInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
