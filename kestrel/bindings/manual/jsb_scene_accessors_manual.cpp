#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"

#include <cstddef>
#include <cstdint>

namespace scene_accessors_manual {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_scene_accessors_manual.cpp";

bool invalidNative(const char* name) {
    JSB_REPORT_AT(SOURCE_FILE, name, "Invalid Native Object");
    return false;
}

// A block's view over the root block buffer, or null when the block has no memory in it (a
// binding the program leaves out, a pass that was never given blocks, or views borrowed from
// another pass's buffer): a view is never made over bytes the buffer does not hold.
bool blockView(const ks::ArrayBuffer* root, const ks::scene::Pass::BlockView& block,
               se::Value* to) {
    to->setNull();
    if (root == nullptr || root->getJSArrayBuffer() == nullptr || root->getData() == nullptr ||
        block.data == nullptr) {
        return true;
    }
    const auto* start = reinterpret_cast<const uint8_t*>(block.data);
    const uint8_t* base = root->getData();
    if (start < base) return true;
    const auto offset = static_cast<uint64_t>(start - base);
    const uint64_t bytes = 4ULL * block.count;
    if (offset + bytes > root->byteLength()) return true;
    se::RootedObjectHandle view(se::Object::createTypedArrayWithBuffer(
        se::Object::TypedArrayType::FLOAT32, root->getJSArrayBuffer(), static_cast<size_t>(offset),
        static_cast<size_t>(bytes)));
    if (view) to->setObject(view.get());
    return true;
}

// pass.blocks: the cached "_blocks" array, else a new one (cached in its place).
// script: jsb.Pass.blocks: array of Float32Array or null (read-only) -- views of the root block,
// cached
bool js_scene_Pass_blocks_getter(se::State& s) {
    auto* pass = kit::self<ks::scene::Pass>(s);
    if (pass == nullptr) return invalidNative("js_scene_Pass_blocks_getter");
    se::Object* self = s.thisObject();
    se::Value cached;
    if (self->getProperty("_blocks", &cached, true) && cached.isObject() &&
        cached.toObject()->isArray()) {
        s.rval() = cached;
        return true;
    }
    const auto& blocks = pass->getBlocks();
    se::RootedObjectHandle array(se::Object::createArrayObject(blocks.size()));
    if (!array) return false;
    // No blocks: the root block buffer (which may not exist) is not read.
    const ks::ArrayBuffer* root = blocks.empty() ? nullptr : pass->getRootBlock();
    se::Value element;
    for (size_t i = 0; i < blocks.size(); ++i) {
        blockView(root, blocks[i], &element);
        array->setArrayElement(static_cast<uint32_t>(i), element);
    }
    se::Value result;
    result.setObject(array);
    self->setProperty("_blocks", result);
    s.rval() = result;
    return true;
}

// renderScene.root: the one render root for every render scene; null before there is one.
// script: jsb.RenderScene.root: jsb.Root or null (read-only)
bool js_scene_RenderScene_root_getter(se::State& s) {
    return kit::pointerToScript(ks::Root::getInstance(), &s.rval());
}

// The callback keeps nothing: the material's script object is found at every change (its own
// record, else a new one holding a counted reference), and nothing is called once the script
// engine is gone.
void rebuildPSO(int32_t /*subModelIdx*/, ks::Material* material) {
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    if (engine == nullptr || !se::ScriptEngine::isValid() || material == nullptr) return;
    se::HandleScopeGuard scope;
    se::Value target;
    if (!kit::pointerToScript(material, &target) || !target.isObject()) return;
    engine->callFunction(target.toObject(), "_onRebuildPSO", 0, nullptr);
}

// script: jsb.MaterialInstance._registerListeners() -- calls _onRebuildPSO
bool js_assets_MaterialInstance_registerListeners(se::State& s) {
    auto* instance = kit::self<ks::MaterialInstance>(s);
    if (instance == nullptr) return invalidNative("js_assets_MaterialInstance_registerListeners");
    instance->setRebuildPSOCallback(rebuildPSO);
    return true;
}

} // namespace scene_accessors_manual
