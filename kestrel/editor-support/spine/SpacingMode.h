#pragma once

namespace spine {

enum SpacingMode { SpacingMode_Length = 0, SpacingMode_Fixed, SpacingMode_Percent };

} // namespace spine
