/*
 * The constructor binds index, name and bone data; other fields keep the header defaults.
 */
#include "kestrel/editor-support/spine/SlotData.h"

namespace spine {

SlotData::SlotData(int index, const String& name, BoneData& boneData)
    : _index(index), _name(name), _boneData(&boneData) {}

SlotData::~SlotData() = default;

} // namespace spine
