#pragma once

#include "kestrel/gfx/null/EmptyDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace ks::gfx::test {

// True when the captured output holds a whole log line of that level and text.
inline bool hasLogLine(const std::string& output, const char* level, const std::string& text) {
    return output.find(std::string("[") + level + "]: " + text + "\n") != std::string::npos;
}

// An initialised empty device for one test; destroyed and deleted after it.
class EmptyDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = new EmptyDevice();
        ASSERT_TRUE(device->initialize(DeviceInfo()));
    }
    void TearDown() override {
        device->destroy();
        delete device;
    }

    EmptyDevice* device{nullptr};
};

} // namespace ks::gfx::test
