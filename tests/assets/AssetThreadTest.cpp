#include "kestrel/assets/Material.h"
#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/Texture2D.h"
#include "kestrel/assets/TextureCube.h"
#include "tests/support/WrongThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using ks::IntrusivePtr;

#ifndef NDEBUG
// Materials, meshes and textures are the main thread's (they record device work and hold script
// buffers): each entry called from a worker stops the program, naming itself. The objects are
// made on the main thread; only the call moves.
TEST(AssetThreadDeathTest, EntriesFailOnAWorkerThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    IntrusivePtr<ks::Material> material{new ks::Material()};
    IntrusivePtr<ks::Mesh> mesh{new ks::Mesh()};
    IntrusivePtr<ks::Mesh> other{new ks::Mesh()};
    IntrusivePtr<ks::Texture2D> texture{new ks::Texture2D()};
    IntrusivePtr<ks::TextureCube> cube{new ks::TextureCube()};
    const uint8_t pixel[4] = {};
    const std::pair<const char*, std::function<void()>> entries[] = {
        {"Material::initialize", [&] { material->initialize({}); }},
        {"Material::setProperty", [&] { material->setPropertyFloat32("u", 1.0f); }},
        {"Mesh::initialize", [&] { mesh->initialize(); }},
        {"Mesh::merge", [&] { mesh->merge(other); }},
        {"Texture2D::reset", [&] { texture->reset({}); }},
        {"SimpleTexture::uploadData", [&] { texture->uploadData(pixel, sizeof pixel); }},
        {"TextureCube::setMipmaps", [&] { cube->setMipmaps({}); }},
    };
    for (const auto& [entry, call] : entries) {
        EXPECT_DEATH(kstest::callOnWorker(call), kstest::onWorkerFailure(entry)) << entry;
    }
}
#endif

} // namespace
