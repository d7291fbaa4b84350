#pragma once

namespace spine {

// How a timeline's value is combined with the current pose.
enum MixBlend : int { MixBlend_Setup = 0, MixBlend_First, MixBlend_Replace, MixBlend_Add };

} // namespace spine
