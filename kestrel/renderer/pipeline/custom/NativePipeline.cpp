/*
 * Ties the pipeline to the program library of the current rendering module and keeps macros as
 * typed values in one map. Construction looks the module up and registers with its library; later
 * device queries go through that library. Macro getters fall back to a default when the name is
 * absent or holds another type, and activation logs an error and fails.
 */
#include "kestrel/renderer/pipeline/custom/NativePipeline.h"

#include "kestrel/renderer/pipeline/custom/NativeProgramLibrary.h"
#include "kestrel/renderer/pipeline/custom/RenderingModule.h"

#include "kestrel/foundation/Log.h"

namespace ks::render {

NativePipeline::NativePipeline(ksstd::pmr::memory_resource* resource) : _resource(resource) {
    // With no module, or one of another type, the cast gives null; programLibrary then stays null
    // and getDevice returns null.
    if (auto* module = dynamic_cast<NativeRenderingModule*>(getRenderingModule())) {
        programLibrary = module->programLibrary.get();
    }
    if (programLibrary) programLibrary->setPipeline(this);
}

NativePipeline::~NativePipeline() = default;

bool NativePipeline::activate(gfx::Swapchain* /*swapchain*/) {
    KS_LOG_ERROR("NativePipeline: rendering through the render graph is not available");
    return false;
}

bool NativePipeline::destroy() noexcept { return true; }

void NativePipeline::render(const std::vector<scene::Camera*>& /*cameras*/) {}

gfx::Device* NativePipeline::getDevice() const {
    return programLibrary ? programLibrary->device : nullptr;
}

const std::string& NativePipeline::getMacroString(const std::string& name) const {
    // The getter returns a reference, so the fallback has to outlive the call.
    static const std::string empty;
    auto it = _macros.find(name);
    if (it == _macros.end()) return empty;
    // A reference into the map is returned below; copy the string if the macro may be set again
    // while it is in use.
    const auto* value = std::get_if<std::string>(&it->second);
    return value ? *value : empty;
}

int32_t NativePipeline::getMacroInt(const std::string& name) const {
    auto it = _macros.find(name);
    if (it == _macros.end()) return 0;
    // No conversion between types: a macro set to true reads as 0 here, not 1.
    const auto* value = std::get_if<int32_t>(&it->second);
    return value ? *value : 0;
}

bool NativePipeline::getMacroBool(const std::string& name) const {
    auto it = _macros.find(name);
    if (it == _macros.end()) return false;
    const auto* value = std::get_if<bool>(&it->second);
    return value ? *value : false;
}

void NativePipeline::setMacroString(const std::string& name, const std::string& value) {
    _macros[name] = value;
}

void NativePipeline::setMacroInt(const std::string& name, int32_t value) { _macros[name] = value; }

void NativePipeline::setMacroBool(const std::string& name, bool value) { _macros[name] = value; }

// Writes the same map as setMacroInt, so the last write to a name decides both its value and its
// type.
void NativePipeline::setValue(const std::string& name, int32_t value) { _macros[name] = value; }

void NativePipeline::setValue(const std::string& name, bool value) { _macros[name] = value; }

} // namespace ks::render
