#include "kestrel/editor-support/spine/IkConstraint.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/Skeleton.h"

namespace spine {

SPINE_RTTI_IMPL(IkConstraint, Updatable)

IkConstraint::IkConstraint(IkConstraintData& data, Skeleton& skeleton)
    : _data(&data), _bendDirection(data.getBendDirection()), _compress(data.getCompress()),
      _stretch(data.getStretch()), _mix(data.getMix()), _softness(data.getSoftness()),
      _target(data.getTarget() != nullptr ? skeleton.findBone(data.getTarget()->getName()) : nullptr) {
    _bones.ensureCapacity(data.getBones().size());
    for (size_t i = 0; i < data.getBones().size(); ++i) {
        _bones.add(skeleton.findBone(data.getBones()[i]->getName()));
    }
}

IkConstraint::~IkConstraint() = default;

size_t IkConstraint::getOrder() { return _data->getOrder(); }

void IkConstraint::update() { apply(); }

void IkConstraint::apply() {}

} // namespace spine
