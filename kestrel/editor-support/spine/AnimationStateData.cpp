#include "kestrel/editor-support/spine/AnimationStateData.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/SkeletonData.h"

#include <cstdint>

namespace spine {

bool AnimationStateData::AnimationPair::operator==(const AnimationPair& other) const {
    // Pairs in the table never hold null animations; a lookup with one matches nothing.
    if (_from == nullptr || _to == nullptr || other._from == nullptr || other._to == nullptr)
        return false;
    return _from->getName() == other._from->getName() && _to->getName() == other._to->getName();
}

size_t AnimationStateData::AnimationPairHash::operator()(const AnimationPair& pair) const {
    if (pair._from == nullptr || pair._to == nullptr) return 0;
    // FNV-1a over both names, with a separator so that "ab"+"c" and "a"+"bc" differ.
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](const String& name) {
        const char* chars = name.buffer();
        for (size_t i = 0; i < name.length(); ++i) {
            hash ^= static_cast<unsigned char>(chars[i]);
            hash *= 1099511628211ull;
        }
        hash ^= 0xffu;
        hash *= 1099511628211ull;
    };
    mix(pair._from->getName());
    mix(pair._to->getName());
    return static_cast<size_t>(hash);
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
    if (from == nullptr || to == nullptr) return _defaultMix;
    const float* duration = _animationToMixTime.get(AnimationPair(from, to));
    return duration != nullptr ? *duration : _defaultMix;
}

} // namespace spine
