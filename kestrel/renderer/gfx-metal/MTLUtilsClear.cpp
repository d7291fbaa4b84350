/*
 * Gives clearUtilCaches an empty body, so calling it releases nothing and changes no state.
 */
#include "kestrel/renderer/gfx-metal/MTLUtils.h"

namespace ks::gfx::MTLUtils {

void clearUtilCaches() {}

} // namespace ks::gfx::MTLUtils
