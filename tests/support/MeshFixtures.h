/*
 * Tests build vertex and index bytes with `put`, wrap them with `blobOf` and describe their layout
 * with `attribute` and `bundle`. `get`, `bytesOf` and `elementsOf` copy data back out as plain
 * values for comparison. The fixture starts the script engine before the device and stops it
 * after, so blobs belong between its SetUp and TearDown.
 */
#pragma once

// Helpers of the mesh test programs: blobs made from bytes and small layouts. They need a
// running script engine (the blobs are script buffers).

#include "kestrel/assets/Mesh.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/core/data/TypedArray.h"
#include "kestrel/scene-graph/KSObject.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kstest {

// A running script engine and a recording device as the process-wide device. `configureDevice`
// runs at the end of the device's initialisation (features, format features).
class MeshDeviceTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        device = new ks::gfx::test::RecordingDevice();
        // Installed before initialize(), which runs it; the test's own hook comes second, so it
        // can override the index feature set here.
        device->configure = [this](ks::gfx::test::RecordingDevice& d) {
            d.setFeature(ks::gfx::Feature::ELEMENT_INDEX_UINT, true);
            if (configureDevice) configureDevice(d);
        };
        ASSERT_TRUE(device->initialize(ks::gfx::DeviceInfo()));
    }
    void TearDown() override {
        // Runs while the device still exists, since objects destroyed late may still own its
        // resources.
        ks::KSObject::deferredDestroy();
        device->destroy();
        delete device;
        ScriptTest::TearDown();
    }

    // Null when the buffer is null or not a recording one.
    ks::gfx::test::RecordingBuffer* recorded(ks::gfx::Buffer* buffer) {
        return dynamic_cast<ks::gfx::test::RecordingBuffer*>(buffer);
    }

    // Optional; must be assigned before SetUp runs to have any effect.
    std::function<void(ks::gfx::test::RecordingDevice&)> configureDevice;
    ks::gfx::test::RecordingDevice* device{nullptr};
};

inline ks::Uint8Array blobOf(const std::vector<uint8_t>& bytes) {
    ks::IntrusivePtr<ks::ArrayBuffer> buffer =
        new ks::ArrayBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return ks::Uint8Array(buffer.get(), 0, buffer->byteLength());
}

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
    // Grows but never shrinks, zero-filling any gap: a uint16_t put at 6 into an empty vector
    // leaves 8 bytes, the first six zero.
    if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <typename T>
T get(const uint8_t* bytes, size_t at) {
    // Copying allows unaligned offsets; the caller guarantees that `at + sizeof(T)` bytes are
    // readable.
    T value;
    std::memcpy(&value, bytes + at, sizeof(T));
    return value;
}

inline std::vector<uint8_t> bytesOf(const ks::Uint8Array& data) {
    if (data.data() == nullptr) return {};
    return std::vector<uint8_t>(data.data(), data.data() + data.byteLength());
}

template <typename A>
std::vector<typename A::value_type> elementsOf(const A& arr) {
    std::vector<typename A::value_type> out(arr.length());
    if (!out.empty()) std::memcpy(out.data(), arr.data(), arr.byteLength());
    return out;
}

inline ks::gfx::Attribute attribute(const char* name, ks::gfx::Format format,
                                    bool isNormalized = false) {
    ks::gfx::Attribute a;
    a.name = name;
    a.format = format;
    a.isNormalized = isNormalized;
    return a;
}

inline ks::Mesh::IVertexBundle bundle(uint32_t offset, uint32_t count, uint32_t stride,
                                      std::vector<ks::gfx::Attribute> attributes) {
    ks::Mesh::IVertexBundle b;
    // For example, offset 16, count 3 and stride 12 give a view of 36 bytes starting at 16.
    b.view = {offset, count * stride, count, stride};
    b.attributes = std::move(attributes);
    return b;
}

} // namespace kstest
