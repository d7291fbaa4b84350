#pragma once

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace ks::network {
struct DownloaderHints;
} // namespace ks::network

namespace kit {
struct NoScriptForm;
} // namespace kit

// The network members the module's table cannot express.
namespace network_ext {

// new Downloader(hints): a wrapped DownloaderHints is copied; any other object is read by
// property over the defaults.
bool js_new_ks_network_Downloader__SWIG_1(se::State& s);

// What a callback property reads on a live downloader: a native callable has no script form, so
// the read fails with its line.
extern const kit::NoScriptForm CALLBACK_VALUE;
// setOnTaskProgress(callback): a function, undefined or null, as the onTaskProgress property.
bool js_ks_network_Downloader_setOnTaskProgress(se::State& s);
// abort(task): a DownloadTask of either holder; anything else fails.
bool js_ks_network_Downloader_abort(se::State& s);

// The task's fields: a task shared with its transfer is read-only.
bool js_ks_network_DownloadTask_identifier_set(se::State& s);
bool js_ks_network_DownloadTask_requestURL_set(se::State& s);
bool js_ks_network_DownloadTask_storagePath_set(se::State& s);
// The header: read as a new plain object; written by merging an object's properties.
bool js_ks_network_DownloadTask_header_get(se::State& s);
bool js_ks_network_DownloadTask_header_set(se::State& s);

} // namespace network_ext

namespace ks::network {
// Hints from a wrapped DownloaderHints (copied) or an object read by property; only a suffix of
// the wrong kind fails.
bool sevalue_to_native(const se::Value& from, DownloaderHints* to, se::Object* ctx = nullptr);
} // namespace ks::network
