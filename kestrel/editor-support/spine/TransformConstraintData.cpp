/*
 * Passes the name to ConstraintData; bones, target, mixes and offsets are filled in later.
 */
#include "kestrel/editor-support/spine/TransformConstraintData.h"

namespace spine {

SPINE_RTTI_IMPL(TransformConstraintData, ConstraintData)

TransformConstraintData::TransformConstraintData(const String& name) : ConstraintData(name) {}
TransformConstraintData::~TransformConstraintData() = default;

} // namespace spine
