#include "kestrel/foundation/IdGenerator.h"

#include "kestrel/foundation/Random.h"

#include <random>

namespace ks {

IdGenerator::IdGenerator(const std::string& category)
    : _counter(std::uniform_int_distribution<uint32_t>(0, 998)(RandomHelper::getEngine())),
      _prefix(category + ".") {}

std::string IdGenerator::nextId() {
    ++_counter; // wraps after 4294967295
    return _prefix + std::to_string(_counter);
}

IdGenerator& IdGenerator::texture() {
    static IdGenerator generator("Tex");
    return generator;
}

IdGenerator& IdGenerator::node() {
    static IdGenerator generator("Node");
    return generator;
}

IdGenerator& IdGenerator::global() {
    static IdGenerator generator("global");
    return generator;
}

namespace {
// Build the three generators (and the shared random engine) while the program loads.
[[maybe_unused]] const bool GENERATORS_BUILT =
    (IdGenerator::texture(), IdGenerator::node(), IdGenerator::global(), true);
} // namespace

} // namespace ks
