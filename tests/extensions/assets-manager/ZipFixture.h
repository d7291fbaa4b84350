#pragma once

// Zip packages for the hot-update tests, written with minizip's writer.

#include <minizip/zip.h>

#include <string>
#include <utility>
#include <vector>

namespace kstest {

// Writes the entries (name, content) in order, deflated; a name ending in "/" is a folder entry.
// False when the archive could not be written.
inline bool writeZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) return false;
    bool ok = true;
    for (const auto& [name, content] : entries) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && (content.empty() ||
                    zipWriteInFileInZip(zip, content.data(),
                                        static_cast<unsigned>(content.size())) == ZIP_OK);
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace kstest
