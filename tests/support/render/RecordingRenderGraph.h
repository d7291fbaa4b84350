/*
 * Overrides turn their arguments into text through the text() overloads and append one line
 * through record(). Control starts at RecordingPipeline: its pass adders create pass builders,
 * whose adders create subpass and queue builders, and no child keeps a link to its parent, so
 * nesting shows only in the order of the lines. Templates on the interface type hold the overrides
 * that several builders share, and the final classes add the rest. The log, the builder count, the
 * switch and the pointer list are process-wide and unlocked, so use one thread and reset them
 * between tests.
 */
#pragma once

// A recording implementation of the render-graph interfaces: every call that reaches it is one
// line of text in calls() (name, then its arguments), builders count themselves in
// liveBuilders(), and each adder returns a new builder. The pass builders put their interface
// behind another polymorphic base, so that an interface pointer is not the object's address
// (the engine's builders have two bases too). For the script bindings' tests and benchmarks.

#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kstest::render {

// One list for the whole program, even when several source files include this header, because a
// static local of an inline function is shared. The reference lets a test compare the lines and
// clear them; nothing here clears the list, so it grows while recording is on.
inline std::vector<std::string>& calls() {
    static std::vector<std::string> lines;
    return lines;
}
// RecordingSetter's constructor and destructor move this count, so it covers passes, subpasses,
// queues and scenes alike, but not the pipelines. It returns to its earlier value once the
// builders made since then are deleted, which is how a leaked builder can be noticed.
inline int& liveBuilders() {
    static int count = 0;
    return count;
}
// Whether recording is on (benchmarks turn it off to measure the calls alone).
inline bool& recording() {
    // When this is off, record() returns before it formats anything, so neither calls() nor
    // lastPointers() grows. State such as renderedCameras is still updated, and builders are still
    // counted.
    static bool on = true;
    return on;
}

// The text() overloads have to stand above record(). A template looks up unqualified names where
// it is defined, and argument-dependent lookup later adds the namespaces of the argument types,
// such as ks, but not this one. An overload for a ks type declared further down would not be
// found.
inline std::string text(const std::string& value) { return value; }
// Without this overload a character pointer would match the pointer template below and be logged
// as "ptr". The value must not be null, since a std::string is built from it.
inline std::string text(const char* value) { return value; }
// An exact match for bool: otherwise the value would be promoted to int and logged as 1 or 0, just
// like a number.
inline std::string text(bool value) { return value ? "true" : "false"; }
inline std::string text(float value) {
    char buffer[32];
    // %g keeps six significant digits and drops trailing zeros: 1.0F gives "1", 0.1F gives "0.1"
    // and 1234567.0F gives "1.23457e+06". Expected lines must be written that way, and two floats
    // that differ only in later digits read the same. The longest result is far below 32
    // characters.
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}
inline std::string text(uint64_t value) { return std::to_string(value); }
inline std::string text(uint32_t value) { return std::to_string(value); }
inline std::string text(int32_t value) { return std::to_string(value); }
inline std::string text(uint8_t value) { return std::to_string(value); }
// An enum is logged as its number, so a test expects "3" for an enumerator of value 3, and that
// text changes when the enum is renumbered. The constraint keeps other types out; they need an
// overload of their own.
template <typename E>
requires std::is_enum_v<E> std::string text(E value) {
    return std::to_string(static_cast<uint64_t>(value));
}
// Pointers by presence: "null" or "ptr"; tests compare addresses through lastPointers().
inline std::vector<const void*>& lastPointers() {
    // Null pointers are appended too, so entries line up with the logged pointer arguments in call
    // order, left to right. The addresses are for comparison only, since this list keeps no object
    // alive, and nothing here empties it.
    static std::vector<const void*> pointers;
    return pointers;
}
// Works for a type that is only forward-declared, because it needs no more than the conversion to
// const void*. It has a side effect besides the text: setBuiltinSpotLightConstants(light, nullptr)
// logs "ptr,null" and adds two entries to lastPointers().
template <typename T>
std::string text(T* value) {
    lastPointers().push_back(value);
    return value ? "ptr" : "null";
}
inline std::string text(const ks::gfx::Color& c) {
    return "(" + text(c.x) + "," + text(c.y) + "," + text(c.z) + "," + text(c.w) + ")";
}
inline std::string text(const ks::Vec4& v) {
    return "(" + text(v.x) + "," + text(v.y) + "," + text(v.z) + "," + text(v.w) + ")";
}
inline std::string text(const ks::Vec2& v) { return "(" + text(v.x) + "," + text(v.y) + ")"; }
inline std::string text(const ks::Quaternion& q) {
    return "(" + text(q.x) + "," + text(q.y) + "," + text(q.z) + "," + text(q.w) + ")";
}
// The parentheses come from here, so they appear inside those of the call: left 0, top 0, width
// 64, height 32 and depths 0 to 1 are logged as setViewport((0,0,64,32,0,1)).
inline std::string text(const ks::gfx::Viewport& v) {
    return "(" + text(v.left) + "," + text(v.top) + "," + text(v.width) + "," + text(v.height) +
           "," + text(v.minDepth) + "," + text(v.maxDepth) + ")";
}

// The comma fold visits the arguments from left to right and puts a comma before each one but the
// first. For "addTexture" with strings a and b, a null sampler and plane 0 the line is
// addTexture(a,b,null,0); without arguments only the empty parentheses follow the name, as in
// beginFrame(). Strings are written raw, without quotes, so a comma inside a name looks like a
// separator.
template <typename... Args>
void record(const char* name, const Args&... args) {
    if (!recording()) return;
    std::string line = name;
    line += "(";
    bool first = true;
    ((line += (first ? "" : ","), line += text(args), first = false), ...);
    line += ")";
    calls().push_back(std::move(line));
}

// Puts the interface behind another base.
class RecordingTag {
public:
    // The virtual table pointer and the field give this base a size. Listed first, it occupies the
    // start of the object on the usual ABIs, and converting to the interface pointer adds an
    // offset. A binding that took the interface pointer for the object's address would then go
    // wrong in a test.
    virtual ~RecordingTag() = default;
    uint32_t tag{0x7A6};
};

// A template because the overrides have to sit in a class derived from the very interface they
// complete, and the builders have different ones. Base needs a default constructor and a virtual
// destructor, as owners hold and delete the builders through interface pointers.
template <typename Base>
class RecordingSetter : public Base {
public:
    RecordingSetter() { ++liveBuilders(); }
    ~RecordingSetter() override { --liveBuilders(); }

    // Not logged, and empty until setName() is called: the name given to an adder such as
    // addRenderPass() is logged there but not passed on to the new builder.
    std::string getName() const override { return _name; }
    void setName(const std::string& name) override {
        record("setName", name);
        _name = name;
    }
    void setCustomBehavior(const std::string& name) override { record("setCustomBehavior", name); }
    void setMat4(const std::string& name, const ks::Mat4& mat) override {
        // Four of the sixteen elements stand for the matrix: three from the diagonal and m[1],
        // whose mirror image is m[4], so a transposed matrix can be told apart when those two
        // differ. The identity gives 1,1,1,0 after the name.
        record("setMat4", name, mat.m[0], mat.m[5], mat.m[15], mat.m[1]);
    }
    void setQuaternion(const std::string& name, const ks::Quaternion& quat) override {
        record("setQuaternion", name, quat);
    }
    void setColor(const std::string& name, const ks::gfx::Color& color) override {
        record("setColor", name, color);
    }
    void setVec4(const std::string& name, const ks::Vec4& vec) override {
        record("setVec4", name, vec);
    }
    void setVec2(const std::string& name, const ks::Vec2& vec) override {
        record("setVec2", name, vec);
    }
    void setFloat(const std::string& name, float v) override { record("setFloat", name, v); }
    void setArrayBuffer(const std::string& name, const ks::ArrayBuffer* arrayBuffer) override {
        // Kept outside record(), so the address is available with recording off as well. A null
        // argument overwrites the previous value.
        lastArrayBuffer = arrayBuffer;
        record("setArrayBuffer", name, arrayBuffer);
    }
    void setBuffer(const std::string& name, ks::gfx::Buffer* buffer) override {
        record("setBuffer", name, buffer);
    }
    void setTexture(const std::string& name, ks::gfx::Texture* texture) override {
        record("setTexture", name, texture);
    }
    void setSampler(const std::string& name, ks::gfx::Sampler* sampler) override {
        record("setSampler", name, sampler);
    }
    void setBuiltinCameraConstants(const ks::scene::Camera* camera) override {
        record("setBuiltinCameraConstants", camera);
    }
    void setBuiltinDirectionalLightConstants(const ks::scene::DirectionalLight* light,
                                             const ks::scene::Camera* camera) override {
        record("setBuiltinDirectionalLightConstants", light, camera);
    }
    void setBuiltinSphereLightConstants(const ks::scene::SphereLight* light,
                                        const ks::scene::Camera* camera) override {
        record("setBuiltinSphereLightConstants", light, camera);
    }
    void setBuiltinSpotLightConstants(const ks::scene::SpotLight* light,
                                      const ks::scene::Camera* camera) override {
        record("setBuiltinSpotLightConstants", light, camera);
    }
    void setBuiltinPointLightConstants(const ks::scene::PointLight* light,
                                       const ks::scene::Camera* camera) override {
        record("setBuiltinPointLightConstants", light, camera);
    }
    void setBuiltinRangedDirectionalLightConstants(const ks::scene::RangedDirectionalLight* light,
                                                   const ks::scene::Camera* camera) override {
        record("setBuiltinRangedDirectionalLightConstants", light, camera);
    }
    void setBuiltinDirectionalLightFrustumConstants(const ks::scene::Camera* camera,
                                                    const ks::scene::DirectionalLight* light,
                                                    uint32_t csmLevel) override {
        // Here the camera comes before the light, the reverse of the setters above, and the line
        // keeps that order.
        record("setBuiltinDirectionalLightFrustumConstants", camera, light, csmLevel);
    }
    void setBuiltinSpotLightFrustumConstants(const ks::scene::SpotLight* light) override {
        record("setBuiltinSpotLightFrustumConstants", light);
    }

    // A static member of a class template exists once per Base, so a value set through a render
    // pass is not seen through the RecordingSetter of another interface. The pointer is not owned
    // and may be stale after the call returns.
    static inline const ks::ArrayBuffer* lastArrayBuffer = nullptr;

private:
    std::string _name;
};

class RecordingSceneBuilder final : public RecordingSetter<ks::render::SceneBuilder> {
public:
    void useLightFrustum(ks::IntrusivePtr<ks::scene::Light> light, uint32_t csmLevel,
                         const ks::scene::Camera* optCamera) override {
        // The handle is taken by value and holds its reference until the call ends. It is logged
        // through get(), since the pointer overload of text() cannot be deduced from a smart
        // pointer.
        record("useLightFrustum", light.get(), csmLevel, optCamera);
    }
};

// Scene builders and these queue builders derive from the setter alone, without RecordingTag, so
// their interface pointer is not shifted.
class RecordingQueueBuilder final : public RecordingSetter<ks::render::RenderQueueBuilder> {
public:
    void addSceneOfCamera(const ks::scene::Camera* camera, const ks::render::LightInfo& light,
                          ks::render::SceneFilterFlags flags) override {
        // The light description is flattened into the line: camera, light, probe, level,
        // culledByLight, then the flags. Unlike addScene() this returns no builder.
        record("addSceneOfCamera", camera, light.light.get(), light.probe, light.level,
               light.culledByLight, flags);
    }
    ks::render::SceneBuilder* addScene(const ks::scene::Camera* camera,
                                       ks::render::SceneFilterFlags flags, ks::scene::Light* light,
                                       ks::scene::RenderScene* scene) override {
        record("addScene", camera, flags, light, scene);
        // Each call makes a separate builder that this queue does not remember. The caller has to
        // delete it; until then liveBuilders() stays raised.
        return new RecordingSceneBuilder();
    }
    void addFullscreenQuad(ks::Material* material, uint32_t passID,
                           ks::render::SceneFilterFlags flags) override {
        record("addFullscreenQuad", material, passID, flags);
    }
    void addCameraQuad(const ks::scene::Camera* camera, ks::Material* material, uint32_t passID,
                       ks::render::SceneFilterFlags flags) override {
        record("addCameraQuad", camera, material, passID, flags);
    }
    void clearRenderTarget(const std::string& name, const ks::gfx::Color& color) override {
        record("clearRenderTarget", name, color);
    }
    void setViewport(const ks::gfx::Viewport& viewport) override {
        record("setViewport", viewport);
    }
    void addCustomCommand(const std::string& customBehavior) override {
        // The length follows the text, so "abc" gives addCustomCommand(abc,3), and a string cut or
        // padded on the way is noticed. The cast picks one overload of text() even on platforms
        // where size_t is a type distinct from the fixed-width ones.
        record("addCustomCommand", customBehavior, static_cast<uint32_t>(customBehavior.size()));
    }
};

// Shared by the single-sample and the multisample render pass. Only what both interfaces declare
// can live here, because override does not compile for a method that Base lacks.
template <typename Base>
class RecordingBasicPass : public RecordingSetter<Base> {
public:
    void addRenderTarget(const std::string& name, ks::gfx::LoadOp loadOp, ks::gfx::StoreOp storeOp,
                         const ks::gfx::Color& color) override {
        record("addRenderTarget", name, loadOp, storeOp, color);
    }
    void addDepthStencil(const std::string& name, ks::gfx::LoadOp loadOp, ks::gfx::StoreOp storeOp,
                         float depth, uint8_t stencil, ks::render::ClearFlags clearFlags) override {
        record("addDepthStencil", name, loadOp, storeOp, depth, stencil, clearFlags);
    }
    void addTexture(const std::string& name, const std::string& slotName, ks::gfx::Sampler* sampler,
                    uint32_t plane) override {
        record("addTexture", name, slotName, sampler, plane);
    }
    ks::render::RenderQueueBuilder* addQueue(ks::render::QueueOrderHint hint,
                                             const std::string& phaseName,
                                             const std::string& passName) override {
        record("addQueue", hint, phaseName, passName);
        // The queue gets neither the hint nor the names; they go no further than the line just
        // logged. The caller owns the result.
        return new RecordingQueueBuilder();
    }
    void setViewport(const ks::gfx::Viewport& viewport) override {
        record("setViewport", viewport);
    }
    void setVersion(const std::string& name, uint64_t version) override {
        // The version is printed as a whole 64-bit integer. A value that a double cannot hold,
        // such as 9007199254740993 (2 to the power 53, plus 1), would read 9007199254740992 if it
        // had passed through one.
        record("setVersion", name, version);
    }
    bool getShowStatistics() const override { return _showStatistics; }
    void setShowStatistics(bool enable) override {
        record("setShowStatistics", enable);
        _showStatistics = enable;
    }

private:
    bool _showStatistics{false};
};

// The subpass counterpart of RecordingBasicPass: attachments also carry an access type and slot
// names, and storage resources and shader stages belong to the shared set. The log lines reuse the
// same method names, so addRenderTarget has six arguments here and four there.
template <typename Base>
class RecordingSubpass : public RecordingSetter<Base> {
public:
    void addRenderTarget(const std::string& name, ks::render::AccessType accessType,
                         const std::string& slotName, ks::gfx::LoadOp loadOp,
                         ks::gfx::StoreOp storeOp, const ks::gfx::Color& color) override {
        record("addRenderTarget", name, accessType, slotName, loadOp, storeOp, color);
    }
    void addDepthStencil(const std::string& name, ks::render::AccessType accessType,
                         const std::string& depthSlotName, const std::string& stencilSlotName,
                         ks::gfx::LoadOp loadOp, ks::gfx::StoreOp storeOp, float depth,
                         uint8_t stencil, ks::render::ClearFlags clearFlags) override {
        // The two slot names are strings written side by side, depth before stencil, so a test
        // needs different text for them to notice a swap.
        record("addDepthStencil", name, accessType, depthSlotName, stencilSlotName, loadOp, storeOp,
               depth, stencil, clearFlags);
    }
    void addTexture(const std::string& name, const std::string& slotName, ks::gfx::Sampler* sampler,
                    uint32_t plane) override {
        record("addTexture", name, slotName, sampler, plane);
    }
    void addStorageBuffer(const std::string& name, ks::render::AccessType accessType,
                          const std::string& slotName) override {
        record("addStorageBuffer", name, accessType, slotName);
    }
    void addStorageImage(const std::string& name, ks::render::AccessType accessType,
                         const std::string& slotName) override {
        record("addStorageImage", name, accessType, slotName);
    }
    void setViewport(const ks::gfx::Viewport& viewport) override {
        record("setViewport", viewport);
    }
    ks::render::RenderQueueBuilder* addQueue(ks::render::QueueOrderHint hint,
                                             const std::string& phaseName,
                                             const std::string& passName) override {
        record("addQueue", hint, phaseName, passName);
        return new RecordingQueueBuilder();
    }
    bool getShowStatistics() const override { return _showStatistics; }
    void setShowStatistics(bool enable) override {
        record("setShowStatistics", enable);
        _showStatistics = enable;
    }
    void setCustomShaderStages(const std::string& name,
                               ks::gfx::ShaderStageFlagBit stageFlags) override {
        record("setCustomShaderStages", name, stageFlags);
    }

private:
    bool _showStatistics{false};
};

// No body is needed, as the bases supply the overrides. RecordingTag must stay the first base:
// with the order reversed the interface would sit at the start of the object and the shifted
// pointer would no longer be exercised.
class RecordingRenderSubpassBuilder final
    : public RecordingTag,
      public RecordingSubpass<ks::render::RenderSubpassBuilder> {};

class RecordingMultisampleRenderSubpassBuilder final
    : public RecordingTag,
      public RecordingSubpass<ks::render::MultisampleRenderSubpassBuilder> {
public:
    void resolveRenderTarget(const std::string& source, const std::string& target) override {
        record("resolveRenderTarget", source, target);
    }
    void resolveDepthStencil(const std::string& source, const std::string& target,
                             ks::gfx::ResolveMode depthMode,
                             ks::gfx::ResolveMode stencilMode) override {
        record("resolveDepthStencil", source, target, depthMode, stencilMode);
    }
};

class RecordingComputeQueueBuilder final : public RecordingTag,
                                           public RecordingSetter<ks::render::ComputeQueueBuilder> {
public:
    void addDispatch(uint32_t x, uint32_t y, uint32_t z, ks::Material* material,
                     uint32_t passID) override {
        // A dispatch of 8 by 8 by 1 with a null material and pass 0 reads
        // addDispatch(8,8,1,null,0).
        record("addDispatch", x, y, z, material, passID);
    }
};

// The storage, texture, queue and shader-stage operations both compute builders share.
template <typename Base>
class RecordingCompute : public RecordingSetter<Base> {
public:
    void addTexture(const std::string& name, const std::string& slotName, ks::gfx::Sampler* sampler,
                    uint32_t plane) override {
        record("addTexture", name, slotName, sampler, plane);
    }
    void addStorageBuffer(const std::string& name, ks::render::AccessType accessType,
                          const std::string& slotName) override {
        record("addStorageBuffer", name, accessType, slotName);
    }
    void addStorageImage(const std::string& name, ks::render::AccessType accessType,
                         const std::string& slotName) override {
        record("addStorageImage", name, accessType, slotName);
    }
    ks::render::ComputeQueueBuilder* addQueue(const std::string& phaseName,
                                              const std::string& passName) override {
        // Compute queues take no order hint, so this addQueue line has two arguments where that of
        // a render pass has three.
        record("addQueue", phaseName, passName);
        return new RecordingComputeQueueBuilder();
    }
    void setCustomShaderStages(const std::string& name,
                               ks::gfx::ShaderStageFlagBit stageFlags) override {
        record("setCustomShaderStages", name, stageFlags);
    }
};

class RecordingComputeSubpassBuilder final
    : public RecordingTag,
      public RecordingCompute<ks::render::ComputeSubpassBuilder> {
public:
    void addRenderTarget(const std::string& name, const std::string& slotName) override {
        // Two arguments, resource and slot: unlike the render subpasses, this takes no access
        // type, load and store operations or clear colour.
        record("addRenderTarget", name, slotName);
    }
};

class RecordingComputePassBuilder final : public RecordingTag,
                                          public RecordingCompute<ks::render::ComputePassBuilder> {
public:
    void addMaterialTexture(const std::string& resourceName,
                            ks::gfx::ShaderStageFlagBit flags) override {
        record("addMaterialTexture", resourceName, flags);
    }
};

// Of the pass builders here this one alone opens subpasses, of three kinds. The subpass builders
// are independent objects: deleting the pass leaves them alive.
class RecordingRenderPassBuilder final : public RecordingTag,
                                         public RecordingBasicPass<ks::render::RenderPassBuilder> {
public:
    void addStorageBuffer(const std::string& name, ks::render::AccessType accessType,
                          const std::string& slotName) override {
        record("addStorageBuffer", name, accessType, slotName);
    }
    void addStorageImage(const std::string& name, ks::render::AccessType accessType,
                         const std::string& slotName) override {
        record("addStorageImage", name, accessType, slotName);
    }
    void addMaterialTexture(const std::string& resourceName,
                            ks::gfx::ShaderStageFlagBit flags) override {
        record("addMaterialTexture", resourceName, flags);
    }
    ks::render::RenderSubpassBuilder* addRenderSubpass(const std::string& subpassName) override {
        record("addRenderSubpass", subpassName);
        return new RecordingRenderSubpassBuilder();
    }
    ks::render::MultisampleRenderSubpassBuilder* addMultisampleRenderSubpass(
        uint32_t count, uint32_t quality, const std::string& subpassName) override {
        record("addMultisampleRenderSubpass", count, quality, subpassName);
        return new RecordingMultisampleRenderSubpassBuilder();
    }
    ks::render::ComputeSubpassBuilder* addComputeSubpass(const std::string& subpassName) override {
        record("addComputeSubpass", subpassName);
        return new RecordingComputeSubpassBuilder();
    }
    void setCustomShaderStages(const std::string& name,
                               ks::gfx::ShaderStageFlagBit stageFlags) override {
        record("setCustomShaderStages", name, stageFlags);
    }
};

// Adds resolves and storage resources to the shared pass set; addMaterialTexture(),
// setCustomShaderStages() and the subpass adders are not part of this builder.
class RecordingMultisampleRenderPassBuilder final
    : public RecordingTag,
      public RecordingBasicPass<ks::render::MultisampleRenderPassBuilder> {
public:
    void resolveRenderTarget(const std::string& source, const std::string& target) override {
        record("resolveRenderTarget", source, target);
    }
    void resolveDepthStencil(const std::string& source, const std::string& target,
                             ks::gfx::ResolveMode depthMode,
                             ks::gfx::ResolveMode stencilMode) override {
        record("resolveDepthStencil", source, target, depthMode, stencilMode);
    }
    void addStorageBuffer(const std::string& name, ks::render::AccessType accessType,
                          const std::string& slotName) override {
        record("addStorageBuffer", name, accessType, slotName);
    }
    void addStorageImage(const std::string& name, ks::render::AccessType accessType,
                         const std::string& slotName) override {
        record("addStorageImage", name, accessType, slotName);
    }
};

// Owns nothing it hands out: scripts own the builders, the test owns the pipeline.
class RecordingPipeline final : public ks::render::Pipeline {
public:
    // PipelineRuntime
    bool activate(ks::gfx::Swapchain* swapchain) override {
        record("activate", swapchain);
        // A public field that a test can change, so that both outcomes of activation can be played
        // to the caller.
        return activateResult;
    }
    bool destroy() noexcept override {
        record("destroy");
        return false;
    }
    void render(const std::vector<ks::scene::Camera*>& cameras) override {
        // Formatted by hand, since text() has no overload for a vector. Two cameras of which the
        // second is null give render(2,ptr,null). The addresses go to renderedCameras and not to
        // lastPointers().
        std::string line = "render(" + std::to_string(cameras.size());
        for (ks::scene::Camera* camera : cameras) line += camera ? ",ptr" : ",null";
        if (recording()) calls().push_back(line + ")");
        renderedCameras = cameras;
    }
    ks::gfx::Device* getDevice() const override { return nullptr; }
    ks::MacroRecord& getMacros() override { return macros; }
    ks::pipeline::GlobalDSManager* getGlobalDSManager() const override { return nullptr; }
    ks::gfx::DescriptorSetLayout* getDescriptorSetLayout() const override { return nullptr; }
    ks::gfx::DescriptorSet* getDescriptorSet() const override { return nullptr; }
    std::vector<ks::gfx::CommandBuffer*>& getCommandBuffers() override { return commandBuffers; }
    ks::pipeline::PipelineSceneData* getPipelineSceneData() const override { return nullptr; }
    const std::string& getConstantMacros() const override { return constantMacros; }
    ks::scene::Model* getProfiler() const override { return nullptr; }
    void setProfiler(ks::scene::Model* profiler) override { record("setProfiler", profiler); }
    ks::pipeline::GeometryRenderer* getGeometryRenderer() const override {
        // Reads are counted here and not logged. The method is const, hence the cast, which is
        // valid as long as the pipeline object itself was not created const.
        ++const_cast<RecordingPipeline*>(this)->geometryRendererReads;
        return nullptr;
    }
    float getShadingScale() const override { return shadingScale; }
    void setShadingScale(float scale) override {
        record("setShadingScale", scale);
        shadingScale = scale;
    }
    const std::string& getMacroString(const std::string& name) const override {
        record("getMacroString", name);
        // The same text for every name: setMacroString() is logged but does not change it, so a
        // test sets the macroString field instead. The reference stays valid as long as the
        // pipeline lives.
        return macroString;
    }
    int32_t getMacroInt(const std::string& name) const override {
        record("getMacroInt", name);
        // A negative constant, whatever the name, so a result read as unsigned 32-bit would show
        // up as 4294967289.
        return -7;
    }
    bool getMacroBool(const std::string& name) const override {
        record("getMacroBool", name);
        return true;
    }
    void setMacroString(const std::string& name, const std::string& value) override {
        record("setMacroString", name, value);
    }
    void setMacroInt(const std::string& name, int32_t value) override {
        record("setMacroInt", name, value);
    }
    void setMacroBool(const std::string& name, bool value) override {
        record("setMacroBool", name, value);
    }
    void onGlobalPipelineStateChanged() override { record("onGlobalPipelineStateChanged"); }
    void setValue(const std::string& name, int32_t value) override {
        // The two setValue() overloads write the same method name, but the value tells them apart:
        // an integer 1 gives setValue(name,1) and a boolean true gives setValue(name,true).
        record("setValue", name, value);
    }
    void setValue(const std::string& name, bool value) override { record("setValue", name, value); }
    bool isOcclusionQueryEnabled() const override { return false; }
    // Logged without effect: isRenderQueueReset() goes on returning false after
    // resetRenderQueue(true).
    void resetRenderQueue(bool reset) override { record("resetRenderQueue", reset); }
    bool isRenderQueueReset() const override { return false; }

    // BasicPipeline
    uint32_t getType() const override { return 1; }
    ks::render::PipelineCapabilities getCapabilities() const override { return capabilities; }
    void beginSetup() override { record("beginSetup"); }
    void endSetup() override { record("endSetup"); }
    bool getEnableCpuLightCulling() const override { return cpuLightCulling; }
    void setEnableCpuLightCulling(bool enable) override {
        record("setEnableCpuLightCulling", enable);
        cpuLightCulling = enable;
    }
    bool containsResource(const std::string& name) const override {
        record("containsResource", name);
        // Nothing is registered, so this is false even for a name that was just added.
        return false;
    }
    uint32_t addRenderWindow(const std::string& name, ks::gfx::Format format, uint32_t width,
                             uint32_t height, ks::scene::RenderWindow* renderWindow,
                             const std::string& depthStencilName) override {
        record("addRenderWindow", name, format, width, height, renderWindow, depthStencilName);
        // Each adder that returns an id has its own constant, from 11 here up to 22 for
        // addCustomTexture(), so a test can see that the right result came back. The ids do not
        // count up: adding two render targets gives 12 twice.
        return 11;
    }
    void updateRenderWindow(const std::string& name, ks::scene::RenderWindow* renderWindow,
                            const std::string& depthStencilName) override {
        record("updateRenderWindow", name, renderWindow, depthStencilName);
    }
    uint32_t addRenderTarget(const std::string& name, ks::gfx::Format format, uint32_t width,
                             uint32_t height, uint32_t residency) override {
        record("addRenderTarget", name, format, width, height, residency);
        return 12;
    }
    uint32_t addDepthStencil(const std::string& name, ks::gfx::Format format, uint32_t width,
                             uint32_t height, uint32_t residency) override {
        record("addDepthStencil", name, format, width, height, residency);
        return 13;
    }
    void updateRenderTarget(const std::string& name, uint32_t width, uint32_t height,
                            ks::gfx::Format format) override {
        // The format is last here but second in addRenderTarget(): each line follows its own
        // signature, not a common layout.
        record("updateRenderTarget", name, width, height, format);
    }
    void updateDepthStencil(const std::string& name, uint32_t width, uint32_t height,
                            ks::gfx::Format format) override {
        record("updateDepthStencil", name, width, height, format);
    }
    uint32_t addBuffer(const std::string& name, uint32_t size, uint32_t flags,
                       uint32_t residency) override {
        record("addBuffer", name, size, flags, residency);
        return 14;
    }
    void updateBuffer(const std::string& name, uint32_t size) override {
        record("updateBuffer", name, size);
    }
    uint32_t addExternalTexture(const std::string& name, ks::gfx::Texture* texture,
                                uint32_t flags) override {
        record("addExternalTexture", name, texture, flags);
        return 15;
    }
    void updateExternalTexture(const std::string& name, ks::gfx::Texture* texture) override {
        record("updateExternalTexture", name, texture);
    }
    uint32_t addTexture(const std::string& name, ks::gfx::TextureType type, ks::gfx::Format format,
                        uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                        uint32_t mipLevels, ks::gfx::SampleCount sampleCount, uint32_t flags,
                        uint32_t residency) override {
        // Several neighbours are plain uint32_t values, so a swap shows only when the test passes
        // different numbers for width, height, depth, array size and mip levels.
        record("addTexture", name, type, format, width, height, depth, arraySize, mipLevels,
               sampleCount, flags, residency);
        return 16;
    }
    void updateTexture(const std::string& name, ks::gfx::Format format, uint32_t width,
                       uint32_t height, uint32_t depth, uint32_t arraySize, uint32_t mipLevels,
                       ks::gfx::SampleCount sampleCount) override {
        record("updateTexture", name, format, width, height, depth, arraySize, mipLevels,
               sampleCount);
    }
    uint32_t addResource(const std::string& name, uint32_t dimension, ks::gfx::Format format,
                         uint32_t width, uint32_t height, uint32_t depth, uint32_t arraySize,
                         uint32_t mipLevels, ks::gfx::SampleCount sampleCount, uint32_t flags,
                         uint32_t residency) override {
        record("addResource", name, dimension, format, width, height, depth, arraySize, mipLevels,
               sampleCount, flags, residency);
        return 17;
    }
    void updateResource(const std::string& name, ks::gfx::Format format, uint32_t width,
                        uint32_t height, uint32_t depth, uint32_t arraySize, uint32_t mipLevels,
                        ks::gfx::SampleCount sampleCount) override {
        record("updateResource", name, format, width, height, depth, arraySize, mipLevels,
               sampleCount);
    }
    // No frame state is kept, so calls out of order are logged as they come, and checking the
    // sequence is up to the test.
    void beginFrame() override { record("beginFrame"); }
    void update(const ks::scene::Camera* camera) override { record("update", camera); }
    void endFrame() override { record("endFrame"); }
    ks::render::RenderPassBuilder* addRenderPass(uint32_t width, uint32_t height,
                                                 const std::string& passName) override {
        record("addRenderPass", width, height, passName);
        // The result is converted to the interface and so points past RecordingTag. Deleting it
        // through that interface still runs the full destructor, because it is virtual.
        return new RecordingRenderPassBuilder();
    }
    ks::render::MultisampleRenderPassBuilder* addMultisampleRenderPass(
        uint32_t width, uint32_t height, uint32_t count, uint32_t quality,
        const std::string& passName) override {
        record("addMultisampleRenderPass", width, height, count, quality, passName);
        return new RecordingMultisampleRenderPassBuilder();
    }
    void addResolvePass(const ksstd::pmr::vector<ks::render::ResolvePair>& pairs) override {
        // A list is logged as its length and then one bracketed group per pair, here source,
        // target, flags and the two modes. An empty list gives addResolvePass(0).
        std::string line = "addResolvePass(" + std::to_string(pairs.size());
        for (const auto& p : pairs) {
            line += ",[" + std::string(p.source) + "," + std::string(p.target) + "," +
                    text(p.resolveFlags) + "," + text(p.mode) + "," + text(p.mode1) + "]";
        }
        if (recording()) calls().push_back(line + ")");
    }
    void addCopyPass(const ksstd::pmr::vector<ks::render::CopyPair>& pairs) override {
        std::string line = "addCopyPass(" + std::to_string(pairs.size());
        for (const auto& p : pairs) {
            // One pair from a to b with 1 mip level, 1 slice and first source mip 0 gives
            // addCopyPass(1,[a,b,1,1,0]).
            line += ",[" + std::string(p.source) + "," + std::string(p.target) + "," +
                    text(p.mipLevels) + "," + text(p.numSlices) + "," +
                    text(p.sourceMostDetailedMip) + "]";
        }
        if (recording()) calls().push_back(line + ")");
    }
    void addBuiltinReflectionProbePass(const ks::scene::Camera* camera) override {
        record("addBuiltinReflectionProbePass", camera);
    }
    ks::gfx::DescriptorSetLayout* getDescriptorSetLayout(const std::string& shaderName,
                                                         uint32_t updateFrequency) override {
        // Logged, unlike the overload without parameters above, though both return null.
        record("getDescriptorSetLayout", shaderName, updateFrequency);
        return nullptr;
    }

    // Pipeline
    uint32_t addStorageBuffer(const std::string& name, ks::gfx::Format format, uint32_t size,
                              uint32_t residency) override {
        record("addStorageBuffer", name, format, size, residency);
        return 18;
    }
    uint32_t addStorageTexture(const std::string& name, ks::gfx::Format format, uint32_t width,
                               uint32_t height, uint32_t residency) override {
        record("addStorageTexture", name, format, width, height, residency);
        return 19;
    }
    uint32_t addShadingRateTexture(const std::string& name, uint32_t width, uint32_t height,
                                   uint32_t residency) override {
        record("addShadingRateTexture", name, width, height, residency);
        return 20;
    }
    void updateStorageBuffer(const std::string& name, uint32_t size,
                             ks::gfx::Format format) override {
        record("updateStorageBuffer", name, size, format);
    }
    void updateStorageTexture(const std::string& name, uint32_t width, uint32_t height,
                              ks::gfx::Format format) override {
        record("updateStorageTexture", name, width, height, format);
    }
    void updateShadingRateTexture(const std::string& name, uint32_t width,
                                  uint32_t height) override {
        record("updateShadingRateTexture", name, width, height);
    }
    ks::render::ComputePassBuilder* addComputePass(const std::string& passName) override {
        record("addComputePass", passName);
        return new RecordingComputePassBuilder();
    }
    void addUploadPass(ksstd::pmr::vector<ks::render::UploadPair>& uploadPairs) override {
        std::string line = "addUploadPass(" + std::to_string(uploadPairs.size());
        for (const auto& p : uploadPairs) {
            // The source data is represented by its size alone: 16 elements for target b and 1 mip
            // level give addUploadPass(1,[16,b,1]). The contents do not reach the log.
            line += ",[" + std::to_string(p.source.size()) + "," + std::string(p.target) + "," +
                    text(p.mipLevels) + "]";
        }
        if (recording()) calls().push_back(line + ")");
        // The list comes by non-const reference and is emptied, with recording off too, so the
        // caller's vector has no pairs left afterwards. This has to follow the loop, which still
        // reads the pairs. Resolve, copy and move lists are const and stay as they were.
        uploadPairs.clear();
    }
    void addMovePass(const ksstd::pmr::vector<ks::render::MovePair>& movePairs) override {
        std::string line = "addMovePass(" + std::to_string(movePairs.size());
        for (const auto& p : movePairs) {
            line += ",[" + std::string(p.source) + "," + std::string(p.target) + "," +
                    text(p.mipLevels) + "]";
        }
        if (recording()) calls().push_back(line + ")");
    }
    uint32_t addCustomBuffer(const std::string& name, const ks::gfx::BufferInfo& info,
                             const std::string& type) override {
        // Of the buffer description the line shows size and stride; a wrong value in another field
        // goes unnoticed.
        record("addCustomBuffer", name, info.size, info.stride, type);
        return 21;
    }
    uint32_t addCustomTexture(const std::string& name, const ks::gfx::TextureInfo& info,
                              const std::string& type) override {
        // info.type is logged first, from the description, while type, at the end, is the caller's
        // string. Height is not among the logged fields.
        record("addCustomTexture", name, info.type, info.width, info.layerCount, info.samples,
               type);
        return 22;
    }

    // These fields are public so that a test can preset what the getters return and read what the
    // setters stored.
    ks::MacroRecord macros;
    std::vector<ks::gfx::CommandBuffer*> commandBuffers;
    std::vector<ks::scene::Camera*> renderedCameras;
    std::string constantMacros{"#define CC 1\n"};
    std::string macroString{"text"};
    ks::render::PipelineCapabilities capabilities;
    float shadingScale{1.0F};
    bool cpuLightCulling{false};
    bool activateResult{true};
    int geometryRendererReads{0};
};

// Only the runtime: what the root's classic bridge is to scripts.
class RecordingRuntimeOnly final : public ks::render::PipelineRuntime {
public:
    // None of these methods logs anything or stores its arguments, so calls made here leave
    // calls() untouched. The class derives from PipelineRuntime and not from Pipeline, so a
    // checked cast to Pipeline fails, which is the case it provides.
    bool activate(ks::gfx::Swapchain* /*swapchain*/) override { return false; }
    bool destroy() noexcept override { return false; }
    void render(const std::vector<ks::scene::Camera*>& /*cameras*/) override {}
    ks::gfx::Device* getDevice() const override { return nullptr; }
    ks::MacroRecord& getMacros() override { return _macros; }
    ks::pipeline::GlobalDSManager* getGlobalDSManager() const override { return nullptr; }
    ks::gfx::DescriptorSetLayout* getDescriptorSetLayout() const override { return nullptr; }
    ks::gfx::DescriptorSet* getDescriptorSet() const override { return nullptr; }
    std::vector<ks::gfx::CommandBuffer*>& getCommandBuffers() override { return _buffers; }
    ks::pipeline::PipelineSceneData* getPipelineSceneData() const override { return nullptr; }
    const std::string& getConstantMacros() const override { return _text; }
    ks::scene::Model* getProfiler() const override { return nullptr; }
    void setProfiler(ks::scene::Model* /*profiler*/) override {}
    ks::pipeline::GeometryRenderer* getGeometryRenderer() const override { return nullptr; }
    // Stays at 1 whatever setShadingScale() receives, unlike in RecordingPipeline.
    float getShadingScale() const override { return 1.0F; }
    void setShadingScale(float /*scale*/) override {}
    // Shares _text with getConstantMacros(); returning a member gives callers a reference that
    // outlives the call.
    const std::string& getMacroString(const std::string& /*name*/) const override { return _text; }
    int32_t getMacroInt(const std::string& /*name*/) const override { return 0; }
    bool getMacroBool(const std::string& /*name*/) const override { return false; }
    void setMacroString(const std::string& /*name*/, const std::string& /*value*/) override {}
    void setMacroInt(const std::string& /*name*/, int32_t /*value*/) override {}
    void setMacroBool(const std::string& /*name*/, bool /*value*/) override {}
    void onGlobalPipelineStateChanged() override {}
    void setValue(const std::string& /*name*/, int32_t /*value*/) override {}
    void setValue(const std::string& /*name*/, bool /*value*/) override {}
    bool isOcclusionQueryEnabled() const override { return false; }
    void resetRenderQueue(bool /*reset*/) override {}
    bool isRenderQueueReset() const override { return false; }

private:
    ks::MacroRecord _macros;
    std::vector<ks::gfx::CommandBuffer*> _buffers;
    std::string _text;
};

} // namespace kstest::render
