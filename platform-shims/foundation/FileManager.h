#pragma once

#include "platform-shims/foundation/Error.h"

#include <string>
#include <vector>

namespace ns {

class Dictionary;

// The process-wide file manager over POSIX calls; safe to use from any thread.
class FileManager {
public:
    static FileManager* defaultManager();

    // True for files and directories alike.
    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;
    // With intermediates an existing directory is a success; attributes are not supported
    // and must be null. On failure *error (when given) describes the first failing step.
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                               const Dictionary* attributes, ErrorPtr* error) const;
    // A file, or a folder with everything in it. False (and *error) when nothing is there or
    // it cannot be removed.
    bool removeItemAtPath(const std::string& path, ErrorPtr* error) const;
    // Copies a file to a path where nothing is; a short write is a failure (and nothing is
    // left at the destination).
    bool copyItemAtPath(const std::string& source, const std::string& destination,
                        ErrorPtr* error) const;
};

enum class SearchPathDirectory { DOCUMENT };
enum class SearchPathDomainMask { USER };

// The documents folder stands in for the app sandbox's, one per game as each app has its own
// container: the path set here, else the KS_DOCUMENTS_DIR environment variable, else
// $HOME/.local/share/kestrel/games/<game folder name>/Documents (without HOME,
// /tmp/kestrel-<uid>/games/<game folder name>/Documents), for the main bundle. It is created on
// first use. Unexpanded, the home part reads "~" as on the platform.
std::vector<std::string> searchPathForDirectoriesInDomains(SearchPathDirectory directory,
                                                           SearchPathDomainMask domain,
                                                           bool expandTilde);
// Tests point the documents folder somewhere of their own; empty restores the default.
void setDocumentDirectoryPath(const std::string& path);
// The folder name of a game's files under the user data folder: the "identifier" of the
// bundle's service.json when it is a safe name (1 to 128 of [A-Za-z0-9._-], not starting with
// '.'), else the bundle folder's name (other characters as '_') followed by '-' and the 16 hex
// digits of the 64-bit FNV-1a hash of the bundle's absolute path.
std::string gameFolderNameForBundle(const std::string& bundlePath);

} // namespace ns
