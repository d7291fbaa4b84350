#include "extensions/assets-manager/AssetsManagerEx.h"

#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/Log.h"

#include <unzip.h>

#include <cerrno>
#include <cstdio>

namespace ks::extension {

namespace {

// Whether an entry name may be extracted below the zip's folder.
bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string component =
            name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component == "..") return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

// minizip cannot open an archive without entries (nothing but its end record): that one is
// recognised here, as it unpacks to nothing.
bool isEmptyArchive(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char record[22];
    const size_t read = std::fread(record, 1, sizeof record, file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    if (read != sizeof record) return false;
    const auto u16 = [&](size_t at) { return unsigned(record[at]) | unsigned(record[at + 1]) << 8; };
    return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 &&
           u16(8) == 0 && u16(10) == 0 && long(22 + u16(20)) == size;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

AssetsManagerEx::AssetsManagerEx() : _fileUtils(FileUtils::getInstance()) {}

AssetsManagerEx::~AssetsManagerEx() = default;

bool AssetsManagerEx::decompress(const std::string& zipPath) {
    const size_t slash = zipPath.find_last_of("/\\");
    if (slash == std::string::npos) {
        KS_LOG_DEBUG("AssetsManagerEx : no root path specified for zip file %s\n", zipPath.c_str());
        return false;
    }
    if (_fileUtils == nullptr) {
        KS_LOG_ERROR("AssetsManagerEx : no file utilities to unpack %s", zipPath.c_str());
        return false;
    }
    const std::string root = zipPath.substr(0, slash + 1);
    const std::string suitable = _fileUtils->getSuitableFOpen(zipPath);
    unzFile zip = unzOpen64(suitable.c_str());
    if (zip == nullptr && isEmptyArchive(suitable)) return true;
    if (zip == nullptr) {
        KS_LOG_DEBUG("AssetsManagerEx : can not open downloaded zip file %s\n", zipPath.c_str());
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
        KS_LOG_DEBUG("AssetsManagerEx : can not read file global info of %s\n", zipPath.c_str());
        unzClose(zip);
        return false;
    }
    if (global.number_entry == 0) {
        unzClose(zip);
        return true;
    }
    char buffer[BUFFER_SIZE];
    for (uint64_t i = 0; i < global.number_entry; ++i) {
        char fileName[MAX_FILENAME];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip, &info, fileName, MAX_FILENAME, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            KS_LOG_DEBUG("AssetsManagerEx : can not read compressed file info\n");
            unzClose(zip);
            return false;
        }
        // A name that did not fit was cut: refused rather than extracted under another name.
        const bool fits = info.size_filename < MAX_FILENAME;
        const std::string name = fits ? std::string(fileName, info.size_filename) : std::string();
        if (!fits || name.find('\0') != std::string::npos || !isSafeEntryName(name)) {
            KS_LOG_DEBUG("AssetsManagerEx : can not extract file %s\n", fits ? name.c_str() : fileName);
            unzClose(zip);
            return false;
        }
        const std::string fullPath = root + name;
        const bool folderEntry = name.back() == '/' || name.back() == '\\';
        if (folderEntry) {
            if (!_fileUtils->createDirectory(directoryOf(fullPath))) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create directory %s\n", fullPath.c_str());
                unzClose(zip);
                return false;
            }
        }
        if (!folderEntry) {
            const std::string dir = directoryOf(fullPath);
            if (!_fileUtils->isDirectoryExist(dir) && !_fileUtils->createDirectory(dir)) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create directory %s\n", fullPath.c_str());
                unzClose(zip);
                return false;
            }
            if (unzOpenCurrentFile(zip) != UNZ_OK) {
                KS_LOG_DEBUG("AssetsManagerEx : can not extract file %s\n", name.c_str());
                unzClose(zip);
                return false;
            }
            FILE* out = std::fopen(_fileUtils->getSuitableFOpen(fullPath).c_str(), "wb");
            if (out == nullptr) {
                KS_LOG_DEBUG("AssetsManagerEx : can not create decompress destination file %s "
                             "(errno: %d)\n",
                             fullPath.c_str(), errno);
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            int read = 0;
            bool written = true;
            while ((read = unzReadCurrentFile(zip, buffer, BUFFER_SIZE)) > 0) {
                if (std::fwrite(buffer, 1, static_cast<size_t>(read), out) !=
                    static_cast<size_t>(read)) {
                    written = false;
                    break;
                }
            }
            const bool closed = std::fclose(out) == 0;
            if (read < 0) {
                KS_LOG_DEBUG("AssetsManagerEx : can not read zip file %s, error code is %d\n",
                             name.c_str(), read);
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            // A short write is a failure too: the file would be cut silently.
            if (!written || !closed) {
                KS_LOG_DEBUG("AssetsManagerEx : can not write decompressed file %s\n",
                             fullPath.c_str());
                unzCloseCurrentFile(zip);
                unzClose(zip);
                return false;
            }
            // Bytes that inflate cleanly but fail the entry's checksum are corrupt as well.
            const int crc = unzCloseCurrentFile(zip);
            if (crc == UNZ_CRCERROR) {
                KS_LOG_DEBUG("AssetsManagerEx : can not read zip file %s, error code is %d\n",
                             name.c_str(), crc);
                unzClose(zip);
                return false;
            }
        } else {
            unzCloseCurrentFile(zip);
        }
        if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) {
            KS_LOG_DEBUG("AssetsManagerEx : can not read next file for decompressing\n");
            unzClose(zip);
            return false;
        }
    }
    unzClose(zip);
    return true;
}

} // namespace ks::extension
