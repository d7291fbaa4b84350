#pragma once

#include "kestrel/assets/TextureBase.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace ks {

// One value of a material property, as scripts and materials give it; alternatives in this
// order (scripts and the pass tables rely on it). The textures are held by reference.
using MaterialProperty =
    std::variant<std::monostate, float, int32_t, Vec2, Vec3, Vec4, Color, Mat3, Mat4, Quaternion,
                 IntrusivePtr<TextureBase>, IntrusivePtr<gfx::Texture>>;
using MaterialPropertyList = std::vector<MaterialProperty>;
// A stored property value: nothing, one value or a list.
using MaterialPropertyVariant =
    std::variant<std::monostate, MaterialProperty, MaterialPropertyList>;

} // namespace ks
