/*
 * Defines Updatable's RTTI without a parent, and its defaulted constructor and destructor.
 */
#include "kestrel/editor-support/spine/Updatable.h"

namespace spine {

SPINE_RTTI_IMPL_NOPARENT(Updatable)

Updatable::Updatable() = default;
Updatable::~Updatable() = default;

} // namespace spine
