#pragma once

#include "kestrel/foundation/RefCounted.h"

namespace ks::scene {
class Pass;
} // namespace ks::scene

namespace ks::pipeline {

// The per-instance attribute buffers of the models a pass draws with GPU instancing. So far it
// knows its pass and can be destroyed; the classic pipeline fills it. Main thread only.
class InstancedBuffer : public RefCounted {
public:
    explicit InstancedBuffer(const scene::Pass* pass);
    ~InstancedBuffer() override;

    // Releases the device buffers (none yet).
    void destroy();

    const scene::Pass* getPass() const { return _pass; }

private:
    const scene::Pass* _pass{nullptr}; // the pass owns this buffer
};

} // namespace ks::pipeline
