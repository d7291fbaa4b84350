#pragma once

// The agent tests: a device agent with its render thread over the recording device.

#include "kestrel/foundation/threading/MessageQueue.h"
#include "kestrel/foundation/threading/Semaphore.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/gfx/proxy/AgentMessage.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ks::gfx::test {

// Names of the agent messages as they execute, through the observer hook.
class MessageNames {
public:
    MessageNames() { setAgentMessageObserver(&MessageNames::observe, this); }
    ~MessageNames() { setAgentMessageObserver(nullptr, nullptr); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> result;
        result.swap(_names);
        return result;
    }

private:
    static void observe(const char* name, void* self) {
        auto* names = static_cast<MessageNames*>(self);
        std::lock_guard<std::mutex> lock(names->_mutex);
        names->_names.emplace_back(name);
    }
    std::mutex _mutex;
    std::vector<std::string> _names;
};

// A device agent over a recording backend, render thread running.
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = new RecordingDevice();
        device = new DeviceAgent(backend);
        ASSERT_TRUE(device->initialize(DeviceInfo()));
        sync();
        CallLog::clear();
    }
    void TearDown() override {
        if (device != nullptr) {
            device->destroy();
            delete device;
        }
        CallLog::clear();
    }
    // Returns once the render thread has run everything recorded in the main queue.
    void sync() {
        if (device->getMessageQueue() != nullptr) device->getMessageQueue()->kickAndWait();
    }
    bool contains(const std::string& what) {
        for (const std::string& name : CallLog::names()) {
            if (name == what) return true;
        }
        return false;
    }
    Buffer* makeBuffer(uint32_t size, MemoryUsageBit memUsage = MemoryUsageBit::DEVICE,
                       BufferFlagBit flags = BufferFlagBit::NONE) {
        BufferInfo info;
        info.usage = BufferUsageBit::UNIFORM | BufferUsageBit::TRANSFER_DST;
        info.memUsage = memUsage;
        info.size = size;
        info.flags = flags;
        Buffer* buffer = device->createBuffer(info);
        buffer->addRef();
        return buffer;
    }

    // A layout of one uniform buffer at binding 0, held by the caller.
    DescriptorSetLayout* makeUniformLayout() {
        DescriptorSetLayoutInfo layoutInfo;
        DescriptorSetLayoutBinding binding;
        binding.binding = 0;
        binding.descriptorType = DescriptorType::UNIFORM_BUFFER;
        binding.count = 1;
        layoutInfo.bindings.push_back(binding);
        DescriptorSetLayout* layout = device->createDescriptorSetLayout(layoutInfo);
        layout->addRef();
        return layout;
    }

    RecordingDevice* backend{nullptr}; // owned by the agent
    DeviceAgent* device{nullptr};
};

// True when the captured output holds a whole log line of that level and text.
inline bool hasAgentLogLine(const std::string& output, const char* level, const std::string& text) {
    return output.find(std::string("[") + level + "]: " + text + "\n") != std::string::npos;
}

} // namespace ks::gfx::test
