#pragma once

namespace ks {
class EffectAsset;
}

namespace ks::render {

// The render graph's program library: serves shader variants per render phase. The rendering
// module owns it.
class ProgramLibrary {
public:
    virtual ~ProgramLibrary() = default;

    // Registers the effect's programs for the passes, subpasses and phases its passes name.
    virtual void addEffect(const EffectAsset* effectAsset) = 0;
};

class RenderingModule;

class Factory {
public:
    Factory() = delete;

    // Makes the module the global one, deleting any earlier module (the factory's init does this
    // once it has loaded the layout graph).
    static void setRenderingModule(RenderingModule* module);

    // Releases the rendering module's program library and clears the global rendering-module
    // and pipeline pointers.
    static void destroy();
};

} // namespace ks::render
