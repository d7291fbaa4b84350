#pragma once

#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kstest {

// A rendering module over a test program library; it knows no layout ids.
class TestRenderingModule final : public ks::render::RenderingModule {
public:
    explicit TestRenderingModule(std::shared_ptr<ks::render::ProgramLibrary> library)
        : _library(std::move(library)) {}
    uint32_t getPassID(const std::string& /*name*/) const override { return 0xFFFFFFFFU; }
    uint32_t getSubpassID(uint32_t /*passID*/, const std::string& /*name*/) const override {
        return 0xFFFFFFFFU;
    }
    uint32_t getPhaseID(uint32_t /*id*/, const std::string& /*name*/) const override {
        return 0xFFFFFFFFU;
    }
    ks::render::ProgramLibrary* getProgramLibrary() const override { return _library.get(); }

private:
    std::shared_ptr<ks::render::ProgramLibrary> _library;
};

} // namespace kstest
