#include "kestrel/renderer/core/ProgramLib.h"

namespace ks {

ProgramLib* ProgramLib::instance = nullptr;

ProgramLib::ProgramLib() { instance = this; }

ProgramLib::~ProgramLib() {
    if (instance == this) instance = nullptr;
    _cache.clear();
    _templateInfos.clear();
    _templates.clear();
}

} // namespace ks
