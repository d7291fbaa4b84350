#pragma once

#include <memory>

namespace ks {

// Base of the services the platform registers and callers look up by type.
class OSInterface {
public:
    virtual ~OSInterface() = default;

protected:
    OSInterface() = default;
};

using OSInterfacePtr = std::shared_ptr<OSInterface>;

} // namespace ks
