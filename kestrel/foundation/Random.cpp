#include "kestrel/foundation/Random.h"

namespace ks {

namespace {
std::random_device& randomDevice() {
    static std::random_device device("/dev/urandom");
    return device;
}
} // namespace

std::mt19937& RandomHelper::getEngine() {
    static std::mt19937 engine(randomDevice()());
    return engine;
}

} // namespace ks
