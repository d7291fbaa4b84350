#pragma once

#include "kestrel/core/platform/BaseApplication.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace ks {

// The process's applications, in creation order, and the current one. Main thread only.
class ApplicationRegistry {
public:
    static ApplicationRegistry* getInstance();

    // Creates the game's application T, hands it the arguments, keeps it and makes it current.
    template <typename T>
    std::shared_ptr<BaseApplication> createApplication(int argc, const char** argv) {
        static_assert(std::is_base_of_v<BaseApplication, T>);
        std::shared_ptr<BaseApplication> application = std::make_shared<T>();
        application->setArguments(argc, argv);
        _applications.push_back(application);
        _currentApplication = application;
        return application;
    }

    // Empty once the current application has gone.
    std::shared_ptr<BaseApplication> getCurrentApplication() const;
    std::shared_ptr<BaseApplication> lockCurrentApplication() const;

    // Drops every application, the last created first.
    void releaseAllApplications();
    size_t getApplicationCount() const { return _applications.size(); }

private:
    ApplicationRegistry() = default;

    std::weak_ptr<BaseApplication> _currentApplication;
    std::vector<std::shared_ptr<BaseApplication>> _applications;
};

} // namespace ks
