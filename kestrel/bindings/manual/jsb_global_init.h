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

// Queues, on the script engine, one before-clean-up hook, the register callbacks of the 29
// binding modules in their fixed order, and one after-clean-up hook. The script engine forgets
// them at its clean-up, so the application calls this before every start. Always true.
bool jsb_register_all_modules();

// Test observation: told each module's name just before its register callback runs; null stops.
using JsbModuleRegisterObserver = void (*)(const char* module);
void jsb_set_module_register_observer(JsbModuleRegisterObserver observer);
