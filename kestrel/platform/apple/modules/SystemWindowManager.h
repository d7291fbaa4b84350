#pragma once

#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"

namespace ks {

// Creates and keeps the engine's windows; ids count up from 1.
class SystemWindowManager : public ISystemWindowManager {
public:
    SystemWindowManager();
    ~SystemWindowManager() override;

    int32_t init() override { return 0; }
    void processEvent() override {}
    ISystemWindow* createWindow(const ISystemWindowInfo& info) override;
    ISystemWindow* getWindow(uint32_t windowId) const override;
    const SystemWindowMap& getWindows() const override { return _windows; }

private:
    uint32_t _nextWindowId{1};
    SystemWindowMap _windows;
};

} // namespace ks
