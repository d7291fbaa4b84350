/*
 * Stores a bone's index, name and parent; other fields keep their defaults.
 */
#include "kestrel/editor-support/spine/BoneData.h"

namespace spine {

BoneData::BoneData(int index, const String& name, BoneData* parent)
    : _index(index), _name(name), _parent(parent) {}

BoneData::~BoneData() = default;

} // namespace spine
