#pragma once

namespace ks {

// The layer masks scripts build (include and exclude lists of layer bits) are computed where
// they are asked for; this type only names them.
struct Layers {};

} // namespace ks
