/*
 * Returns the device that already exists, or else builds a backend, optionally wraps it in an
 * agent, and keeps it only if it initialises. The detach flag is read just before the Metal
 * attempt, so setting it later has no effect on a running device.
 */
#include "kestrel/gfx/device-manager/GFXDeviceManager.h"

#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/metal/MTLDevice.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/gfx/proxy/DeviceAgent.h"

#include <new>

namespace ks::gfx {

namespace {

bool gDetachDeviceThread = true;

// Deletes the device it could not start (an agent deletes its backend with it).
template <typename T>
Device* tryCreate(const DeviceInfo& info, bool withAgent) {
    Device* device = new (std::nothrow) T();
    if (!device) return nullptr;
    if (withAgent) {
        Device* agent = new (std::nothrow) DeviceAgent(device);
        if (!agent) {
            // No agent has taken the backend yet, so it must be deleted directly.
            delete device;
            return nullptr;
        }
        device = agent;
    }
    // With an agent in place, initialisation and deletion both go through it and not through the
    // bare backend.
    if (device->initialize(info)) return device;
    delete device;
    return nullptr;
}

} // namespace

Device* DeviceManager::create(const DeviceInfo& info) {
    if (Device* existing = Device::getInstance()) return existing;
    if (Device* device = tryCreate<KSMTLDevice>(info, gDetachDeviceThread)) return device;
    gDetachDeviceThread = false;
    return tryCreate<EmptyDevice>(info, false);
}

Device* DeviceManager::create() { return create(DeviceInfo(getDeviceInfo())); }

DeviceInfo& DeviceManager::getDeviceInfo() {
    static DeviceInfo info;
    return info;
}

bool DeviceManager::isDetachDeviceThread() { return gDetachDeviceThread; }

void DeviceManager::setDetachDeviceThread(bool detach) { gDetachDeviceThread = detach; }

} // namespace ks::gfx
