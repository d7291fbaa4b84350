#pragma once

#include "kestrel/platform/interfaces/OSInterface.h"
#include "kestrel/platform/interfaces/modules/ISystemWindow.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace ks {

using SystemWindowMap = std::unordered_map<uint32_t, std::shared_ptr<ISystemWindow>>;

class ISystemWindowManager : public OSInterface {
public:
    virtual int32_t init() = 0;
    virtual void processEvent() = 0;
    // Null when the platform cannot make the window.
    virtual ISystemWindow* createWindow(const ISystemWindowInfo& info) = 0;
    // Null when no window has that id.
    virtual ISystemWindow* getWindow(uint32_t windowId) const = 0;
    virtual const SystemWindowMap& getWindows() const = 0;
};

} // namespace ks
