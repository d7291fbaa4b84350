#pragma once

// Benchmarks that measure a baseline beside our code in the same run name them ".../baseline..."
// and ".../ours..."; this reporter pairs them and prints the ratio after the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ks::bench {

// Keeps each benchmark's time per iteration by name, for the ratios. CPU time of the calling
// thread, since the machines are shared and wall time swings with their load; benchmarks whose
// work runs on other threads ask for real time (UseRealTime), and those keep their real time, or
// count their threads' CPU time themselves (UseManualTime), and those keep that.
// With --benchmark_repetitions it keeps the median and the minimum of the repetitions: CPU time
// here is bimodal (the same loop measures one time or nearly twice it), and the minimum is the
// figure that holds still from run to run. Colour codes only when the output is a terminal.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) != 0 ? OO_ColorTabular : OO_Tabular) {}

    std::map<std::string, double> timeNs; // the median, or the only run
    std::map<std::string, double> minNs;  // the fastest repetition
    std::map<std::string, int> runCount;  // repetitions seen

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            benchmark::BenchmarkName name = run.run_name;
            // Manual times (UseManualTime) are what the benchmark measured itself, kept as
            // real time.
            const bool realTime = name.time_type == "real_time" || name.time_type == "manual_time";
            name.time_type.clear(); // pairs are found by their plain names
            name.iterations.clear();
            name.min_time.clear();
            name.repetitions.clear();
            const double ns = (realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) *
                              timeUnitToNs(run.time_unit);
            const std::string key = name.str();
            // Repetitions report their runs first and their median last: the median wins.
            timeNs[key] = ns;
            if (median) continue;
            ++runCount[key];
            const auto found = minNs.find(key);
            if (found == minNs.end() || ns < found->second) minNs[key] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of a benchmark, or a negative number when it did not run.
    double find(const std::string& name) const { return lookup(timeNs, name); }
    double findMin(const std::string& name) const { return lookup(minNs, name); }
    int repetitions(const std::string& name) const {
        const auto found = runCount.find(name);
        return found == runCount.end() ? 0 : found->second;
    }

private:
    static double lookup(const std::map<std::string, double>& map, const std::string& name) {
        const auto found = map.find(name);
        return found == map.end() ? -1.0 : found->second;
    }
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

inline void printCosts(const RatioReporter& reporter);

// Prints "name: ours/baseline = R.RRx" for every "/ours" run whose "/baseline" twin ran (R below
// 1 means ours is faster). With repetitions the line gives the ratio of the two minimums first
// and the ratio of the two medians after it.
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
        double oursMin = reporter.findMin(name);
        double baseMin = reporter.findMin(baseName);
        std::string stem = name;
        stem.erase(at, 5);
        std::string note;
        for (const Floor& floor : floors) {
            const double floorNs = reporter.find(floor.benchmark);
            if (!stem.starts_with(floor.prefix) || floorNs < 0.0) continue;
            const double floorMin = reporter.findMin(floor.benchmark);
            ours -= floorNs;
            base -= floorNs;
            oursMin -= floorMin;
            baseMin -= floorMin;
            char text[96];
            std::snprintf(text, sizeof text, " (%s subtracted from both)", floor.benchmark.c_str());
            note = text;
        }
        if (base <= 0.0 || ours <= 0.0) continue;
        const int reps = std::min(reporter.repetitions(name), reporter.repetitions(baseName));
        if (reps > 1 && oursMin > 0.0 && baseMin > 0.0) {
            std::printf("%s: ours/baseline = %.2fx (min of %d), %.2fx (median)%s\n", stem.c_str(),
                        oursMin / baseMin, reps, ours / base, note.c_str());
        } else {
            std::printf("%s: ours/baseline = %.2fx%s\n", stem.c_str(), ours / base, note.c_str());
        }
    }
    printCosts(reporter);
}

// A time in the unit that reads best.
inline std::string formatNs(double ns) {
    char text[32];
    if (ns >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
}

// Prints "name: cost ours T, floor F" for every "/ours" run whose "/floor" twin ran: a floor
// skips work ours has to do (or is another case of ours), so the pair gets no ratio. With
// repetitions the times are the minimums.
inline void printCosts(const RatioReporter& reporter) {
    for (const auto& [name, oursNs] : reporter.timeNs) {
        const size_t at = name.find("/ours");
        if (at == std::string::npos) continue;
        std::string floorName = name;
        floorName.replace(at, 5, "/floor");
        const bool useMin = reporter.repetitions(name) > 1 && reporter.repetitions(floorName) > 1;
        const double ours = useMin ? reporter.findMin(name) : oursNs;
        const double floor = useMin ? reporter.findMin(floorName) : reporter.find(floorName);
        if (floor < 0.0 || ours < 0.0) continue;
        std::string stem = name;
        stem.erase(at, 5);
        std::printf("%s: cost ours %s, floor %s%s\n", stem.c_str(), formatNs(ours).c_str(),
                    formatNs(floor).c_str(), useMin ? " (min)" : "");
    }
}

// For a linearity claim: prints "name: cost ratio C for size ratio S (C/S = R)" for a benchmark
// run at two sizes, its rows named "<name>/<small>" and "<name>/<large>". R near 1 is linear;
// a quadratic cost shows R near S.
inline void printScaling(const RatioReporter& reporter, const std::string& name, long small,
                         long large) {
    const double smallNs = reporter.find(name + "/" + std::to_string(small));
    const double largeNs = reporter.find(name + "/" + std::to_string(large));
    if (smallNs <= 0.0 || largeNs < 0.0) return;
    const double cost = largeNs / smallNs;
    const double size = double(large) / double(small);
    // Linear: the larger size costs at most 1.2 times the size ratio more than the smaller.
    std::printf("%s: cost ratio %.2f for size ratio %.2f (cost/size = %.2f, %s)\n", name.c_str(),
                cost, size, cost / size, cost / size <= 1.2 ? "linear" : "NOT LINEAR");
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
