#pragma once

// The world of a scene-binding benchmark: an empty device, the main window, a script engine
// with the given modules registered, the built-in resources, a program library and a render root
// on the test pipeline, the device exposed to scripts as `benchDevice`; torn down in reverse.

#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

namespace ks::bench {

class SceneBindingWorld {
public:
    explicit SceneBindingWorld(std::initializer_list<se::ScriptEngine::RegisterCallback> modules) {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        _device = std::make_unique<ks::gfx::EmptyDevice>();
        _device->initialize(ks::gfx::DeviceInfo());
        kstest::mainSystemWindow(1280.0F, 720.0F);
        _engine = new se::ScriptEngine();
        for (auto registerAll : modules) _engine->addRegisterCallback(registerAll);
        if (!_engine->start()) {
            std::fprintf(stderr, "the script engine did not start\n");
            return;
        }
        _started = true;
        _builtins = std::make_unique<ks::BuiltinResMgr>();
        _builtins->initBuiltinRes();
        _programLib = std::make_unique<ks::ProgramLib>();
        _root = std::make_unique<ks::Root>(_device.get());
        _root->_initialize();
        _root->setRenderPipeline(new kstest::TestPipeline());
        se::Value deviceValue;
        kit::pointerToScript(static_cast<ks::gfx::Device*>(_device.get()), &deviceValue);
        _engine->getGlobalObject()->setProperty("benchDevice", deviceValue);
    }
    ~SceneBindingWorld() {
        stopScripts();
        _root.reset();
        _builtins.reset();
        _programLib.reset();
        _device->destroy();
    }
    SceneBindingWorld(const SceneBindingWorld&) = delete;
    SceneBindingWorld& operator=(const SceneBindingWorld&) = delete;

    // Cleans the script engine up and deletes it (the destructor does, if not done before):
    // natives a benchmark made beside the world go after this and before the world.
    void stopScripts() {
        if (_engine == nullptr) return;
        if (_started) evaluate("delete globalThis.benchDevice;");
        _engine->cleanup();
        delete _engine;
        _engine = nullptr;
    }

    bool started() const { return _started; }
    se::ScriptEngine* engine() const { return _engine; }
    ks::gfx::Device* device() const { return _device.get(); }
    ks::Root* root() const { return _root.get(); }
    ks::ProgramLib* programLib() const { return _programLib.get(); }

    // Runs a snippet; one that fails is a broken benchmark, which stops the program.
    se::Value evaluate(const std::string& code) const {
        se::Value value;
        if (!_engine->evalString(code.c_str(), static_cast<uint32_t>(code.size()), &value)) {
            std::fprintf(stderr, "could not run %s\n", code.c_str());
            std::abort();
        }
        return value;
    }

private:
    std::unique_ptr<ks::gfx::EmptyDevice> _device;
    se::ScriptEngine* _engine{nullptr};
    std::unique_ptr<ks::BuiltinResMgr> _builtins;
    std::unique_ptr<ks::ProgramLib> _programLib;
    std::unique_ptr<ks::Root> _root;
    bool _started{false};
};

} // namespace ks::bench
