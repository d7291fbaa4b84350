#pragma once

#include <cstdint>
#include <string>

// Installs the engine's file-operation delegate: script reads prefer the encrypted ".jsc" twin
// of a path (main.js -> main.jsc), decrypted with the script key and inflated when gzip.
void jsb_init_file_operation_delegate();

// The key of the encrypted scripts; set by the application at run time, never stored in code.
void jsb_set_script_key(const std::string& key);

// Finds a free port from the given one (probing "0.0.0.0") and hands the settings to the script
// engine, or keeps them for its next start when there is no engine yet. False for port 0 or an
// empty address.
bool jsb_enable_script_debugger(const std::string& debuggerServerAddr, int32_t port,
                                bool isWaitForConnect);
