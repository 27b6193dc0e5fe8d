// The PNG codec on one frame of raw samples, for make bench-png (bench/shots/png_compression.py):
// encodes it `runs` times, writes the file, decodes that `runs` times and checks that it reads
// back to the samples, then prints one line of JSON with the medians.
//
//   huesift_png_bench RAW WIDTH HEIGHT CHANNELS DEPTH LEVEL FILTER THREADS RUNS OUT
//
// RAW holds the samples interleaved, rows packed (16-bit ones big-endian, as FFmpeg's
// rgba64be); FILTER is none, sub, up, average, paeth or adaptive; THREADS 0 is every core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "media/png_codec.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <typename Step>
double seconds(Step step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "huesift_png_bench: %s\n", why.c_str());
    std::exit(1);
}

media::PngFilter filter_named(const std::string& name) {
    const char* names[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i]) return media::PngFilter(i);
    fail("no filter '" + name + "'");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 11)
        fail(
            "usage: huesift_png_bench RAW WIDTH HEIGHT CHANNELS DEPTH LEVEL FILTER THREADS "
            "RUNS OUT");
    std::ifstream raw(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(raw)),
                                     std::istreambuf_iterator<char>());
    media::PngPixels pixels;
    pixels.layout = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                     std::atoi(argv[5])};
    std::vector<uint16_t> wide;
    if (pixels.layout.bit_depth == 16) {
        wide.resize(bytes.size() / 2);
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        pixels.samples16 = wide;
    } else {
        pixels.samples8 = bytes;
    }
    media::PngEncoding encoding;
    encoding.level = std::atoi(argv[6]);
    encoding.filter = filter_named(argv[7]);
    encoding.threads = std::atoi(argv[8]);
    if (encoding.threads <= 0) encoding.threads = int(std::thread::hardware_concurrency());
    const int runs = std::max(1, std::atoi(argv[9]));

    try {
        std::vector<uint8_t> file;
        std::vector<double> encode_s, decode_s;
        for (int i = 0; i < runs; ++i)
            encode_s.push_back(seconds([&] { file = media::encode_png(pixels, encoding); }));
        std::ofstream(argv[10], std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        media::PngImage image;
        for (int i = 0; i < runs; ++i)
            decode_s.push_back(seconds([&] { image = media::decode_png(file); }));
        const bool same =
            pixels.layout.bit_depth == 16 ? image.samples16 == wide : image.samples8 == bytes;
        if (!same) fail("the file does not decode to the samples");
        std::printf("{\"encode_s\": %.5f, \"decode_s\": %.5f, \"bytes\": %zu, \"threads\": %d}\n",
                    median(encode_s), median(decode_s), file.size(), encoding.threads);
    } catch (const media::PngError& e) {
        fail(e.what());
    }
    return 0;
}
