// One more frame of a shot through the session, 1920x1080: in this process on the Linux module,
// and through the bridge on the Windows module under wine (run when the Windows build and wine
// are here, skipped with a note otherwise). The bridged run also gives the child's own time
// for the frame (the module's work and its host's, timed inside the child), and what is left of
// the wall time is the bridge's overhead: the layer and the keyed frame through the shared
// memory, both copies, and a round trip for each call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_registry.h"
#include "bench_setup.h"
#include "bridge/bridge.h"
#include "session/session.h"

namespace huesift_bench {
namespace {

namespace hs = huesift_session;
using Clock = std::chrono::steady_clock;

std::string windows_module() {
    if (const char* dir = std::getenv("HUESIFT_WIN32_BIN_DIR"); dir != nullptr && *dir != 0)
        return std::string(dir) + "/Huesift.kqx";
    return HUESIFT_WIN32_BIN_DIR "/Huesift.kqx";
}

// Why the bridged run cannot be timed here, or "".
std::string bridge_missing() {
    const std::filesystem::path module = windows_module();
    if (!std::filesystem::exists(module) ||
        !std::filesystem::exists(module.parent_path() / "huesift_bridge_child.exe"))
        return "the Windows build is missing in " + module.parent_path().string() +
               " (make win32 builds it): the bridge is not timed";
    if (std::system("command -v wine >/dev/null 2>&1") != 0)
        return "wine is not installed (scripts/install-deps.sh --win32): the bridge is not timed";
    return "";
}

void next_frame(benchmark::State& state, const std::string& module_path) {
    std::unique_ptr<hs::Session> s;
    try {
        s = hs::open_session({module_path});
        hostsim::LayerSetup first{green_screen(HD)};
        hs::set_layer(*s, std::move(first));
        const Ranges r = ranges_for(SPACE_LAB);
        const int32_t values[] = {r.fuzziness, SPACE_LAB, r.min1, r.max1,
                                  r.min2,      r.max2,    r.min3, r.max3};
        for (int32_t i = 0; i < 8; ++i)
            hs::set_value(*s, hs::SESSION_PARAM_FUZZINESS + i, values[i]);
    } catch (const hs::SessionError& e) {
        state.SkipWithError(e.what());
        return;
    }
    hostsim::RgbaImage keyed;
    double wall_ms = 0, child_ms = 0, render_ms = 0;
    for (auto _ : state) {
        // The decoder's frame, handed over as a shot hands each frame to the session.
        hostsim::LayerSetup layer{green_screen(HD)};
        const auto start = Clock::now();
        const int64_t before = huesift_bridge::child_session_microseconds(*s);
        hs::set_layer(*s, std::move(layer));
        const int64_t between = huesift_bridge::child_session_microseconds(*s);
        hs::render(*s, keyed);
        const int64_t after = huesift_bridge::child_session_microseconds(*s);
        wall_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        child_ms += (after - before) / 1000.0;
        render_ms += (after - between) / 1000.0;
        benchmark::DoNotOptimize(keyed.pixels.data());
    }
    state.counters["px"] = benchmark::Counter(double(HD.width) * HD.height);
    if (s->remote) {
        const auto per_frame = benchmark::Counter::kAvgIterations;
        state.counters["child_ms"] = benchmark::Counter(child_ms, per_frame);
        state.counters["module_render_ms"] = benchmark::Counter(render_ms, per_frame);
        state.counters["overhead_ms"] = benchmark::Counter(wall_ms - child_ms, per_frame);
        state.counters["overhead_x_render"] =
            benchmark::Counter(render_ms > 0 ? (wall_ms - child_ms) / render_ms : 0);
    }
    try {
        hs::finish(*s);
    } catch (const hs::SessionError& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

void register_bridge_benchmarks() {
    const std::string at = "/" + size_name(HD);
    // Real time: a bridged frame's work is the child's, which this process's clock does not see.
    benchmark::RegisterBenchmark(
        ("key_session_next_frame" + at).c_str(),
        [](benchmark::State& s) { next_frame(s, hs::default_module_path()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("key_bridge_next_frame" + at).c_str(),
                                 [](benchmark::State& s) {
                                     const std::string missing = bridge_missing();
                                     if (!missing.empty()) {
                                         s.SkipWithError(missing.c_str());
                                         return;
                                     }
                                     next_frame(s, windows_module());
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace huesift_bench
