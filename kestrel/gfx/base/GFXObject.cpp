/*
 * Gives each object its kind and the next id from one counter shared by all kinds.
 */
#include "kestrel/gfx/base/GFXObject.h"

namespace ks::gfx {

GFXObject::GFXObject(ObjectType type)
    : _objectType(type), _objectID(generateObjectID<GFXObject>()) {}

} // namespace ks::gfx
