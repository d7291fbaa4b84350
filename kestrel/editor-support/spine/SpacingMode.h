/*
 * Names three spacing choices, numbered 0 to 2 as int.
 */
#pragma once

namespace spine {

enum SpacingMode : int { SpacingMode_Length = 0, SpacingMode_Fixed, SpacingMode_Percent };

} // namespace spine
