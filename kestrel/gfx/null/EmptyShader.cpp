/*
 * Compiles nothing and logs success for whatever shader it is given.
 */
#include "kestrel/gfx/null/EmptyShader.h"

#include "kestrel/foundation/Log.h"

namespace ks::gfx {

void EmptyShader::doInit(const ShaderInfo& info) {
    KS_LOG_INFO("Shader '%s' compilation succeeded.", info.name.c_str());
}

} // namespace ks::gfx
