// The finishing stages after the key on the 1920x1080 test plate, as render_<space> times the
// module's render of a frame of that size: every stage on (finish_all) and each alone, on one
// thread, and every stage on with one thread a core (finish_all_threads). The matte is the
// module's own key of the plate through the host session (Lab, picks on the screen); the
// colour is the plate in 16 bits.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "bench_setup.h"
#include "finish/finish.h"
#include "finish/test_plate.h"
#include "session/session.h"

namespace huesift_bench {
namespace {

namespace hf = huesift_finish;
namespace hs = huesift_session;

struct FinishFixture {
    hf::TestPlate plate;
    media::Picture colour;
    std::vector<float> alpha;

    FinishFixture() : plate(hf::make_test_plate(HD.width, HD.height)) {
        colour = media::straight_integer(plate.picture);
        std::unique_ptr<hs::Session> s = hs::open_session({hs::default_module_path()});
        hostsim::LayerSetup layer;
        layer.image = hostsim::make_rgba_image(HD.width, HD.height);
        layer.image.pixels = hf::plate_argb(plate);
        hs::set_layer(*s, std::move(layer));
        hs::set_value(*s, hs::SESSION_PARAM_COLOR_SPACE, 1);
        hs::set_value(*s, hs::SESSION_PARAM_FUZZINESS, 100);
        for (size_t i = 0; i < plate.screen_points.size(); ++i) {
            const hf::PlatePoint p = plate.screen_points[i];
            hs::pick(*s, i == 0 ? hs::SESSION_TOOL_KEY : hs::SESSION_TOOL_ADD, {p.x, p.y}, false,
                     "pick");
        }
        hostsim::RgbaImage keyed;
        hs::render(*s, keyed);
        hs::finish(*s);
        alpha = hf::alpha_from_argb(keyed.pixels);
    }
};

const FinishFixture& fixture() {
    static const FinishFixture f;
    return f;
}

// Every stage on: a feathered garbage polygon round the figure and a holdout on the body,
// the levels and spread that finish the plate's key, a light soften, and a full despill.
hf::FinishSettings all_stages() {
    const double w = HD.width, h = HD.height;
    hf::FinishSettings s;
    hf::Shape garbage;
    garbage.feather = 8;
    garbage.keys = {
        {0, {{0.08 * w, 0.05 * h}, {0.92 * w, 0.05 * h}, {0.97 * w, h + 10}, {0.03 * w, h + 10}}}};
    hf::Shape holdout;
    holdout.role = hf::ShapeRole::holdout;
    holdout.kind = hf::ShapeKind::rectangle;
    holdout.feather = 4;
    holdout.keys = {{0, {{0.35 * w, 0.8 * h}, {0.65 * w, h}}}};
    s.shapes = {garbage, holdout};
    s.levels = {0, 0.65, 3};
    s.choke.amount = -0.25;
    s.soften.radius = 1;
    s.despill = {1, hf::DespillLimit::average, fixture().plate.screen};
    return s;
}

// The stages on a fresh copy of the key's matte and the plate's colour each time, the copies
// left out of the time.
void finish(benchmark::State& state, const hf::FinishSettings& settings, int threads) {
    const FinishFixture& f = fixture();
    media::Picture colour;
    std::vector<float> alpha;
    for (auto _ : state) {
        state.PauseTiming();
        colour = f.colour;
        alpha = f.alpha;
        state.ResumeTiming();
        hf::apply_finishing(settings, 0, colour, alpha, threads);
        benchmark::ClobberMemory();
    }
    state.counters["px"] = benchmark::Counter(double(HD.width) * HD.height);
}

hf::FinishSettings only(void (*keep)(hf::FinishSettings&, const hf::FinishSettings&)) {
    hf::FinishSettings s;
    keep(s, all_stages());
    return s;
}

}  // namespace

void register_finish_benchmarks() {
    const std::string at = "/" + size_name(HD);
    add_benchmark("finish_all" + at, [](benchmark::State& s) { finish(s, all_stages(), 1); });
    add_benchmark("finish_all_threads" + at,
                  [](benchmark::State& s) { finish(s, all_stages(), 0); });
    struct Stage {
        const char* name;
        void (*keep)(hf::FinishSettings&, const hf::FinishSettings&);
    };
    static const Stage STAGES[] = {
        {"shapes", [](hf::FinishSettings& s, const hf::FinishSettings& a) { s.shapes = a.shapes; }},
        {"levels", [](hf::FinishSettings& s, const hf::FinishSettings& a) { s.levels = a.levels; }},
        {"choke", [](hf::FinishSettings& s, const hf::FinishSettings& a) { s.choke = a.choke; }},
        {"soften", [](hf::FinishSettings& s, const hf::FinishSettings& a) { s.soften = a.soften; }},
        {"despill",
         [](hf::FinishSettings& s, const hf::FinishSettings& a) { s.despill = a.despill; }},
    };
    for (const Stage& stage : STAGES) {
        add_benchmark(std::string("finish_") + stage.name + at,
                      [&stage](benchmark::State& s) { finish(s, only(stage.keep), 1); });
    }
}

}  // namespace huesift_bench
