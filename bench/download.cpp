// A 10 MB data task from the loopback server through the Downloader (URL session, main-queue
// delivery, chunk buffering) against one bare libcurl transfer of the same body, in the same run.
#include "bench/RatioReporter.h"
#include "kestrel/network/Downloader.h"
#include "platform-shims/foundation/RunLoop.h"
#include "tests/support/http/HttpTestServer.h"

#include <curl/curl.h>

#include <string>
#include <vector>

namespace {

// That is 10,485,760 bytes. The number goes into the request path, as /bytes/10485760, and both
// benchmarks compare the received size with it.
constexpr size_t BODY = 10 * 1024 * 1024;

// libcurl calls this once per received chunk, with the length as size * count. Returning any other
// number would make it abort the transfer with a write error.
size_t keep(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    body->append(data, size * count);
    return size * count;
}

void BM_Download_Baseline(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string url = kstest::processHttpTestServer().url("/bytes/" + std::to_string(BODY));
    for (auto _ : state) {
        std::string body;
        // A fresh handle per iteration means no connection is kept from the last one, so
        // connecting is part of the measured time.
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // A transfer that breaks off is noticed through the body size below.
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (body.size() != BODY) state.SkipWithError("short baseline body");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BODY));
}

void BM_Download_Ours(benchmark::State& state) {
    const std::string url = kstest::processHttpTestServer().url("/bytes/" + std::to_string(BODY));
    ks::network::Downloader downloader;
    size_t received = 0;
    bool done = false;
    downloader.onDataTaskSuccess = [&](const ks::network::DownloadTask&,
                                       const std::vector<unsigned char>& data) {
        received = data.size();
        done = true;
    };
    // Ending the wait here leaves received at 0, so a failed task is reported as a short body at
    // once instead of after the full minute.
    downloader.onTaskError = [&](const ks::network::DownloadTask&, int, int, const std::string&) {
        done = true;
    };
    for (auto _ : state) {
        done = false;
        received = 0;
        downloader.createDataTask(url, "bench");
        // Delivery is on the main queue, so this thread has to run the main loop for the callbacks
        // to fire. The predicate ends the wait once done is set; 60 seconds is the upper limit.
        ns::RunLoop::mainRunLoop()->runForSeconds(ns::DefaultRunLoopMode, 60.0,
                                                  [&] { return done; });
        if (received != BODY) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BODY));
}

} // namespace

// Wall time is what counts, since much of a download is spent waiting, which CPU time would leave
// out.
BENCHMARK(BM_Download_Baseline)
    ->Name("download_10mb/baseline")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Download_Ours)
    ->Name("download_10mb/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
