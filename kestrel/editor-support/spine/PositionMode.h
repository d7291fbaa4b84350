/*
 * Names two position modes, Fixed as 0 and Percent as 1.
 */
#pragma once

namespace spine {

enum PositionMode : int { PositionMode_Fixed = 0, PositionMode_Percent };

} // namespace spine
