#pragma once

#include <string>

// The persistent key/value store behind the scripts' localStorage: text keys and values in one
// SQLite table. Process-wide state; main thread only.
//
// Durability: a file store runs in write-ahead-log mode. Each write is committed before it
// returns, so it survives the process being killed at any point after; `sync` (called at the
// end of every frame with writes, on entering the background and by `close`) makes everything
// written so far survive a power loss too. A burst of writes therefore costs one commit each
// without a sync each.
namespace ks::LocalStorage {

void open(const std::string& path); // "" opens an in-memory database
void close();
// True once the value is stored; false, with the error line, when it is not (no usable store,
// or the database refused the write): the caller must not act as if it were kept.
bool setItem(const std::string& key, const std::string& value);
// False while the store is not open or could not be opened: every call then fails.
bool isUsable();
bool getItem(const std::string& key, std::string* outValue);
void removeItem(const std::string& key);
void clear();
void key(int index, std::string* outKey); // row-id order; outKey unchanged when out of range
void length(int* outLength);
// Writes to stable storage what was committed since the last call; nothing when nothing was.
void sync();

} // namespace ks::LocalStorage
