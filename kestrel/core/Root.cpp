#include "kestrel/core/Root.h"

namespace ks {

Root* Root::instance = nullptr;

Root::Root(gfx::Device* device) : _device(device) { instance = this; }

Root::~Root() {
    if (instance == this) instance = nullptr;
}

} // namespace ks
