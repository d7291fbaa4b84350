#pragma once

#include <string>

namespace ks {
class FileUtils;
}

namespace ks::extension {

// The hot-update manager. So far: unpacking downloaded zip packages.
class AssetsManagerEx {
public:
    // Works through the process's file utilities.
    AssetsManagerEx();
    virtual ~AssetsManagerEx();
    AssetsManagerEx(const AssetsManagerEx&) = delete;
    AssetsManagerEx& operator=(const AssetsManagerEx&) = delete;

    // Extracts every entry of the zip into the folder that holds it, in archive order, creating
    // folders and overwriting files; true when all were extracted. Entries extracted before a
    // failure stay. An entry named absolutely, with a ".." component ("/" and "\\" both
    // separate) or longer than the name buffer is refused and ends the unpacking. Any thread;
    // touches no manager state.
    bool decompress(const std::string& zipPath);

    // The size of the entry-name buffer, and of one read step.
    static constexpr size_t MAX_FILENAME = 512;
    static constexpr size_t BUFFER_SIZE = 8192;

private:
    FileUtils* _fileUtils{nullptr};
};

} // namespace ks::extension
