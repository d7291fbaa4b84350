#pragma once

#include "platform-shims/metal/MTLPixelFormat.h"
#include "platform-shims/metal/MTLTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace mtl {

class Buffer;
class CommandQueue;
class ComputePipelineState;
class DepthStencilState;
class Function;
class Library;
class RenderPipelineState;
class SamplerState;
class Texture;
struct DepthStencilDescriptor;
struct RenderPipelineDescriptor;
struct SamplerDescriptor;
struct TextureDescriptor;

// What an NSError tells the engine: its localizedDescription.
struct Error {
    std::string localizedDescription;
};

// Options of newLibraryWithSource: the defaults are all the engine uses.
struct CompileOptions {};

// A GPU: the system default device, a CPU stand-in whose answers tests can set. Its objects hold
// real bytes; nothing executes shaders. Any thread.
class Device : public std::enable_shared_from_this<Device> {
public:
    explicit Device(std::string name);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device() = default;

    std::string name() const;
    void setName(std::string name);

    // supportsFeatureSet: (the iOS feature-set numbers 0-15), supportsFamily: (1001 Apple1 ...,
    // 2001 Mac1 ...), supportsTextureSampleCount:. Settable for tests.
    bool supportsFeatureSet(uint64_t featureSet) const;
    bool supportsFamily(uint64_t family) const;
    bool supportsTextureSampleCount(uint64_t count) const;
    void setSupportedFeatureSets(std::set<uint64_t> featureSets);
    void setSupportedFamilies(std::set<uint64_t> families);
    void setSupportedSampleCounts(std::set<uint64_t> counts);

    // Limits past which the factories below answer nil.
    uint64_t maxTextureDimension() const;
    void setMaxTextureDimension(uint64_t size);
    uint64_t maxBufferLength() const;
    void setMaxBufferLength(uint64_t length);

    std::shared_ptr<CommandQueue> newCommandQueue();
    std::shared_ptr<Buffer> newBufferWithLength(uint64_t length, ResourceOptions options);
    std::shared_ptr<Texture> newTextureWithDescriptor(const TextureDescriptor& descriptor);
    std::shared_ptr<SamplerState> newSamplerStateWithDescriptor(
        const SamplerDescriptor& descriptor);
    // Keeps the source and the names of its vertex, fragment and kernel functions; nil with an
    // error when the text declares none.
    std::shared_ptr<Library> newLibraryWithSource(const std::string& source,
                                                  const CompileOptions* options, Error* error);
    // Nil with an error for a descriptor without vertex function.
    std::shared_ptr<RenderPipelineState> newRenderPipelineStateWithDescriptor(
        const RenderPipelineDescriptor& descriptor, Error* error);
    // Nil with an error for a nil or non-kernel function.
    std::shared_ptr<ComputePipelineState> newComputePipelineStateWithFunction(
        const std::shared_ptr<Function>& function, Error* error);
    std::shared_ptr<DepthStencilState> newDepthStencilStateWithDescriptor(
        const DepthStencilDescriptor& descriptor);

private:
    mutable std::mutex _mutex;
    std::string _name;
    std::set<uint64_t> _featureSets;
    std::set<uint64_t> _families;
    std::set<uint64_t> _sampleCounts;
    uint64_t _maxTextureDimension{16384};
    uint64_t _maxBufferLength{uint64_t{1} << 30};
};

// The same device on every call, or null while the test switch below says there is none.
std::shared_ptr<Device> CreateSystemDefaultDevice();

namespace shim {

// Tests: whether a system device exists (true by default).
void setSystemDeviceAvailable(bool available);
// Tests: puts the system device's name, answers and limits back to their defaults.
void resetSystemDevice();

// Serial numbers that name objects in the call log ("buffer#3").
uint64_t nextObjectID();
// The same serial, for objects a device makes (resources, samplers, functions, states), counted.
uint64_t nextDeviceObjectID();
// Device objects made since the program started: a steady frame makes none.
uint64_t deviceObjectsMade();

} // namespace shim

} // namespace mtl
