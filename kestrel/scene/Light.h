#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/RefCounted.h"
#include "kestrel/foundation/WeakLink.h"
#include "kestrel/foundation/math/Vec3.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ks {
class Node;
} // namespace ks

namespace ks::scene {

class RenderScene;

// Shared with scripts: the numbers must not change.
enum class LightType : uint32_t {
    DIRECTIONAL = 0,
    SPHERE = 1,
    SPOT = 2,
    POINT = 3,
    RANGED_DIRECTIONAL = 4,
    UNKNOWN = 5,
};

// A render-side light: follows the world transform of its node; the render scene keeps it in
// its lists and updates it once per frame. Main thread only.
class Light : public RefCounted {
public:
    // Every layer bit except 25 and 28.
    static constexpr uint32_t DEFAULT_VISIBILITY = 0xEDFFFFFF;

    Light();
    ~Light() override;
    Light(const Light&) = delete;
    Light& operator=(const Light&) = delete;

    virtual void initialize();
    virtual void update() {}

    void attachToScene(RenderScene* scene);
    void detachFromScene() { _scene = nullptr; }
    // Drops the name and the node.
    void destroy();

    // Retains the new node, then releases the old one.
    void setNode(Node* node);
    Node* getNode() const { return _node.get(); }

    // 4·π²·size², in single precision.
    static float nt2lm(float size);
    // Linear RGB of a black body, the temperature taken within [1000, 15000] K; the colour is
    // neither clamped nor normalised (channels may pass 1 or go below 0).
    static Vec3 colorTemperatureToRGB(float kelvin);

    bool isBaked() const { return _baked; }
    void setBaked(bool baked) { _baked = baked; }
    const Vec3& getColor() const { return _color; }
    void setColor(const Vec3& color) { _color = color; }
    bool isUseColorTemperature() const { return _useColorTemperature; }
    void setUseColorTemperature(bool enable) { _useColorTemperature = enable; }
    float getColorTemperature() const { return _colorTemperature; }
    // Also keeps colorTemperatureRGB in step.
    void setColorTemperature(float kelvin);
    const Vec3& getColorTemperatureRGB() const { return _colorTemperatureRGB; }
    void setColorTemperatureRGB(const Vec3& rgb) { _colorTemperatureRGB = rgb; }
    LightType getType() const { return _type; }
    void setType(LightType type) { _type = type; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    RenderScene* getScene() const { return _scene; }
    uint32_t getVisibility() const { return _visibility; }
    void setVisibility(uint32_t visibility) { _visibility = visibility; }
    const Vec3& getForward() const { return _forward; }

protected:
    // The HDR flag of the root pipeline's scene data; none without a pipeline, with one log line
    // per light: the HDR switch then writes nothing and reads the LDR field.
    std::optional<bool> hdrFlag() const;
    // Whether intensities go to the HDR fields; false (LDR) without a pipeline.
    bool isHDRMode() const;
    // The HDR switch of the intensity properties: the field of the pipeline's mode; without a
    // pipeline the LDR field is read and nothing is written.
    float readByMode(float hdr, float ldr) const { return isHDRMode() ? hdr : ldr; }
    void writeByMode(float& hdr, float& ldr, float value) const;

    bool _useColorTemperature{false};
    bool _baked{false};
    LightType _type{LightType::UNKNOWN};
    uint32_t _visibility{DEFAULT_VISIBILITY};
    IntrusivePtr<Node> _node;
    WeakLink<RenderScene> _scene; // not owned; cleared when the scene goes
    float _colorTemperature{6550.0F};
    Vec3 _color{1.0F, 1.0F, 1.0F};
    Vec3 _colorTemperatureRGB;
    Vec3 _forward{0.0F, 0.0F, -1.0F};
    std::string _name;

private:
    mutable bool _loggedNoPipeline{false};
};

} // namespace ks::scene
