#pragma once

namespace ks::render {

class Factory {
public:
    Factory() = delete;

    // Releases the rendering module's program library and clears the global rendering-module
    // and pipeline pointers.
    static void destroy();
};

} // namespace ks::render
