#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks::pipeline {

// A stage's description of one of its render queues, given by scripts in the stage's
// initialise record; the derived stage turns it into a queue when it is activated.
class RenderQueueDesc : public RefCounted {
public:
    bool isTransparent{false};
    uint32_t sortMode{0};            // 0 front to back, 1 back to front
    std::vector<std::string> stages; // phase names
};

} // namespace ks::pipeline
