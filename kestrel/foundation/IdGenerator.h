#pragma once

#include <cstdint>
#include <string>

namespace ks {

// Readable identifiers "<category>.<n>". The counter starts at a random value so that the
// identifiers of two runs are unlikely to meet. Not synchronised: main thread.
class IdGenerator {
public:
    explicit IdGenerator(const std::string& category);

    std::string nextId();

    // The process-wide generators: "Tex" for textures, "Node" for scene nodes, "global" for the
    // rest. Built during static initialisation; safe to reach from other static initialisers.
    static IdGenerator& texture();
    static IdGenerator& node();
    static IdGenerator& global();

private:
    uint32_t _counter;
    std::string _prefix;

    friend class IdGeneratorTestAccess;
};

} // namespace ks
