/*
 * Answers capability queries from settable sets and limits, and builds the objects a renderer asks
 * a GPU for. The buffer, texture, library and pipeline factories check their arguments first and
 * return null on refusal, with library and pipeline refusals also filling the optional error. One
 * mutex per device guards its name, sets and limits; it is not recursive, so factories read limits
 * through the locking getters and must not hold it themselves. A process-wide flag decides whether
 * the shared system device is handed out, and atomic counters number objects.
 */
#include "platform-shims/metal/MTLDevice.h"

#include "platform-shims/metal/MTLCommandBuffer.h"
#include "platform-shims/metal/MTLResource.h"

#include <atomic>
#include <regex>

namespace mtl {

namespace {

constexpr const char* DEFAULT_NAME = "Kestrel Software GPU";

// The bound is inclusive, so the set holds 16 values, 0 to 15.
std::set<uint64_t> defaultFeatureSets() {
    std::set<uint64_t> sets;
    for (uint64_t i = 0; i <= 15; ++i) sets.insert(i);
    return sets;
}

std::atomic<bool> gSystemDeviceAvailable{true};

// Built on first use; the language makes that initialisation thread-safe. The device must be owned
// by a shared_ptr, because the factories pass weak_from_this() on, which would be empty otherwise.
std::shared_ptr<Device>& systemDevice() {
    static std::shared_ptr<Device> device = std::make_shared<Device>(DEFAULT_NAME);
    return device;
}

} // namespace

// The two size limits keep their initialisers from the class. These lists are repeated in
// resetSystemDevice(), so a changed default has to be changed in both places.
Device::Device(std::string name)
    : _name(std::move(name)),
      _featureSets(defaultFeatureSets()),
      _families({1001, 1002, 1003, 1004, 1005}),
      _sampleCounts({1, 2, 4}) {}

// Returns a copy made under the lock, so a concurrent setName() can't change the string the caller
// holds.
std::string Device::name() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _name;
}

void Device::setName(std::string name) {
    std::lock_guard<std::mutex> lock(_mutex);
    _name = std::move(name);
}

bool Device::supportsFeatureSet(uint64_t featureSet) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _featureSets.count(featureSet) != 0;
}

bool Device::supportsFamily(uint64_t family) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _families.count(family) != 0;
}

bool Device::supportsTextureSampleCount(uint64_t count) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sampleCounts.count(count) != 0;
}

// Replaces the whole set rather than adding to it. An empty set makes every later query answer
// false.
void Device::setSupportedFeatureSets(std::set<uint64_t> featureSets) {
    std::lock_guard<std::mutex> lock(_mutex);
    _featureSets = std::move(featureSets);
}

void Device::setSupportedFamilies(std::set<uint64_t> families) {
    std::lock_guard<std::mutex> lock(_mutex);
    _families = std::move(families);
}

void Device::setSupportedSampleCounts(std::set<uint64_t> counts) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sampleCounts = std::move(counts);
}

uint64_t Device::maxTextureDimension() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _maxTextureDimension;
}

void Device::setMaxTextureDimension(uint64_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    _maxTextureDimension = size;
}

uint64_t Device::maxBufferLength() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _maxBufferLength;
}

void Device::setMaxBufferLength(uint64_t length) {
    std::lock_guard<std::mutex> lock(_mutex);
    _maxBufferLength = length;
}

// The queue gets a weak reference, so it doesn't keep the device alive.
std::shared_ptr<CommandQueue> Device::newCommandQueue() {
    return std::make_shared<CommandQueue>(weak_from_this());
}

std::shared_ptr<Buffer> Device::newBufferWithLength(uint64_t length, ResourceOptions options) {
    // A length equal to the limit is accepted; one byte more is refused.
    if (length == 0 || length > maxBufferLength()) return nullptr;
    return std::make_shared<Buffer>(weak_from_this(), length, options);
}

std::shared_ptr<Texture> Device::newTextureWithDescriptor(const TextureDescriptor& descriptor) {
    // Read once, so width, height and depth are compared with the same value even if another
    // thread changes the limit meanwhile.
    const uint64_t limit = maxTextureDimension();
    // The array limit is fixed here, unlike the dimension and sample limits: 2048 layers pass,
    // 2049 don't. With the default counts 1, 2 and 4, a sample count of 8 is refused; zero is
    // refused even if a caller put it in the set.
    if (descriptor.width == 0 || descriptor.height == 0 || descriptor.depth == 0 ||
        descriptor.width > limit || descriptor.height > limit || descriptor.depth > limit ||
        descriptor.pixelFormat == PixelFormat::Invalid || descriptor.mipmapLevelCount == 0 ||
        descriptor.arrayLength == 0 || descriptor.arrayLength > 2048 ||
        descriptor.sampleCount == 0 || !supportsTextureSampleCount(descriptor.sampleCount)) {
        return nullptr;
    }
    return std::make_shared<Texture>(weak_from_this(), descriptor);
}

std::shared_ptr<SamplerState> Device::newSamplerStateWithDescriptor(
    const SamplerDescriptor& descriptor) {
    return std::make_shared<SamplerState>(descriptor);
}

// Finds entry points by matching text, without compiling. In "vertex float4 quadVertex(" the lazy
// middle part grows past "float4 " until a word is followed by a parenthesis, giving kind "vertex"
// and name "quadVertex". Functions are kept in source order, and the error is left untouched on
// success.
std::shared_ptr<Library> Device::newLibraryWithSource(const std::string& source,
                                                      const CompileOptions* /*options*/,
                                                      Error* error) {
    // Entry points: "vertex|fragment|kernel <return type> <name>(".
    static const std::regex entry(R"(\b(vertex|fragment|kernel)\s+[\w:<>, ]*?\b(\w+)\s*\()");
    std::vector<std::shared_ptr<Function>> functions;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), entry);
         it != std::sregex_iterator(); ++it) {
        const std::string kind = (*it)[1].str();
        // The pattern admits just three keywords, so the last branch can only be "kernel". A
        // keyword added to the pattern needs its own branch here.
        const FunctionType type = kind == "vertex"     ? FunctionType::Vertex
                                  : kind == "fragment" ? FunctionType::Fragment
                                                       : FunctionType::Kernel;
        functions.push_back(std::make_shared<Function>((*it)[2].str(), type));
    }
    if (functions.empty()) {
        if (error != nullptr) {
            error->localizedDescription =
                source.empty() ? "empty source" : "no vertex, fragment or kernel function";
        }
        return nullptr;
    }
    return std::make_shared<Library>(source, std::move(functions));
}

std::shared_ptr<RenderPipelineState> Device::newRenderPipelineStateWithDescriptor(
    const RenderPipelineDescriptor& descriptor, Error* error) {
    if (!descriptor.vertexFunction ||
        descriptor.vertexFunction->functionType() != FunctionType::Vertex) {
        if (error != nullptr) error->localizedDescription = "vertex function is nil";
        return nullptr;
    }
    // A null fragment function is accepted; the type is checked only when one is given.
    if (descriptor.fragmentFunction &&
        descriptor.fragmentFunction->functionType() != FunctionType::Fragment) {
        if (error != nullptr) error->localizedDescription = "fragment function is not a fragment";
        return nullptr;
    }
    return std::make_shared<RenderPipelineState>(descriptor);
}

std::shared_ptr<ComputePipelineState> Device::newComputePipelineStateWithFunction(
    const std::shared_ptr<Function>& function, Error* error) {
    if (!function || function->functionType() != FunctionType::Kernel) {
        if (error != nullptr) error->localizedDescription = "function is not a kernel";
        return nullptr;
    }
    return std::make_shared<ComputePipelineState>(function);
}

std::shared_ptr<DepthStencilState> Device::newDepthStencilStateWithDescriptor(
    const DepthStencilDescriptor& descriptor) {
    return std::make_shared<DepthStencilState>(descriptor);
}

std::shared_ptr<Device> CreateSystemDefaultDevice() {
    // Turning the flag off doesn't destroy the device: pointers handed out earlier stay valid, and
    // turning it on again returns the same object.
    if (!gSystemDeviceAvailable.load()) return nullptr;
    return systemDevice();
}

namespace shim {

void setSystemDeviceAvailable(bool available) { gSystemDeviceAvailable = available; }

void resetSystemDevice() {
    // Goes to the holder directly, because CreateSystemDefaultDevice() would return null while the
    // flag is off.
    Device& device = *systemDevice();
    device.setName(DEFAULT_NAME);
    device.setSupportedFeatureSets(defaultFeatureSets());
    device.setSupportedFamilies({1001, 1002, 1003, 1004, 1005});
    device.setSupportedSampleCounts({1, 2, 4});
    device.setMaxTextureDimension(16384);
    device.setMaxBufferLength(uint64_t{1} << 30);
    // Set last, so a caller held back by the flag gets the device only after its defaults are
    // restored.
    gSystemDeviceAvailable = true;
}

// fetch_add returns the old value, so numbering starts at 1 and no two threads receive the same
// number.
uint64_t nextObjectID() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

namespace {
std::atomic<uint64_t> gDeviceObjects{0};
} // namespace

// Advances both counters: after one plain nextObjectID(), the first call here returns 2 while the
// device object count becomes 1.
uint64_t nextDeviceObjectID() {
    ++gDeviceObjects;
    return nextObjectID();
}

uint64_t deviceObjectsMade() { return gDeviceObjects.load(); }

} // namespace shim

} // namespace mtl
