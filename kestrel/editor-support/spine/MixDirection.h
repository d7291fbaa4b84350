#pragma once

namespace spine {

// Whether an animation is mixing in or out.
enum MixDirection : int { MixDirection_In = 0, MixDirection_Out };

} // namespace spine
