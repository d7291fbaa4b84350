#pragma once

#include <memory>

namespace mtl {
class CommandBuffer;
class Device;
class Texture;
} // namespace mtl

// Metal Performance Shaders, as much as the engine uses: image format conversion and Lanczos
// scaling. Both run on the CPU when the command buffer executes, for 8-bit RGBA/BGRA, R8, RG8,
// RGBA16Float and RGBA32Float images (level 0 of every slice); other formats are left untouched.
namespace mps {

enum class AlphaType : unsigned { NonPremultiplied = 0, AlphaIsOne = 1, Premultiplied = 2 };

struct ScaleTransform {
    double scaleX{1.0};
    double scaleY{1.0};
    double translateX{0.0};
    double translateY{0.0};
};

class ImageConversion {
public:
    ImageConversion(std::shared_ptr<mtl::Device> device, AlphaType sourceAlpha,
                    AlphaType destinationAlpha, const double* backgroundColor,
                    const void* conversionInfo);
    // Converts `source` into `destination` (same size) pixel by pixel.
    void encodeToCommandBuffer(const std::shared_ptr<mtl::CommandBuffer>& commandBuffer,
                               const std::shared_ptr<mtl::Texture>& source,
                               const std::shared_ptr<mtl::Texture>& destination);
};

class ImageLanczosScale {
public:
    explicit ImageLanczosScale(std::shared_ptr<mtl::Device> device);
    // Destination pixel (x, y) samples the source at ((x + 0.5 - tx) / sx, (y + 0.5 - ty) / sy);
    // without a transform the source fills the destination.
    void setScaleTransform(const ScaleTransform* transform);
    void encodeToCommandBuffer(const std::shared_ptr<mtl::CommandBuffer>& commandBuffer,
                               const std::shared_ptr<mtl::Texture>& source,
                               const std::shared_ptr<mtl::Texture>& destination);

private:
    bool _hasTransform{false};
    ScaleTransform _transform;
};

} // namespace mps
