/*
 * Passes the name to the base class; the remaining settings keep their in-class defaults.
 */
#include "kestrel/editor-support/spine/IkConstraintData.h"

namespace spine {

SPINE_RTTI_IMPL(IkConstraintData, ConstraintData)

IkConstraintData::IkConstraintData(const String& name) : ConstraintData(name) {}
IkConstraintData::~IkConstraintData() = default;

} // namespace spine
