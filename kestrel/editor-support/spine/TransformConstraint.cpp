#include "kestrel/editor-support/spine/TransformConstraint.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"

namespace spine {

SPINE_RTTI_IMPL(TransformConstraint, Updatable)

TransformConstraint::TransformConstraint(TransformConstraintData& data, Skeleton& skeleton)
    : _data(&data),
      _target(data.getTarget() != nullptr ? skeleton.findBone(data.getTarget()->getName()) : nullptr),
      _rotateMix(data.getRotateMix()), _translateMix(data.getTranslateMix()),
      _scaleMix(data.getScaleMix()), _shearMix(data.getShearMix()) {
    _bones.ensureCapacity(data.getBones().size());
    for (size_t i = 0; i < data.getBones().size(); ++i) {
        _bones.add(skeleton.findBone(data.getBones()[i]->getName()));
    }
}

TransformConstraint::~TransformConstraint() = default;

size_t TransformConstraint::getOrder() { return _data->getOrder(); }

void TransformConstraint::update() { apply(); }

void TransformConstraint::apply() {}

} // namespace spine
