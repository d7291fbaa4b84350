#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/MaterialProperty.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/TargetEvent.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ks {

namespace scene {
class Pass;
} // namespace scene

// Defines or state overrides for every pass (one record) or per pass (a list).
using MacroRecordVariant = std::variant<std::monostate, MacroRecord, std::vector<MacroRecord>>;
using PassStatesVariant = std::variant<std::monostate, IPassStates, std::vector<IPassStates>>;

struct IMaterialInfo {
    // Counted: a record that a script holds must not outlive the effect it names.
    IntrusivePtr<EffectAsset> effectAsset;
    std::optional<std::string> effectName;
    std::optional<uint32_t> technique;
    std::optional<MacroRecordVariant> defines;
    std::optional<PassStatesVariant> states;

    bool isEmpty() const {
        return !effectAsset && !effectName && !technique && !defines && !states;
    }
};

// Turns one technique of an effect into compiled passes, keeps per-pass defines, state
// overrides and property values, and re-applies the values on every rebuild. The pass list is
// one vector shared with the sub-models for the material's whole life. A material asset cannot
// change its shaders or states (instances can). Main thread only.
class Material : public Asset {
public:
    struct PassesUpdated : event::TargetEvent<Material> {
        static constexpr const char* NAME = "PassesUpdated";
    };
    using PassList = std::vector<IntrusivePtr<scene::Pass>>;

    Material();
    ~Material() override;

    bool destroy() override;
    void onLoaded() override { update(true); }
    using Asset::initDefault;
    // "builtin-unlit" with USE_COLOR and a magenta "mainColor".
    void initDefault(const std::optional<std::string>& uuid) override;
    bool validate() const override;

    virtual void recompileShaders(const MacroRecord& overrides);
    virtual void recompileShaders(const MacroRecord& overrides, int32_t passIdx);
    virtual void overridePipelineStates(const IPassStates& overrides);
    virtual void overridePipelineStates(const IPassStates& overrides, int32_t passIdx);
    virtual Material* getParent() const { return nullptr; }
    // Destroys and drops every pass (the list object stays), then tells the listeners.
    virtual void releasePasses();
    virtual PassList createPasses();
    void doDestroy() { releasePasses(); }

    // Warning 12005 when the material has passes already.
    void initialize(const IMaterialInfo& info);
    void reset(const IMaterialInfo& info) { initialize(info); }
    void fillInfo(const IMaterialInfo& info);
    void update(bool keepProps = true);
    void copy(const Material* source, const IMaterialInfo& overrides = IMaterialInfo());

    // The XOR of the hashes of the material's passes now; 0 for null.
    static uint32_t getHashForMaterial(const Material* material);

    const std::shared_ptr<PassList>& getPasses() const { return _passes; }
    EffectAsset* getEffectAsset() const { return _effectAsset.get(); }
    void setEffectAsset(EffectAsset* effect) { _effectAsset = effect; }
    std::string getEffectName() const { return _effectAsset ? _effectAsset->getName() : ""; }
    uint32_t getTechniqueIndex() const { return _techIdx; }
    void setTechniqueIndex(uint32_t index) { _techIdx = index; }
    uint32_t getHash() const { return _hash; }
    std::vector<MacroRecord>& getDefines() { return _defines; }
    std::vector<IPassStates>& getStates() { return _states; }
    std::vector<std::unordered_map<std::string, MaterialPropertyVariant>>& getPropsInternal() {
        return _props;
    }
    event::TargetEventListenerList<PassesUpdated>& getPassesUpdatedListeners() {
        return *_passesUpdatedListeners;
    }

    // Properties: applied to the pass or passes that declare the name (-1: every pass) and
    // stored for later rebuilds.
    void setProperty(const std::string& name, const MaterialPropertyVariant& value,
                     int32_t passIdx = -1);
    void setPropertyNull(const std::string& name, int32_t passIdx = -1) {
        setProperty(name, MaterialPropertyVariant(), passIdx);
    }
    void setPropertyFloat32(const std::string& name, float v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyInt32(const std::string& name, int32_t v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyVec2(const std::string& name, const Vec2& v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyVec3(const std::string& name, const Vec3& v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyVec4(const std::string& name, const Vec4& v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyColor(const std::string& name, const Color& v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyMat3(const std::string& name, const Mat3& v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyMat4(const std::string& name, const Mat4& v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyQuaternion(const std::string& name, const Quaternion& v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(v), passIdx);
    }
    void setPropertyTextureBase(const std::string& name, TextureBase* v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(IntrusivePtr<TextureBase>(v)), passIdx);
    }
    void setPropertyGFXTexture(const std::string& name, gfx::Texture* v, int32_t passIdx = -1) {
        setProperty(name, MaterialProperty(IntrusivePtr<gfx::Texture>(v)), passIdx);
    }
    void setPropertyFloat32Array(const std::string& name, const std::vector<float>& v,
                                 int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyInt32Array(const std::string& name, const std::vector<int32_t>& v,
                               int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyVec2Array(const std::string& name, const std::vector<Vec2>& v,
                              int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyVec3Array(const std::string& name, const std::vector<Vec3>& v,
                              int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyVec4Array(const std::string& name, const std::vector<Vec4>& v,
                              int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyColorArray(const std::string& name, const std::vector<Color>& v,
                               int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyMat3Array(const std::string& name, const std::vector<Mat3>& v,
                              int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyMat4Array(const std::string& name, const std::vector<Mat4>& v,
                              int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyQuaternionArray(const std::string& name, const std::vector<Quaternion>& v,
                                    int32_t passIdx = -1) {
        setProperty(name, listOf(v), passIdx);
    }
    void setPropertyTextureBaseArray(const std::string& name, const std::vector<TextureBase*>& v,
                                     int32_t passIdx = -1) {
        MaterialPropertyList list;
        for (TextureBase* texture : v) list.emplace_back(IntrusivePtr<TextureBase>(texture));
        setProperty(name, list, passIdx);
    }
    void setPropertyGFXTextureArray(const std::string& name, const std::vector<gfx::Texture*>& v,
                                    int32_t passIdx = -1) {
        MaterialPropertyList list;
        for (gfx::Texture* texture : v) list.emplace_back(IntrusivePtr<gfx::Texture>(texture));
        setProperty(name, list, passIdx);
    }

    // True when the pass declares the name; then the value is uploaded or bound.
    bool applyProperty(scene::Pass* pass, const std::string& name,
                       const MaterialPropertyVariant& value);
    void bindTexture(scene::Pass* pass, uint32_t handle, const MaterialProperty& value,
                     uint32_t index);
    // The stored value, or null.
    const MaterialPropertyVariant* getProperty(const std::string& name, int32_t passIdx = -1) const;
    void resetUniforms(bool clearPasses = true);

protected:
    template <typename T>
    static MaterialPropertyList listOf(const std::vector<T>& values) {
        return MaterialPropertyList(values.begin(), values.end());
    }
    // The stored map of a pass's property index, or null (with a log line) when there is none.
    std::unordered_map<std::string, MaterialPropertyVariant>* propsFor(const scene::Pass& pass);
    size_t passCountOfTechnique() const;

    std::unique_ptr<event::TargetEventListenerList<PassesUpdated>> _passesUpdatedListeners;
    IntrusivePtr<EffectAsset> _effectAsset;
    uint32_t _techIdx{0};
    std::vector<MacroRecord> _defines;
    std::vector<IPassStates> _states;
    std::vector<std::unordered_map<std::string, MaterialPropertyVariant>> _props;
    std::shared_ptr<PassList> _passes;
    uint32_t _hash{0};
};

} // namespace ks
