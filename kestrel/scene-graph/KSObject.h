#pragma once

#include "kestrel/foundation/RefCounted.h"

namespace se {
class Object;
}

namespace ks {

// Base of the named engine objects that scripts can reach. It remembers the script object that
// wraps it so that handing the object back to scripts finds the same wrapper.
class KSObject : public RefCounted {
public:
    KSObject() = default;
    ~KSObject() override = default;

    se::Object* getScriptObject() const { return _scriptObject; }
    // Set by the constructor bindings; cleared by the intrusive holder before it lets go.
    void setScriptObject(se::Object* object) { _scriptObject = object; }

private:
    se::Object* _scriptObject{nullptr};
};

} // namespace ks
