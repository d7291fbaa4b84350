/*
 * Lists the three path rotation modes that the binary reader casts from stored numbers.
 */
#pragma once

namespace spine {

enum RotateMode : int { RotateMode_Tangent = 0, RotateMode_Chain, RotateMode_ChainScale };

} // namespace spine
