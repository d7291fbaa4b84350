#pragma once

namespace spine {

// How a bone inherits its parent's transform.
enum TransformMode : int {
    TransformMode_Normal = 0,
    TransformMode_OnlyTranslation,
    TransformMode_NoRotationOrReflection,
    TransformMode_NoScale,
    TransformMode_NoScaleOrReflection
};

} // namespace spine
