#pragma once

#include "kestrel/renderer/pipeline/classic/RenderFlow.h"

namespace ks::pipeline {

// The forward pipeline's colour flow: a single ForwardStage unless scripts gave stages.
class ForwardFlow : public RenderFlow {
public:
    ForwardFlow();
    ~ForwardFlow() override;

    static RenderFlowInfo& getInitializeInfo();

    bool initialize(const RenderFlowInfo& info) override;
};

} // namespace ks::pipeline
