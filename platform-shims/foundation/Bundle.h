#pragma once

#include <mutex>
#include <string>

namespace ns {

// The application bundle: a folder that holds the game's resources at its top level. The main
// bundle is the folder set with setMainBundlePath, else the KS_BUNDLE_DIR environment
// variable, else the folder of the running executable.
class Bundle {
public:
    static Bundle* mainBundle();
    // Tests and the headless runner point the main bundle at a folder of their own; empty
    // restores the default.
    static void setMainBundlePath(const std::string& path);

    std::string bundlePath() const;
    // The full path of an existing file or folder "name[.type]" in the bundle's subdirectory
    // (top level when empty), or "" when there is none (the platform's nil). An empty name
    // finds nothing.
    std::string pathForResource(const std::string& name, const std::string& type,
                                const std::string& directory) const;

private:
    Bundle() = default;
    mutable std::mutex _mutex;
    std::string _path;
};

} // namespace ns
