#pragma once

#include "kestrel/editor-support/spine/HashMap.h"
#include "kestrel/editor-support/spine/SpineObject.h"

#include <cstddef>

namespace spine {

class Animation;
class SkeletonData;
class String;

// Cross-fade durations: a default and one per ordered pair of animations (matched by names).
class AnimationStateData : public SpineObject {
public:
    class AnimationPair : public SpineObject {
    public:
        explicit AnimationPair(Animation* from = nullptr, Animation* to = nullptr)
            : _from(from), _to(to) {}
        AnimationPair(const AnimationPair& other)
            : SpineObject(), _from(other._from), _to(other._to) {}
        AnimationPair& operator=(const AnimationPair& other) {
            _from = other._from;
            _to = other._to;
            return *this;
        }
        bool operator==(const AnimationPair& other) const;

        Animation* _from;
        Animation* _to;
    };
    // Over the two names, as pairs match by names.
    struct AnimationPairHash {
        size_t operator()(const AnimationPair& pair) const;
    };

    explicit AnimationStateData(SkeletonData* skeletonData);
    ~AnimationStateData() override;

    // Names that the skeleton data does not hold set nothing.
    void setMix(const String& fromName, const String& toName, float duration);
    // A null animation sets nothing.
    void setMix(Animation* from, Animation* to, float duration);
    float getMix(Animation* from, Animation* to);

    SkeletonData* getSkeletonData() { return _skeletonData; }
    float getDefaultMix() const { return _defaultMix; }
    void setDefaultMix(float v) { _defaultMix = v; }

private:
    SkeletonData* _skeletonData;
    float _defaultMix = 0;
    HashMap<AnimationPair, float, AnimationPairHash> _animationToMixTime;
};

} // namespace spine
