#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"

namespace spine {

// Static type record for run-time type tests: a class name and the parent's record.
class RTTI : public SpineObject {
public:
    explicit RTTI(const char* className);
    RTTI(const char* className, const RTTI& parent);
    RTTI(const RTTI&) = delete;
    RTTI& operator=(const RTTI&) = delete;

    const char* getClassName() const { return _className; }
    const RTTI* getParent() const { return _parent; }
    bool isExactly(const RTTI& rtti) const;
    bool instanceOf(const RTTI& rtti) const;

private:
    const char* _className;
    const RTTI* _parent;
};

} // namespace spine

// In a class body: the static record and its accessor; a root of a type tree declares the
// virtual accessor, the classes below it override it.
#define SPINE_RTTI_DECL_BASE       \
public:                            \
    static const spine::RTTI rtti; \
    virtual const spine::RTTI& getRTTI() const;

#define SPINE_RTTI_DECL            \
public:                            \
    static const spine::RTTI rtti; \
    const spine::RTTI& getRTTI() const override;

#define SPINE_RTTI_IMPL_NOPARENT(name)   \
    const spine::RTTI name::rtti(#name); \
    const spine::RTTI& name::getRTTI() const { return rtti; }

#define SPINE_RTTI_IMPL(name, parent)                  \
    const spine::RTTI name::rtti(#name, parent::rtti); \
    const spine::RTTI& name::getRTTI() const { return rtti; }
