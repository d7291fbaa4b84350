#pragma once

namespace se {
class Object;
} // namespace se

// The steps of the engine-core manual set-up that live in units of their own.

// sys.localStorage over the SQLite store in the writable folder; closes the store at clean-up.
void register_sys_localStorage(se::Object* global);

namespace kestrel_manual {
// The file reads still in flight belong to this run: their callbacks go at its clean-up.
void forgetFileReadsAtCleanup();
} // namespace kestrel_manual
