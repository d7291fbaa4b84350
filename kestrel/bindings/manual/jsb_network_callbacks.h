#pragma once

namespace se {
class Object;
class Value;
} // namespace se

namespace ks::network {
class DownloadTask;
class Downloader;
} // namespace ks::network

// The script side of a downloader's four callbacks, shared by the generated properties and the
// hand-written setters, and the count of script-made tasks that keeps a downloader rooted.
namespace jsb_network {

enum class Slot { DataTaskSuccess, FileTaskSuccess, TaskProgress, TaskError };

// Stores `value` (a function, or undefined/null for none) as the callback of `slot`; `owner` is
// the downloader's script object, the `this` of every call. Any other value changes nothing and
// gives false.
bool install(ks::network::Downloader* downloader, se::Object* owner, Slot slot,
             const se::Value& value);

// A task the script made: the owner stays rooted once per task until its success or error,
// whichever callable reports it.
void taskCreated(ks::network::Downloader* downloader, se::Object* owner,
                 const ks::network::DownloadTask* task);
// Makes sure the two end callbacks are ours (with no function when none is set), so that every
// task end lowers the root count.
void prepareEnds(ks::network::Downloader* downloader, se::Object* owner);

// Forgets every pending task; the engine's clean-up destroys their downloaders.
void forgetAll();

} // namespace jsb_network
