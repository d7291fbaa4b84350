#pragma once

#include <string>
#include <unordered_map>

namespace ks {

// The shader-program library of the classic render path: templates, template infos and the
// cached shader of each variant. Made by the engine's init, deleted by its teardown. Main thread
// only. Nothing fills the tables yet.
class ProgramLib final {
public:
    // Null before the engine made one and after it was deleted.
    static ProgramLib* getInstance() { return instance; }

    ProgramLib();
    ~ProgramLib();
    ProgramLib(const ProgramLib&) = delete;
    ProgramLib& operator=(const ProgramLib&) = delete;

private:
    static ProgramLib* instance;

    std::unordered_map<std::string, int> _templates;
    std::unordered_map<std::string, int> _templateInfos;
    std::unordered_map<std::string, int> _cache;
};

} // namespace ks
