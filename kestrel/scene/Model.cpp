#include "kestrel/scene/Model.h"

namespace ks::scene {

Model::Model() = default;

Model::~Model() = default;

} // namespace ks::scene
