#pragma once

// The native side of the generated-call benchmarks: members that do nothing with what they get,
// so that a call measures the binding path alone.

#include <string>

namespace kb {

class Target {
public:
    void none() {}
    void one(double) {}
    void four(double, double, double, double) {}
    void text(const std::string&) {}
};

} // namespace kb
