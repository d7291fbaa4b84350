#pragma once

#include <string>

// The persistent key/value store behind the scripts' localStorage: text keys and values in one
// SQLite table. Process-wide state; main thread only.
namespace ks::LocalStorage {

void open(const std::string& path); // "" opens an in-memory database
void close();
void setItem(const std::string& key, const std::string& value);
bool getItem(const std::string& key, std::string* outValue);
void removeItem(const std::string& key);
void clear();
void key(int index, std::string* outKey); // row-id order; outKey unchanged when out of range
void length(int* outLength);

} // namespace ks::LocalStorage
