/*
 * Follows applications through creation, release and expiry in the registry, using a stub whose
 * destructor records its first argument. The registry is a single shared instance, so the first
 * test empties it and clears the record before measuring. Releasing ends the registry's ownership,
 * while the current application stays reachable for as long as someone else holds it.
 */
#include "kestrel/core/platform/ApplicationRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gReleased;

class NamedApplication final : public ks::BaseApplication {
public:
    // The check for an empty list keeps an application that never received arguments from indexing
    // into nothing.
    ~NamedApplication() override { gReleased.push_back(arguments.empty() ? "" : arguments[0]); }
    int32_t init() override { return 0; }
    int32_t run(int, const char**) override { return 0; }
    void pause() override {}
    void resume() override {}
    void restart() override {}
    void close() override {}
    std::shared_ptr<ks::BaseEngine> getEngine() const override { return nullptr; }
    const std::vector<std::string>& getArguments() const override { return arguments; }
    void setArguments(int argc, const char** argv) override { arguments.assign(argv, argv + argc); }
    std::vector<std::string> arguments;
};

TEST(ApplicationRegistry, KeepsApplicationsAndReleasesTheLastFirst) {
    ks::ApplicationRegistry* registry = ks::ApplicationRegistry::getInstance();
    registry->releaseAllApplications();
    gReleased.clear();
    registry->releaseAllApplications(); // empty: nothing
    EXPECT_TRUE(gReleased.empty());
    EXPECT_EQ(registry->getCurrentApplication(), nullptr);

    const char* first[] = {"first", "--a", "--b"};
    const char* second[] = {"second"};
    registry->createApplication<NamedApplication>(3, first);
    // The returned pointer is a second owner, which is why the release below destroys one
    // application and not two.
    const auto current = registry->createApplication<NamedApplication>(1, second);
    EXPECT_EQ(registry->getCurrentApplication(), current);
    EXPECT_EQ(registry->getApplicationCount(), 2U);
    EXPECT_EQ(current->getArguments(), (std::vector<std::string>{"second"}));

    registry->releaseAllApplications();
    EXPECT_EQ(gReleased, (std::vector<std::string>{"first"})); // "second" is still held here
    EXPECT_EQ(registry->getApplicationCount(), 0U);
    EXPECT_EQ(registry->getCurrentApplication(), current);
}

TEST(ApplicationRegistry, CurrentApplicationExpiresWithItsLastOwner) {
    ks::ApplicationRegistry* registry = ks::ApplicationRegistry::getInstance();
    gReleased.clear();
    const char* argv[] = {"only"};
    // The result is dropped, leaving the registry as the sole owner. Releasing therefore destroys
    // the application, and both lookups must give null instead of a stale pointer.
    registry->createApplication<NamedApplication>(1, argv);
    registry->releaseAllApplications();
    EXPECT_EQ(gReleased, (std::vector<std::string>{"only"}));
    EXPECT_EQ(registry->getCurrentApplication(), nullptr);
    EXPECT_EQ(registry->lockCurrentApplication(), nullptr);
}

} // namespace
