// The frames of a run from its list: a list far longer than the shot, overlapping stepped
// items, and a sequence spanning a billion frames, each split by the frames there.
#include <string>
#include <vector>

#include "app/frame_list.h"
#include "bench_registry.h"

namespace huesift_bench {
namespace {

using namespace huesift_app;

void share(benchmark::State& state, const FrameList& list, std::vector<FrameRange> there) {
    for (auto _ : state) {
        FrameShare s = share_frames(list, Chunk{}, there);
        benchmark::DoNotOptimize(s.present.data());
    }
}

}  // namespace

void register_frame_list_benchmarks() {
    const std::vector<FrameRange> twenty = {{1, 20}};
    add_benchmark("frame_share/1-10000000_over_20", [twenty](benchmark::State& s) {
        share(s, parse_frame_list("--frames", "1-10000000"), twenty);
    });
    // Overlapping items go frame by frame: the dearest list there is.
    add_benchmark("frame_share/1-9999999x2,2-9999999x3_over_20", [twenty](benchmark::State& s) {
        share(s, parse_frame_list("--frames", "1-9999999x2,2-9999999x3"), twenty);
    });
    add_benchmark("frame_share/span_of_1999999999_over_3", [](benchmark::State& s) {
        share(s, frame_span(-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT), {{-5, -5}, {7, 8}});
    });
}

}  // namespace huesift_bench
