/*
 * Defines the type record, with ConstraintData as parent, and forwards the name to that base.
 */
#include "kestrel/editor-support/spine/PathConstraintData.h"

namespace spine {

SPINE_RTTI_IMPL(PathConstraintData, ConstraintData)

PathConstraintData::PathConstraintData(const String& name) : ConstraintData(name) {}
PathConstraintData::~PathConstraintData() = default;

} // namespace spine
