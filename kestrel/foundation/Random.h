#pragma once

#include <random>

namespace ks {

class RandomHelper {
public:
    // The engine's shared generator, seeded once from "/dev/urandom" on first use. Creating it is
    // thread-safe; drawing from it is not (main thread).
    static std::mt19937& getEngine();
};

} // namespace ks
