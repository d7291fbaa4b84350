#include "kestrel/editor-support/spine/AnimationStateData.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/SkeletonData.h"

namespace spine {

bool AnimationStateData::AnimationPair::operator==(const AnimationPair& other) const {
    // Pairs in the table never hold null animations; a lookup with one matches nothing.
    if (_from == nullptr || _to == nullptr || other._from == nullptr || other._to == nullptr)
        return false;
    return _from->getName() == other._from->getName() && _to->getName() == other._to->getName();
}

AnimationStateData::AnimationStateData(SkeletonData* skeletonData) : _skeletonData(skeletonData) {}

AnimationStateData::~AnimationStateData() = default;

void AnimationStateData::setMix(const String& fromName, const String& toName, float duration) {
    if (_skeletonData == nullptr) return;
    setMix(_skeletonData->findAnimation(fromName), _skeletonData->findAnimation(toName), duration);
}

void AnimationStateData::setMix(Animation* from, Animation* to, float duration) {
    if (from == nullptr || to == nullptr) return;
    _animationToMixTime.put(AnimationPair(from, to), duration);
}

float AnimationStateData::getMix(Animation* from, Animation* to) {
    const float* duration = _animationToMixTime.get(AnimationPair(from, to));
    return duration != nullptr ? *duration : _defaultMix;
}

} // namespace spine
