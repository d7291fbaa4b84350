#pragma once

namespace se {
class Object;
class State;
class Value;
} // namespace se

namespace ks::network {
struct DownloaderHints;
} // namespace ks::network

// The network members the module's table cannot express.
namespace network_ext {

// new Downloader(hints): a wrapped DownloaderHints is copied; any other object is read by
// property over the defaults.
bool js_new_ks_network_Downloader__SWIG_1(se::State& s);

// The callback properties: reading fails on a live downloader (a native callable has no script
// form); writing takes a function, undefined or null.
bool js_ks_network_Downloader_onDataTaskSuccess_get(se::State& s);
bool js_ks_network_Downloader_onFileTaskSuccess_get(se::State& s);
bool js_ks_network_Downloader_onTaskProgress_get(se::State& s);
bool js_ks_network_Downloader_onTaskError_get(se::State& s);
bool js_ks_network_Downloader_onDataTaskSuccess_set(se::State& s);
bool js_ks_network_Downloader_onFileTaskSuccess_set(se::State& s);
bool js_ks_network_Downloader_onTaskProgress_set(se::State& s);
bool js_ks_network_Downloader_onTaskError_set(se::State& s);
bool js_ks_network_Downloader_onProgress_set(se::State& s);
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
