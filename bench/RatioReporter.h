#pragma once

// Benchmarks that measure a baseline beside our code in the same run name them ".../baseline..."
// and ".../ours..."; this reporter pairs them and prints the ratio after the run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ks::bench {

// Keeps each benchmark's time per iteration by name, for the ratios. CPU time of the calling
// thread, since the machines are shared and wall time swings with their load; benchmarks whose
// work runs on other threads ask for real time (UseRealTime), and those keep their real time.
// With --benchmark_repetitions the median is kept; the other aggregates get no ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> timeNs;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            benchmark::BenchmarkName name = run.run_name;
            const bool realTime = name.time_type == "real_time";
            name.time_type.clear(); // pairs are found by their plain names
            name.iterations.clear();
            name.min_time.clear();
            name.repetitions.clear();
            const double ns = realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            // Repetitions report their runs first and their median last: the median wins.
            timeNs[name.str()] = ns * timeUnitToNs(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of a benchmark, or a negative number when it did not run.
    double find(const std::string& name) const {
        const auto found = timeNs.find(name);
        return found == timeNs.end() ? -1.0 : found->second;
    }

private:
    // Adjusted times are in the benchmark's display unit.
    static double timeUnitToNs(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1.0;
        }
    }
};

// A time measured once and taken off both sides of the pairs whose name starts with prefix, so
// that their ratio is of the work itself (the script loop around a native call, say).
struct Floor {
    std::string prefix;
    std::string benchmark;
};

// Prints "name: ours/baseline = R.RRx" for every "/ours" run whose "/baseline" twin ran (R below
// 1 means ours is faster).
inline void printRatios(const RatioReporter& reporter, const std::vector<Floor>& floors = {}) {
#ifndef NDEBUG
    std::printf("(assertions on: release figures come from a build with -DKS_ASSERTIONS=OFF)\n");
#endif
    for (const auto& [name, oursNs] : reporter.timeNs) {
        const size_t at = name.find("/ours");
        if (at == std::string::npos) continue;
        std::string baseName = name;
        baseName.replace(at, 5, "/baseline");
        double ours = oursNs;
        double base = reporter.find(baseName);
        std::string stem = name;
        stem.erase(at, 5);
        std::string note;
        for (const Floor& floor : floors) {
            const double floorNs = reporter.find(floor.benchmark);
            if (!stem.starts_with(floor.prefix) || floorNs < 0.0) continue;
            ours -= floorNs;
            base -= floorNs;
            char text[96];
            std::snprintf(text, sizeof text, " (%s subtracted from both)", floor.benchmark.c_str());
            note = text;
        }
        if (base <= 0.0 || ours <= 0.0) continue;
        std::printf("%s: ours/baseline = %.2fx%s\n", stem.c_str(), ours / base, note.c_str());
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
