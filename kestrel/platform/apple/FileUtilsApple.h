#pragma once

#include "kestrel/core/platform/FileUtils.h"

#include <memory>
#include <string>

namespace ks {

// The iOS file utilities: relative names resolve inside the application bundle (its "data"
// folder, then "Resources", then the top level), the writable path is the documents folder,
// and property lists convert to and from ks::Value trees.
class FileUtilsApple : public FileUtils {
public:
    FileUtilsApple();
    ~FileUtilsApple() override;

    std::string getWritablePath() const override;

    ValueMap getValueMapFromFile(const std::string& filename) override;
    ValueMap getValueMapFromData(const char* filedata, int filesize) override;
    bool writeToFile(ValueMap& dict, const std::string& fullPath) override;
    bool writeValueMapToFile(ValueMap& dict, const std::string& fullPath) override;
    bool writeValueVectorToFile(const ValueVector& vecData, const std::string& fullPath) override;
    ValueVector getValueVectorFromFile(const std::string& filename) override;

    bool createDirectory(const std::string& dirPath) override;
    bool removeDirectory(const std::string& dirPath) override;

    bool fileExistsAt(const std::string& path) const override;
    std::string resolveInDirectory(const std::string& directory,
                                   const std::string& filename) const override;
    void pruneNullValues(ValueMap& map) override;
    void pruneNullValues(ValueVector& vec) override;

private:
    struct BundleRecord;
    std::unique_ptr<BundleRecord> _bundle;
};

} // namespace ks
