#include "kestrel/editor-support/spine/PathConstraint.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SlotData.h"

namespace spine {

SPINE_RTTI_IMPL(PathConstraint, Updatable)

PathConstraint::PathConstraint(PathConstraintData& data, Skeleton& skeleton)
    : _data(&data),
      _target(data.getTarget() != nullptr ? skeleton.findSlot(data.getTarget()->getName()) : nullptr),
      _position(data.getPosition()), _spacing(data.getSpacing()), _rotateMix(data.getRotateMix()),
      _translateMix(data.getTranslateMix()) {
    _segments.setSize(10, 0);
    _bones.ensureCapacity(data.getBones().size());
    for (size_t i = 0; i < data.getBones().size(); ++i) {
        _bones.add(skeleton.findBone(data.getBones()[i]->getName()));
    }
}

PathConstraint::~PathConstraint() = default;

size_t PathConstraint::getOrder() { return _data->getOrder(); }

void PathConstraint::update() { apply(); }

void PathConstraint::apply() {}

} // namespace spine
