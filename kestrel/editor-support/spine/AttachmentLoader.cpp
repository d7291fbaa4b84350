/*
 * Gives the abstract loader its RTTI root and defaulted constructor and destructor.
 */
#include "kestrel/editor-support/spine/AttachmentLoader.h"

namespace spine {

SPINE_RTTI_IMPL_NOPARENT(AttachmentLoader)

AttachmentLoader::AttachmentLoader() = default;
AttachmentLoader::~AttachmentLoader() = default;

} // namespace spine
