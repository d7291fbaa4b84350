#include "kestrel/editor-support/spine-glue/Kestrel2dExtension.h"

namespace spine {

// The runtime declares this factory and calls it once, from SpineExtension::getInstance; the
// glue defines it so that the runtime library never depends on the engine above it.
SpineExtension* makeEngineExtension() { return new Kestrel2dExtension(); }

} // namespace spine
