#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"

// The value setters record nothing yet: the uniform and texture writers fill them in.
namespace ks::render {

void NativeSetter::setMat4(const std::string& /*name*/, const Mat4& /*mat*/) {}
void NativeSetter::setQuaternion(const std::string& /*name*/, const Quaternion& /*quat*/) {}
void NativeSetter::setColor(const std::string& /*name*/, const gfx::Color& /*color*/) {}
void NativeSetter::setVec4(const std::string& /*name*/, const Vec4& /*vec*/) {}
void NativeSetter::setVec2(const std::string& /*name*/, const Vec2& /*vec*/) {}
void NativeSetter::setFloat(const std::string& /*name*/, float /*v*/) {}
void NativeSetter::setArrayBuffer(const std::string& /*name*/,
                                  const ArrayBuffer* /*arrayBuffer*/) {}
void NativeSetter::setBuffer(const std::string& /*name*/, gfx::Buffer* /*buffer*/) {}
void NativeSetter::setTexture(const std::string& /*name*/, gfx::Texture* /*texture*/) {}
void NativeSetter::setSampler(const std::string& /*name*/, gfx::Sampler* /*sampler*/) {}
void NativeSetter::setBuiltinCameraConstants(const scene::Camera* /*camera*/) {}
void NativeSetter::setBuiltinDirectionalLightConstants(const scene::DirectionalLight* /*light*/,
                                                       const scene::Camera* /*camera*/) {}
void NativeSetter::setBuiltinSphereLightConstants(const scene::SphereLight* /*light*/,
                                                  const scene::Camera* /*camera*/) {}
void NativeSetter::setBuiltinSpotLightConstants(const scene::SpotLight* /*light*/,
                                                const scene::Camera* /*camera*/) {}
void NativeSetter::setBuiltinPointLightConstants(const scene::PointLight* /*light*/,
                                                 const scene::Camera* /*camera*/) {}
void NativeSetter::setBuiltinRangedDirectionalLightConstants(
    const scene::RangedDirectionalLight* /*light*/, const scene::Camera* /*camera*/) {}
void NativeSetter::setBuiltinDirectionalLightFrustumConstants(
    const scene::Camera* /*camera*/, const scene::DirectionalLight* /*light*/,
    uint32_t /*csmLevel*/) {}
void NativeSetter::setBuiltinSpotLightFrustumConstants(const scene::SpotLight* /*light*/) {}

} // namespace ks::render
