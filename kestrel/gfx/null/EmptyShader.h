/*
 * Declares a shader whose init only logs and whose destroy does nothing.
 */
#pragma once

#include "kestrel/gfx/base/GFXShader.h"

namespace ks::gfx {

class EmptyShader final : public Shader {
protected:
    void doInit(const ShaderInfo& info) override;
    void doDestroy() override {}
};

} // namespace ks::gfx
