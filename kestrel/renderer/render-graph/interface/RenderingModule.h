#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ks::render {

class ProgramLibrary;
class NativeProgramLibrary;

// The render graph's rendering module: made when scripts initialise the render-graph path;
// answers the layout ids of passes, subpasses and phases.
class RenderingModule {
public:
    virtual ~RenderingModule() noexcept = default;

    virtual uint32_t getPassID(const std::string& name) const = 0;
    virtual uint32_t getSubpassID(uint32_t passID, const std::string& name) const = 0;
    virtual uint32_t getPhaseID(uint32_t subpassOrPassID, const std::string& name) const = 0;

    // The module's program library; null when it has none (after the factory's destroy).
    virtual ProgramLibrary* getProgramLibrary() const { return nullptr; }
};

// Returns a program library's storage to the memory resource it was built on.
struct PmrDeleter {
    void operator()(NativeProgramLibrary* library) const noexcept;
};

// The module the factory makes: it shares the native program library.
class NativeRenderingModule final : public RenderingModule {
public:
    explicit NativeRenderingModule(std::shared_ptr<NativeProgramLibrary> library);
    ~NativeRenderingModule() noexcept override;

    uint32_t getPassID(const std::string& name) const override;
    uint32_t getSubpassID(uint32_t passID, const std::string& name) const override;
    uint32_t getPhaseID(uint32_t subpassOrPassID, const std::string& name) const override;
    ProgramLibrary* getProgramLibrary() const override;

    std::shared_ptr<NativeProgramLibrary> programLibrary;
};

// Null when the scripts never created one, and after the factory's destroy.
RenderingModule* getRenderingModule();

// The global module's program library; null without a module (the classic pipeline is in use).
ProgramLibrary* getProgramLibrary();

} // namespace ks::render
