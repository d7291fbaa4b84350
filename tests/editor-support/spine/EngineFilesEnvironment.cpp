#include "kestrel/platform/apple/FileUtilsApple.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The engine extension reads skeleton and atlas files through the engine's file utilities, as
// the running engine does: the program keeps one instance for all its tests.
class EngineFilesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { _files = std::make_unique<ks::FileUtilsApple>(); }
    void TearDown() override { _files.reset(); }

private:
    std::unique_ptr<ks::FileUtilsApple> _files;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineFilesEnvironment);

} // namespace
