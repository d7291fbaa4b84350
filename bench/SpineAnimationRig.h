#pragma once

// The animation benchmarks' rig: a chain of bones and six animations keying every bone's
// rotation (curved) and translation over 10 keys, so the native and the script runs pose the
// same work.

#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "tests/support/spine/SkeletonBuilder.h"

#include <initializer_list>
#include <string>

namespace ks::bench {

constexpr int RIG_BONES = 50;

inline void buildAnimationRig(kstest::spine::SkeletonBuilder& b) {
    b.bone("b0");
    for (int i = 1; i < RIG_BONES; ++i) {
        b.bone(("b" + std::to_string(i)).c_str(), ("b" + std::to_string(i - 1)).c_str(), 2, 0);
    }
    for (int a = 0; a < 6; ++a) {
        std::initializer_list<spine::Timeline*> none{};
        spine::Animation& animation = b.animation(("anim" + std::to_string(a)).c_str(), 1, none);
        for (int bone = 0; bone < RIG_BONES; ++bone) {
            auto* rotate = new spine::RotateTimeline(10);
            auto* translate = new spine::TranslateTimeline(10);
            rotate->setBoneIndex(bone);
            translate->setBoneIndex(bone);
            for (int k = 0; k < 10; ++k) {
                rotate->setFrame(k, float(k) / 9, float((k * 37 + bone + a * 11) % 360) - 180);
                translate->setFrame(k, float(k) / 9, float(k + a), float(bone % 5));
                if (k < 9) rotate->setCurve(size_t(k), 0.25f, 0, 0.75f, 1);
            }
            animation.getTimelines().add(rotate);
            animation.getTimelines().add(translate);
        }
    }
}

} // namespace ks::bench
