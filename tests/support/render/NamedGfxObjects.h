#pragma once

// A buffer and a texture that write their names into a shared list when they are deleted, so a
// test can read the order in which their owners released them.

#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXTexture.h"

#include <string>
#include <utility>
#include <vector>

namespace ks::gfx::test {

class NamedBuffer final : public Buffer {
public:
    NamedBuffer(std::string name, std::vector<std::string>& log)
        : _name(std::move(name)), _log(log) {}
    ~NamedBuffer() override { _log.push_back(_name); }
    void update(const void* /*buffer*/, uint32_t /*size*/) override {}

protected:
    void doInit(const BufferInfo& /*info*/) override {}
    void doInit(const BufferViewInfo& /*info*/) override {}
    void doResize(uint32_t /*size*/, uint32_t /*count*/) override {}
    void doDestroy() override {}

private:
    std::string _name;
    std::vector<std::string>& _log;
};

class NamedTexture final : public Texture {
public:
    NamedTexture(std::string name, std::vector<std::string>& log)
        : _name(std::move(name)), _log(log) {}
    ~NamedTexture() override { _log.push_back(_name); }

protected:
    void doInit(const TextureInfo& /*info*/) override {}
    void doInit(const TextureViewInfo& /*info*/) override {}
    void doInit(const SwapchainTextureInfo& /*info*/) override {}
    void doDestroy() override {}
    void doResize(uint32_t /*width*/, uint32_t /*height*/, uint32_t /*size*/) override {}

private:
    std::string _name;
    std::vector<std::string>& _log;
};

} // namespace ks::gfx::test
