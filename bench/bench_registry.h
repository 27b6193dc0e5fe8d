// Registration helpers shared by the benchmark files; names say what is measured and at
// which size, e.g. "pass_lab/3840x2160".
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace huesift_bench {

inline void add_benchmark(const std::string& name, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), [fn](benchmark::State& s) {
        fn(s);
    })->Unit(benchmark::kMillisecond);
}

void register_pass_benchmarks();
void register_finish_benchmarks();
void register_colour_benchmarks();
void register_key_benchmarks();
void register_bridge_benchmarks();
void register_frame_list_benchmarks();

}  // namespace huesift_bench
