#pragma once

#include "kestrel/foundation/RefCounted.h"

namespace ks::scene {

// A drawable model of a render scene. So far only what pipelines hold of it: a counted object
// (the profiler's model). Main thread only.
class Model : public RefCounted {
public:
    Model();
    ~Model() override;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
};

} // namespace ks::scene
