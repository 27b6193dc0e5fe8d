// `huesift key` on a 3840x2160 PNG, end to end and in its three stages: decoding the file,
// keying it through our host and the module, and encoding the keyed image; the host's work for
// each further frame of a shot; and the keyed frame through the PNG codec, on one thread and
// on every core, against the path PNG files took before it (OpenImageIO's libpng and zlib).
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/frame_source.h"
#include "app/image_files.h"
#include "app/output_files.h"
#include "app/still_run.h"
#include "bench_registry.h"
#include "bench_setup.h"
#include "media/png_codec.h"

namespace huesift_bench {
namespace {

namespace fs = std::filesystem;

// A folder of this run's own, with the frame written as a PNG.
struct KeyFixture {
    fs::path dir;
    std::string input;
    KeyFixture() {
        dir = fs::temp_directory_path() / ("huesift-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        input = (dir / "greenscreen.png").string();
        huesift_app::StagedOutputs staged;
        staged.stage_image(input, "INPUT", green_screen(UHD), huesift_app::OutputKind::ARGB);
        staged.commit();
    }
    ~KeyFixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

KeyFixture& fixture() {
    static KeyFixture f;
    return f;
}

huesift_app::KeySettings settings() {
    huesift_app::KeySettings s;
    s.module_path = huesift_app::default_module_path();
    s.show_progress = false;
    const Ranges r = ranges_for(SPACE_LAB);
    s.settings = {{PARAM_COLOR_SPACE, SPACE_LAB, "color_space"},
                  {PARAM_FUZZINESS, r.fuzziness, "fuzziness"},
                  {PARAM_MIN1, r.min1, "min1"},
                  {PARAM_MAX1, r.max1, "max1"},
                  {PARAM_MIN2, r.min2, "min2"},
                  {PARAM_MAX2, r.max2, "max2"},
                  {PARAM_MIN3, r.min3, "min3"},
                  {PARAM_MAX3, r.max3, "max3"}};
    return s;
}

void set_pixels(benchmark::State& state) {
    state.counters["px"] = benchmark::Counter(double(UHD.width) * UHD.height);
}

void key_decode(benchmark::State& state) {
    const std::string input = fixture().input;
    for (auto _ : state) {
        benchmark::DoNotOptimize(huesift_app::read_layer_file(input, "INPUT"));
    }
    set_pixels(state);
}

// Everything between the files: loading the module, the host's commands, the render.  With
// `fresh` memory, as a single command has it, every frame buffer is mapped and cleared anew.
void key_render(benchmark::State& state, bool fresh) {
    const hostsim::RgbaImage image = huesift_app::read_layer_file(fixture().input, "INPUT");
    const huesift_app::KeySettings s = settings();
    keep_freed_frames(!fresh);
    for (auto _ : state) benchmark::DoNotOptimize(huesift_app::key_image(image, s));
    keep_freed_frames(true);
    set_pixels(state);
}

// The host's work for one more frame of a shot, with the module loaded and its instance
// made once: the new frame as the layer, the render cycle, the keyed frame handed back.
void key_next_frame(benchmark::State& state) {
    // The decoder's frame, copied in by the host as a front end that reuses its buffer has it.
    const hostsim::LayerSetup layer{huesift_app::read_layer_file(fixture().input, "INPUT")};
    const huesift_app::KeySettings s = settings();
    std::unique_ptr<hostsim::Module> module = huesift_app::load_module_or_throw(s.module_path);
    hostsim::Host host(*module);
    hostsim::start_effect(host);
    const hostsim::InstanceId instance = hostsim::add_instance(host, layer);
    hostsim::init_instance(host, instance);
    for (const huesift_app::ParamSetting& p : s.settings) {
        hostsim::set_param_value(host, instance, p.index, p.value);
    }
    hostsim::RgbaImage keyed;
    int32_t result = 0;
    for (auto _ : state) {
        hostsim::set_layer(host, instance, layer);
        result |= hostsim::render_frame(host, instance, keyed).result;
        benchmark::DoNotOptimize(keyed.pixels.data());
    }
    hostsim::finish_effect(host);
    if (result != 0) state.SkipWithError("a render failed");
    set_pixels(state);
}

void key_encode(benchmark::State& state) {
    const hostsim::RgbaImage image = huesift_app::read_layer_file(fixture().input, "INPUT");
    const huesift_app::KeyResult keyed = huesift_app::key_image(image, settings());
    const std::string output = (fixture().dir / "keyed.png").string();
    for (auto _ : state) {
        huesift_app::StagedOutputs staged;  // removes its temporary file when it goes
        staged.stage_image(output, "OUTPUT", keyed.keyed, huesift_app::OutputKind::ARGB);
    }
    set_pixels(state);
}

void key_end_to_end(benchmark::State& state) {
    huesift_app::KeyFiles files;
    files.input = fixture().input;
    files.output = (fixture().dir / "keyed.png").string();
    const huesift_app::KeySettings s = settings();
    for (auto _ : state) huesift_app::run_key(files, s);
    set_pixels(state);
}

// The keyed frame of a size as RGBA samples, made once.
const std::vector<uint8_t>& keyed_rgba(FrameSize size) {
    static std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> frames;
    auto found = frames.find({size.width, size.height});
    if (found == frames.end()) {
        const huesift_app::KeyResult keyed = huesift_app::key_image(green_screen(size), settings());
        std::vector<uint8_t> rgba(keyed.keyed.pixels.size());
        for (size_t i = 0; i < rgba.size(); i += 4) {
            const uint8_t* argb = &keyed.keyed.pixels[i];
            rgba[i] = argb[1];
            rgba[i + 1] = argb[2];
            rgba[i + 2] = argb[3];
            rgba[i + 3] = argb[0];
        }
        found = frames.emplace(std::pair{size.width, size.height}, std::move(rgba)).first;
    }
    return found->second;
}

// What the program writes (level 1, the SUB filter), on `threads` threads.
media::PngEncoding png_encoding(int threads) {
    media::PngEncoding encoding;
    encoding.threads = threads;
    return encoding;
}

int every_core() {
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

void png_encode(benchmark::State& state, FrameSize size, int threads) {
    const media::PngPixels pixels{{size.width, size.height, 4, 8}, keyed_rgba(size), {}};
    for (auto _ : state) benchmark::DoNotOptimize(media::encode_png(pixels, png_encoding(threads)));
    state.counters["px"] = benchmark::Counter(double(size.width) * size.height);
}

void png_decode(benchmark::State& state, FrameSize size) {
    const media::PngPixels pixels{{size.width, size.height, 4, 8}, keyed_rgba(size), {}};
    const std::vector<uint8_t> file = media::encode_png(pixels, png_encoding(every_core()));
    for (auto _ : state) benchmark::DoNotOptimize(media::decode_png(file));
    state.counters["px"] = benchmark::Counter(double(size.width) * size.height);
}

// OpenImageIO's PNG writer as the program drove it before the codec: zlib level 1, SUB.
std::vector<unsigned char> zlib_encode(FrameSize size) {
    std::vector<unsigned char> file;
    OIIO::Filesystem::IOVecOutput memory(file);
    auto out = OIIO::ImageOutput::create("png");
    out->set_ioproxy(&memory);
    OIIO::ImageSpec layout(size.width, size.height, 4, OIIO::TypeDesc::UINT8);
    layout.attribute("oiio:UnassociatedAlpha", 1);
    layout.attribute("png:compressionLevel", 1);
    layout.attribute("png:filter", 0x10);
    out->open("memory.png", layout);
    out->write_image(OIIO::TypeDesc::UINT8, keyed_rgba(size).data());
    out->close();
    return file;
}

void png_encode_zlib(benchmark::State& state, FrameSize size) {
    for (auto _ : state) benchmark::DoNotOptimize(zlib_encode(size));
    state.counters["px"] = benchmark::Counter(double(size.width) * size.height);
}

// OpenImageIO's PNG reader (libpng and zlib) on its own file of the frame.
void png_decode_zlib(benchmark::State& state, FrameSize size) {
    std::vector<unsigned char> file = zlib_encode(size);
    std::vector<uint8_t> pixels(size_t(size.width) * size.height * 4);
    for (auto _ : state) {
        OIIO::Filesystem::IOMemReader memory(file.data(), file.size());
        auto in = OIIO::ImageInput::create("png");
        in->set_ioproxy(&memory);
        OIIO::ImageSpec config, layout;
        config.attribute("oiio:UnassociatedAlpha", 1);
        in->open("memory.png", layout, config);
        in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["px"] = benchmark::Counter(double(size.width) * size.height);
}

}  // namespace

void register_key_benchmarks() {
    const std::string at = "/" + size_name(UHD);
    add_benchmark("key_decode" + at, key_decode);
    add_benchmark("key_render" + at, [](benchmark::State& s) { key_render(s, false); });
    add_benchmark("key_render_fresh" + at, [](benchmark::State& s) { key_render(s, true); });
    add_benchmark("key_next_frame" + at, key_next_frame);
    add_benchmark("key_encode" + at, key_encode);
    add_benchmark("key_end_to_end" + at, key_end_to_end);
    for (FrameSize size : {HD, UHD}) {
        // Appended, not added: gcc 12 warns falsely of overlapping copies in "a" + string.
        auto name = [size](const char* stage) {
            std::string text = stage;
            text += '/';
            text += size_name(size);
            return text;
        };
        add_benchmark(name("png_encode"), [size](benchmark::State& s) { png_encode(s, size, 1); });
        add_benchmark(name("png_encode_every_core"),
                      [size](benchmark::State& s) { png_encode(s, size, every_core()); });
        add_benchmark(name("png_encode_zlib"),
                      [size](benchmark::State& s) { png_encode_zlib(s, size); });
        add_benchmark(name("png_decode"), [size](benchmark::State& s) { png_decode(s, size); });
        add_benchmark(name("png_decode_zlib"),
                      [size](benchmark::State& s) { png_decode_zlib(s, size); });
    }
}

}  // namespace huesift_bench
