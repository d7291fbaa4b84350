#include "kestrel/foundation/Log.h"
#include "kestrel/platform/BasePlatform.h"

namespace ks {

// A program that links the platform without a game still links and starts: its frames do
// nothing. The game shell's own definition replaces this one.
__attribute__((weak)) int applicationMain(int /*argc*/, const char** /*argv*/) {
    KS_LOG_ERROR("No application entry is linked into this program");
    return -1;
}

} // namespace ks
