#include "kestrel/scene/LODGroup.h"

namespace ks::scene {

LODGroup::LODGroup() = default;

LODGroup::~LODGroup() = default;

} // namespace ks::scene
