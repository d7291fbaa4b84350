#pragma once

#include <memory>
#include <string>

namespace mtl {

// A GPU. Only the system default device exists; it lives for the whole process.
class Device {
public:
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device() = default;

    const std::string& name() const { return _name; }

protected:
    explicit Device(std::string name) : _name(std::move(name)) {}

private:
    std::string _name;
};

// The same device on every call.
std::shared_ptr<Device> CreateSystemDefaultDevice();

} // namespace mtl
