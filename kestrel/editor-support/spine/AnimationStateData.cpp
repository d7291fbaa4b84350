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

size_t AnimationStateData::AnimationPairHash::operator()(const AnimationPair& pair) const {
    if (pair._from == nullptr || pair._to == nullptr) return 0;
    // Ordered: (a, b) and (b, a) are different pairs.
    const size_t from = pair._from->getNameHash(), to = pair._to->getNameHash();
    return from ^ (to + 0x9e3779b97f4a7c15ull + (from << 6) + (from >> 2));
}

AnimationStateData::AnimationStateData(SkeletonData* skeletonData) : _skeletonData(skeletonData) {}

AnimationStateData::~AnimationStateData() = default;

void AnimationStateData::setMix(const String& fromName, const String& toName, float duration) {
    if (_skeletonData == nullptr) return;
    // One after the other: the lookup of a name next to the last one found is the cheapest.
    Animation* from = _skeletonData->findAnimation(fromName);
    Animation* to = _skeletonData->findAnimation(toName);
    setMix(from, to, duration);
}

void AnimationStateData::setMix(Animation* from, Animation* to, float duration) {
    if (from == nullptr || to == nullptr) return;
    _animationToMixTime.put(AnimationPair(from, to), duration);
}

float AnimationStateData::getMix(Animation* from, Animation* to) {
    if (from == nullptr || to == nullptr) return _defaultMix;
    const float* duration = _animationToMixTime.get(AnimationPair(from, to));
    return duration != nullptr ? *duration : _defaultMix;
}

} // namespace spine
