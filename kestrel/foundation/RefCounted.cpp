#include "kestrel/foundation/RefCounted.h"

namespace ks {

void RefCounted::destroy() { delete this; }

} // namespace ks
