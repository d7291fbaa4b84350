#include "kestrel/editor-support/spine/SpineExtension.h"

namespace spine {

// The runtime declares this factory and calls it once, from SpineExtension::getInstance; the
// glue defines it so that the runtime library never depends on the engine above it. The engine's
// own extension (file access through the engine's file utilities) replaces the default one here.
SpineExtension* makeEngineExtension() { return new DefaultSpineExtension(); }

} // namespace spine
