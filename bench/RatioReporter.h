#pragma once

// Benchmarks that measure a baseline beside our code in the same run name them ".../baseline..."
// and ".../ours..."; this reporter pairs them and prints the ratio after the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ks::bench {

// Keeps each run's real time by name ("/real_time" dropped) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> timeNs;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            if (name.ends_with("/real_time")) name.resize(name.size() - 10);
            timeNs[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Prints "name: ours/baseline time = Rx (1/R the throughput)" for every "/ours" run whose
// "/baseline" twin ran.
inline void printRatios(const RatioReporter& reporter) {
    for (const auto& [name, ours] : reporter.timeNs) {
        const size_t at = name.find("/ours");
        if (at == std::string::npos) continue;
        std::string baseName = name;
        baseName.replace(at, 5, "/baseline");
        const auto base = reporter.timeNs.find(baseName);
        if (base == reporter.timeNs.end() || base->second <= 0.0 || ours <= 0.0) continue;
        std::string stem = name;
        stem.erase(at, 5);
        std::printf("%s: ours/baseline time = %.2fx (%.2fx the throughput)\n", stem.c_str(),
                    ours / base->second, base->second / ours);
    }
}

// The whole main of a benchmark program that only needs the ratios.
inline int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace ks::bench
