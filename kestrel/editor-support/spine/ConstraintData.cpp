/*
 * Supplies the out-of-line parts of the constraints' common base record.
 */
#include "kestrel/editor-support/spine/ConstraintData.h"

namespace spine {

SPINE_RTTI_IMPL_NOPARENT(ConstraintData)

ConstraintData::ConstraintData(const String& name) : _name(name) {}
ConstraintData::~ConstraintData() = default;

} // namespace spine
