#include "platform-shims/metal/MTLDevice.h"

namespace mtl {

namespace {

class SystemDevice final : public Device {
public:
    SystemDevice() : Device("Kestrel CPU GPU") {}
};

} // namespace

std::shared_ptr<Device> CreateSystemDefaultDevice() {
    static const std::shared_ptr<Device> device = std::make_shared<SystemDevice>();
    return device;
}

} // namespace mtl
