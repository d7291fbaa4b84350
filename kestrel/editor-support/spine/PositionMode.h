#pragma once

namespace spine {

enum PositionMode { PositionMode_Fixed = 0, PositionMode_Percent };

} // namespace spine
