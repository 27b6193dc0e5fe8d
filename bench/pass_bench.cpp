// The output passes against the frame copy, the render command as a whole and one drag step
// of the panel, at 1920x1080 and 3840x2160.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench_registry.h"
#include "bench_setup.h"
#include "keying/matte.h"
#include "keying/matte_fast.h"
#include "keying/matte_reference.h"
#include "keying/range_table.h"
#include "keying/render.h"

namespace huesift_bench {
namespace {

using Pass = int32_t (*)(ParamRecord**, HostInput*, const uint8_t*, const uint8_t*, const uint8_t*,
                         ImageWorld*);

struct SpaceCase {
    const char* name;
    int32_t space;
    Pass scalar;
    Pass pass;
};
const SpaceCase SPACES[] = {
    {"rgb", SPACE_RGB, apply_matte_rgb_reference, apply_matte_rgb},
    {"yuv", SPACE_YUV, apply_matte_yuv_reference, apply_matte_yuv},
    {"lab", SPACE_LAB, apply_matte_lab_reference, apply_matte_lab},
};

void set_pixels(benchmark::State& state, int64_t pixels) {
    state.counters["px"] = benchmark::Counter(double(pixels));
}

// memcpy of the input into the output: what a pass that reads and writes every pixel once
// cannot beat.
void copy_frame(benchmark::State& state, FrameSize size) {
    BenchHost host(size, SPACE_RGB);
    for (auto _ : state) {
        std::memcpy(host.output_pixels, host.input_pixels, host.frame_bytes);
        benchmark::ClobberMemory();
    }
    set_pixels(state, host.pixels());
}

// A pass as the module runs it; `isa` forces one instruction set (-1: the module's choice).
void run_pass(benchmark::State& state, FrameSize size, const SpaceCase& c, Pass pass, int isa) {
    BenchHost host(size, c.space);
    if (isa >= 0 && !matte_force_isa(static_cast<MatteIsa>(isa))) {
        state.SkipWithError("instruction set not available");
        return;
    }
    int32_t result = 0;
    for (auto _ : state) {
        result |= pass(host.params, &host.input, host.table1.data(), host.table2.data(),
                       host.table3.data(), &host.output_world);
        benchmark::ClobberMemory();
    }
    matte_unforce_isa();
    if (result != 0) state.SkipWithError("the pass failed");
    set_pixels(state, host.pixels());
    state.counters["keyed_share"] = benchmark::Counter(host.keyed_share());
}

// The render command: range tables, preview refresh and conversion, preview matte, pass.
void run_render(benchmark::State& state, FrameSize size, const SpaceCase& c) {
    BenchHost host(size, c.space);
    int32_t result = 0;
    for (auto _ : state) {
        result |= render_command(&host.input, &host.output, host.params, &host.output_world);
        benchmark::ClobberMemory();
    }
    if (result != 0) state.SkipWithError("the render failed");
    set_pixels(state, host.pixels());
}

// One mouse step of an eyedropper drag: the three range tables and the preview matte.
void drag_step(benchmark::State& state) {
    BenchHost host(HD, SPACE_LAB);
    render_command(&host.input, &host.output, host.params, &host.output_world);
    uint8_t t1[256], t2[256], t3[256];
    int32_t step = 0;
    for (auto _ : state) {
        host.records[PARAM_MAX2].u.value = 60 + (step++ & 31);  // the drag widens a range
        build_range_tables(host.params, t1, t2, t3);
        compute_preview_matte(&host.input, t1, t2, t3);
        benchmark::ClobberMemory();
    }
    set_pixels(state, int64_t(host.state.source_preview.width) * host.state.source_preview.height);
}

}  // namespace

void register_pass_benchmarks() {
    for (const FrameSize size : {HD, UHD}) {
        const std::string at = "/" + size_name(size);
        add_benchmark("copy" + at, [size](benchmark::State& s) { copy_frame(s, size); });
        for (const SpaceCase& c : SPACES) {
            add_benchmark(std::string("scalar_") + c.name + at,
                          [size, &c](benchmark::State& s) { run_pass(s, size, c, c.scalar, -1); });
        }
        for (const SpaceCase& c : SPACES) {
            add_benchmark(std::string("pass_") + c.name + at,
                          [size, &c](benchmark::State& s) { run_pass(s, size, c, c.pass, -1); });
        }
        // Each instruction set the processor has, forced in turn.
        for (const SpaceCase& c : SPACES) {
            for (int isa = 0; isa < MATTE_ISA_COUNT; ++isa) {
                if (!matte_isa_available(static_cast<MatteIsa>(isa))) continue;
                std::string name = std::string("kernel_") + c.name + "_" +
                                   matte_isa_name(static_cast<MatteIsa>(isa)) + at;
                add_benchmark(name, [size, &c, isa](benchmark::State& s) {
                    run_pass(s, size, c, c.pass, isa);
                });
            }
        }
        for (const SpaceCase& c : SPACES) {
            add_benchmark(std::string("render_") + c.name + at,
                          [size, &c](benchmark::State& s) { run_render(s, size, c); });
        }
    }
    add_benchmark("drag_step/180x101", drag_step);
}

}  // namespace huesift_bench
