// The benchmark program: every benchmark in a fixed order, the frame copy of each size first,
// so that each run can be given as a ratio to the copy of its own size in the same run.  The
// console shows, and the JSON file records, two counters per run besides Google Benchmark's
// own: ns_per_px and x_copy.  A table of them closes the console output.  make bench repeats
// each benchmark and reports the mean, median and spread; the table gives the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "bench_setup.h"
#include "keying/matte_fast.h"

namespace {

// ns per pixel of the copies seen so far, by size ("3840x2160").
std::map<std::string, double> copy_ns;

struct Row {
    std::string name;
    double ms;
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

// Adds ns_per_px and x_copy to every run that counts its pixels.  With repetitions, the
// medians make the table and the copy figures the ratios use.
std::vector<benchmark::BenchmarkReporter::Run> annotate(
    const std::vector<benchmark::BenchmarkReporter::Run>& runs, bool record) {
    std::vector<benchmark::BenchmarkReporter::Run> out = runs;
    const bool repeated = std::any_of(runs.begin(), runs.end(), [](const auto& run) {
        return run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate;
    });
    for (auto& run : out) {
        const auto px = run.counters.find("px");
        if (run.error_occurred || px == run.counters.end() || px->second.value <= 0) continue;
        const bool aggregate = run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate;
        if (aggregate && run.aggregate_name != "mean" && run.aggregate_name != "median") {
            continue;  // spreads, not times
        }
        const bool representative = repeated ? aggregate && run.aggregate_name == "median" : true;
        const std::string name = run.run_name.str();
        const double run_ns = to_ns(run.GetAdjustedRealTime(), run.time_unit);
        const double ns = run_ns / px->second.value;
        const std::string size = size_of(name);
        const bool is_copy = name.rfind("copy/", 0) == 0;
        if (is_copy && record && representative) copy_ns[size] = ns;
        run.counters["ns_per_px"] = benchmark::Counter(ns);
        // The end-to-end runs and the codec are dominated by file work; a ratio to the copy
        // says nothing.
        const bool compared = name.rfind("key_", 0) != 0 && name.rfind("png_", 0) != 0;
        const auto copy = copy_ns.find(size);
        double ratio = 0;
        if (compared && copy != copy_ns.end() && copy->second > 0) {
            ratio = ns / copy->second;
            run.counters["x_copy"] = benchmark::Counter(ratio);
        }
        if (record && representative) table.push_back({name, run_ns / 1e6, ns, ratio});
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
        std::printf("\n| benchmark | ms | ns/px | x copy |\n|---|---:|---:|---:|\n");
        for (const Row& r : table) {
            std::printf("| %s | %.3f | %.3f |", r.name.c_str(), r.ms, r.ns_per_px);
            if (r.x_copy > 0) {
                std::printf(" %.2f |\n", r.x_copy);
            } else {
                std::printf(" |\n");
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
    // Which kernels the module's passes use here, for the record of the run.
    benchmark::AddCustomContext("matte_isa", huesift::matte_isa_name(huesift::matte_active_isa()));
    huesift_bench::keep_freed_frames(true);
    huesift_bench::register_pass_benchmarks();
    huesift_bench::register_finish_benchmarks();
    huesift_bench::register_colour_benchmarks();
    huesift_bench::register_key_benchmarks();
    huesift_bench::register_bridge_benchmarks();
    huesift_bench::register_frame_list_benchmarks();
    ConsoleWithRatios console;
    JsonWithRatios json;
    benchmark::RunSpecifiedBenchmarks(&console, &json);
    benchmark::Shutdown();
    return 0;
}
