// 200 small GETs from the loopback server: through HttpClient (its four workers, the URL
// session per transfer, callbacks on the main thread) against four bare libcurl threads doing
// the same 200 transfers. Both count their answers: a lost callback fails the run.
#include "bench/RatioReporter.h"
#include "kestrel/core/platform/ApplicationRegistry.h"
#include "kestrel/foundation/Scheduler.h"
#include "kestrel/network/HttpClient.h"
#include "kestrel/network/HttpRequest.h"
#include "kestrel/network/HttpResponse.h"
#include "tests/support/SchedulerOnlyApplication.h"
#include "tests/support/http/HttpTestServer.h"

#include <curl/curl.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Must be a multiple of THREADS, since each thread makes REQUESTS / THREADS transfers, here 50.
// With 201 the integer division would still give 50 each, and the count of 200 would never match.
constexpr int REQUESTS = 200;
constexpr int THREADS = 4;

// libcurl takes any result other than the full byte count as a write error and aborts the
// transfer. Without a write function it would send the body to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_HttpGets_Baseline(benchmark::State& state) {
    // Done before the threads start, because curl_easy_init would otherwise run the global setup
    // itself, possibly from several threads at once.
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string url = kstest::processHttpTestServer().url("/bytes/64");
    for (auto _ : state) {
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // The lambda holds references to answered and url, which is valid because the threads
            // are joined before either goes out of scope.
            threads.emplace_back([&] {
                for (int i = 0; i < REQUESTS / THREADS; ++i) {
                    // A fresh handle for each transfer has no connection to reuse, so every GET
                    // pays for its own connect.
                    CURL* curl = curl_easy_init();
                    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
                    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
                    if (curl_easy_perform(curl) == CURLE_OK) ++answered;
                    curl_easy_cleanup(curl);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        if (answered != REQUESTS) state.SkipWithError("a baseline transfer failed");
    }
}

void BM_HttpGets_Ours(benchmark::State& state) {
    auto application =
        ks::ApplicationRegistry::getInstance()->createApplication<kstest::SchedulerOnlyApplication>(
            0, nullptr);
    auto* app = static_cast<kstest::SchedulerOnlyApplication*>(application.get());
    const std::string url = kstest::processHttpTestServer().url("/bytes/64");
    for (auto _ : state) {
        // A plain int is enough here, unlike the baseline's atomic: the callbacks run on this
        // thread, inside runPostedFunctions. They refer to this variable, so the iteration has to
        // wait for them before it ends.
        int answered = 0;
        for (int i = 0; i < REQUESTS; ++i) {
            auto* request = new ks::network::HttpRequest();
            request->type = ks::network::HttpRequest::Type::GET;
            request->url = url;
            request->callback = [&answered](ks::network::HttpClient*,
                                            ks::network::HttpResponse* response) {
                // A failed or wrongly sized answer is not counted, so it ends in the same error as
                // a callback that never came.
                if (response->succeed && response->responseData.size() == 64) ++answered;
            };
            ks::network::HttpClient::getInstance()->sendImmediate(request);
        }
        // The main thread's side: run the posted callbacks until all have come (bounded).
        for (int spins = 0; answered < REQUESTS && spins < 200000; ++spins) {
            app->engine->scheduler->runPostedFunctions();
            // The pause leaves the core to the workers. With 200000 spins of at least 50
            // microseconds, the wait gives up after roughly ten seconds or more.
            if (answered < REQUESTS) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (answered != REQUESTS) state.SkipWithError("a callback was lost");
    }
    // The client goes before the application, while the scheduler that its callbacks are posted to
    // still exists.
    ks::network::HttpClient::destroyInstance();
    ks::ApplicationRegistry::getInstance()->releaseAllApplications();
}

} // namespace

// Real time is the measure because the calling thread mostly joins or sleeps, and its CPU time
// would miss the transfers. Five fixed iterations make 1000 GETs a side.
BENCHMARK(BM_HttpGets_Baseline)->Name("http_200_gets/baseline")->Iterations(5)->UseRealTime();
BENCHMARK(BM_HttpGets_Ours)->Name("http_200_gets/ours")->Iterations(5)->UseRealTime();

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
