#pragma once

#include "kestrel/gfx/base/GFXDef-common.h"

namespace ks {

// Joint textures are read texel by texel: point filtering, clamped, no mips.
inline gfx::SamplerInfo jointTextureSampler() {
    gfx::SamplerInfo info;
    info.minFilter = gfx::Filter::POINT;
    info.magFilter = gfx::Filter::POINT;
    info.mipFilter = gfx::Filter::NONE;
    info.addressU = gfx::Address::CLAMP;
    info.addressV = gfx::Address::CLAMP;
    info.addressW = gfx::Address::CLAMP;
    info.maxAnisotropy = 0;
    info.cmpFunc = gfx::ComparisonFunc::ALWAYS;
    return info;
}

} // namespace ks
