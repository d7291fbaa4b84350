#pragma once

namespace spine {

// How a slot's attachment is blended when drawn.
enum BlendMode : int {
    BlendMode_Normal = 0,
    BlendMode_Additive,
    BlendMode_Multiply,
    BlendMode_Screen
};

} // namespace spine
