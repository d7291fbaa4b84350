#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <string>
#include <utility>
#include <vector>

namespace kstest {

// Where tracked objects write their names when their last reference goes.
struct ReleaseLog {
    std::vector<std::string> names;
};

// A reference-counted object that records, by name, the moment it is destroyed; the log must
// outlive it.
class TrackedObject : public ks::RefCounted {
public:
    TrackedObject(std::string name, ReleaseLog& log) : _name(std::move(name)), _log(&log) {}
    ~TrackedObject() override { _log->names.push_back(_name); }

    const std::string& name() const { return _name; }

private:
    std::string _name;
    ReleaseLog* _log;
};

} // namespace kstest
