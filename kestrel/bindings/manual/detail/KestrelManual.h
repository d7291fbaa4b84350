#pragma once

namespace se {
class Object;
} // namespace se

// The steps of register_all_kestrel_manual that live in units of their own.

// sys.localStorage over the SQLite store in the writable folder; closes the store at clean-up.
void register_sys_localStorage(se::Object* global);
// "listFilesRecursively", "readTextFile", "readDataFile", "readJsonFile" on the FileUtils
// prototype; forgets pending reads at clean-up.
void register_kestrel_file_reads(se::Object* fileUtilsProto);
// The canvas context's attribute-taking drawing calls and its buffer-updated callback.
void register_kestrel_canvas_extras(se::Object* canvasProto);
