// The benchmark program: every benchmark in a fixed order, the frame copy of each size first,
// so that each run can be given as a ratio to the copy of its own size in the same run.  The
// console shows, and the JSON file records, two counters per run besides Google Benchmark's
// own: ns_per_px and x_copy.  A table of them closes the console output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_registry.h"

namespace {

// ns per pixel of the copies seen so far, by size ("3840x2160").
std::map<std::string, double> copy_ns;

struct Row {
    std::string name;
    double ns_per_px;
    double x_copy;
};
std::vector<Row> table;

std::string size_of(const std::string& name) {
    const size_t slash = name.find('/');
    if (slash == std::string::npos) return "";
    const size_t end = name.find('/', slash + 1);
    return name.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
}

double to_ns(double time, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kSecond:
            return time * 1e9;
        case benchmark::kMillisecond:
            return time * 1e6;
        case benchmark::kMicrosecond:
            return time * 1e3;
        default:
            return time;
    }
}

// Adds ns_per_px and x_copy to every run that counts its pixels.
std::vector<benchmark::BenchmarkReporter::Run> annotate(
    const std::vector<benchmark::BenchmarkReporter::Run>& runs, bool record) {
    std::vector<benchmark::BenchmarkReporter::Run> out = runs;
    for (auto& run : out) {
        const auto px = run.counters.find("px");
        if (run.error_occurred || px == run.counters.end() || px->second.value <= 0) continue;
        const std::string name = run.benchmark_name();
        const double ns = to_ns(run.GetAdjustedRealTime(), run.time_unit) / px->second.value;
        const std::string size = size_of(name);
        if (name.rfind("copy/", 0) == 0 && record) copy_ns[size] = ns;
        run.counters["ns_per_px"] = benchmark::Counter(ns);
        const auto copy = copy_ns.find(size);
        double ratio = 0;
        if (copy != copy_ns.end() && copy->second > 0) {
            ratio = ns / copy->second;
            run.counters["x_copy"] = benchmark::Counter(ratio);
        }
        if (record) table.push_back({name, ns, ratio});
    }
    return out;
}

class ConsoleWithRatios : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(annotate(runs, true));
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n| benchmark | ns/px | x copy |\n|---|---:|---:|\n");
        for (const Row& r : table) {
            if (r.x_copy > 0) {
                std::printf("| %s | %.3f | %.2f |\n", r.name.c_str(), r.ns_per_px, r.x_copy);
            } else {
                std::printf("| %s | %.3f | |\n", r.name.c_str(), r.ns_per_px);
            }
        }
        std::fflush(stdout);
    }
};

// The display reporter sees each run first and records the copies; this one only annotates.
class JsonWithRatios : public benchmark::JSONReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        JSONReporter::ReportRuns(annotate(runs, false));
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    huesift_bench::register_pass_benchmarks();
    huesift_bench::register_key_benchmarks();
    ConsoleWithRatios console;
    JsonWithRatios json;
    benchmark::RunSpecifiedBenchmarks(&console, &json);
    benchmark::Shutdown();
    return 0;
}
