// ProRes 4444 .mov to ProRes 4444 .mov: our reader and writer against the ffmpeg program on
// the same input, in the same run.
//
// huesift_media_bench [--frames N] [--size WxH] [--runs R] [--in-flight F] [--json FILE]
//
// Makes a ProRes 4444 input with alpha from FFmpeg's test source, then times, R times each:
//   ffmpeg    ffmpeg -i in.mov -c:v prores_ks -profile:v 4444 out.mov (all cores)
//   pipeline  our VideoReader -> workers (to_host_layer, VideoWriter::convert with the layer's
//             alpha, as the keying program does around its render) -> VideoWriter, all cores,
//             at most F frames (default two a core) between the reader and the writer; the
//             writer keeps the source's colour as coded and codes the alpha
//   encode    the same with every frame encoded (its coded frame dropped): the writer's encoder
//             contexts against ffmpeg's frame threads
//   decode    VideoReader and to_host_layer only
// and prints frames a second and the ratio to ffmpeg's, medians of the runs, with the peak
// memory of each.
extern "C" {
#include <libavutil/frame.h>
}

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/video.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program (no shell), its output silenced; returns its exit status and peak memory.
int run(const std::vector<std::string>& args, long* max_rss_kb = nullptr) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (max_rss_kb) *max_rss_kb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A bounded, ordered hand-over between the reader, the workers and the writer: frame n goes
// to the writer only after frame n - 1, and at most `capacity` frames are in flight.
struct Pipeline {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<media::VideoFrame> to_convert;
    std::map<int64_t, media::VideoFrame> converted;
    size_t in_flight = 0;
    size_t capacity;
    bool reading_done = false;
    explicit Pipeline(size_t c) : capacity(c) {}
};

double pipeline_run(const std::string& in, const std::string& out, int workers, int in_flight,
                    bool encode) {
    const auto start = Clock::now();
    media::VideoReader reader(in);
    media::WriterOptions options = media::writer_options_for(reader.info());
    media::VideoWriter writer(out, reader.info().width, reader.info().height, options);
    Pipeline p{size_t(in_flight)};

    std::thread read_thread([&] {
        while (auto frame = reader.next_frame()) {
            std::unique_lock lock(p.mutex);
            p.changed.wait(lock, [&] { return p.in_flight < p.capacity; });
            ++p.in_flight;
            p.to_convert.push_back(std::move(*frame));
            p.changed.notify_all();
        }
        std::lock_guard lock(p.mutex);
        p.reading_done = true;
        p.changed.notify_all();
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (;;) {
                media::VideoFrame frame;
                {
                    std::unique_lock lock(p.mutex);
                    p.changed.wait(lock, [&] { return !p.to_convert.empty() || p.reading_done; });
                    if (p.to_convert.empty()) return;
                    frame = std::move(p.to_convert.front());
                    p.to_convert.pop_front();
                }
                // Where the keyer renders: the host layer in, its alpha out.
                media::HostLayer layer = media::to_host_layer(frame);
                media::VideoFrame ready = writer.convert(frame, layer.pixels);
                if (encode)
                    ready = media::VideoFrame(av_frame_clone(ready.av_frame()), ready.index());
                std::lock_guard lock(p.mutex);
                p.converted.emplace(frame.index(), std::move(ready));
                p.changed.notify_all();
            }
        });
    for (int64_t next = 0;; ++next) {
        std::optional<media::VideoFrame> frame;
        {
            std::unique_lock lock(p.mutex);
            p.changed.wait(lock, [&] {
                return p.converted.count(next) ||
                       (p.reading_done && p.to_convert.empty() && p.in_flight == 0);
            });
            auto it = p.converted.find(next);
            if (it == p.converted.end()) break;
            frame = std::move(it->second);
            p.converted.erase(it);
        }
        writer.write(std::move(*frame));
        std::lock_guard lock(p.mutex);
        --p.in_flight;
        p.changed.notify_all();
    }
    read_thread.join();
    for (auto& t : threads) t.join();
    writer.finish();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double decode_run(const std::string& in) {
    const auto start = Clock::now();
    media::VideoReader reader(in);
    while (auto frame = reader.next_frame()) media::to_host_layer(*frame);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU seconds of this process or of its waited-for children so far.
double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The machine's load average over the last minute: its other work, which the figures share
// the cores with.
double load_average() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 100, runs = 3, in_flight = 0;
    std::string size = "1920x1080", json;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--frames") frames = std::atoi(argv[i + 1]);
        if (flag == "--size") size = argv[i + 1];
        if (flag == "--runs") runs = std::atoi(argv[i + 1]);
        if (flag == "--json") json = argv[i + 1];
        if (flag == "--in-flight") in_flight = std::atoi(argv[i + 1]);
    }
    const fs::path dir =
        fs::temp_directory_path() / ("huesift-media-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string in = (dir / "in.mov").string();
    const std::string ffmpeg_out = (dir / "ffmpeg.mov").string();
    const std::string our_out = (dir / "ours.mov").string();
    const std::string encoded_out = (dir / "encoded.mov").string();
    std::printf("making %d frames of %s ProRes 4444 with alpha...\n", frames, size.c_str());
    if (run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=" + size + ":rate=24,format=yuva444p10le", "-frames:v",
             std::to_string(frames), "-c:v", "prores_ks", "-profile:v", "4444", in}) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the input\n");
        return 1;
    }
    const int workers = int(std::thread::hardware_concurrency());
    if (in_flight <= 0) in_flight = 2 * workers;
    std::vector<double> ffmpeg_s, pipeline_s, encode_s, decode_s, ffmpeg_cpu, pipeline_cpu,
        encode_cpu;
    long ffmpeg_rss = 0, our_rss = 0;
    const double load_before = load_average();
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        const double children = cpu_seconds(RUSAGE_CHILDREN);
        if (run({"ffmpeg", "-nostdin", "-y", "-i", in, "-c:v", "prores_ks", "-profile:v", "4444",
                 ffmpeg_out},
                &ffmpeg_rss) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        ffmpeg_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        ffmpeg_cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - children);
        const double self = cpu_seconds(RUSAGE_SELF);
        pipeline_s.push_back(pipeline_run(in, our_out, workers, in_flight, false));
        pipeline_cpu.push_back(cpu_seconds(RUSAGE_SELF) - self);
        const double before_encode = cpu_seconds(RUSAGE_SELF);
        encode_s.push_back(pipeline_run(in, encoded_out, workers, in_flight, true));
        encode_cpu.push_back(cpu_seconds(RUSAGE_SELF) - before_encode);
        decode_s.push_back(decode_run(in));
    }
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    our_rss = self.ru_maxrss;
    const double f = median(ffmpeg_s), p = median(pipeline_s), e = median(encode_s),
                 d = median(decode_s);
    const auto in_bytes = fs::file_size(in), ffmpeg_bytes = fs::file_size(ffmpeg_out),
               our_bytes = fs::file_size(our_out), encoded_bytes = fs::file_size(encoded_out);
    const double load_after = load_average();
    std::printf(
        "\n%u cores (load average %.1f before, %.1f after), %d frames %s, medians of %d runs\n",
        std::thread::hardware_concurrency(), load_before, load_after, frames, size.c_str(), runs);
    const double fc = median(ffmpeg_cpu), pc = median(pipeline_cpu), ec = median(encode_cpu);
    std::printf("%-10s %9s %9s %10s %12s %12s\n", "job", "seconds", "fps", "x ffmpeg",
                "CPU seconds", "output MB");
    std::printf("%-10s %9.3f %9.1f %10.2f %12.1f %12.1f\n", "ffmpeg", f, frames / f, 1.0, fc,
                ffmpeg_bytes / 1e6);
    std::printf("%-10s %9.3f %9.1f %10.2f %12.1f %12.1f\n", "pipeline", p, frames / p, f / p, pc,
                our_bytes / 1e6);
    std::printf("%-10s %9.3f %9.1f %10.2f %12.1f %12.1f\n", "encode", e, frames / e, f / e, ec,
                encoded_bytes / 1e6);
    std::printf("%-10s %9.3f %9.1f %10.2f\n", "decode", d, frames / d, f / d);
    std::printf("peak memory: ffmpeg %.0f MB, this program %.0f MB; input %.1f MB\n",
                ffmpeg_rss / 1024.0, our_rss / 1024.0, in_bytes / 1e6);
    if (!json.empty()) {
        std::ofstream out(json);
        out << "{\"frames\": " << frames << ", \"size\": \"" << size
            << "\", \"cores\": " << std::thread::hardware_concurrency() << ", \"runs\": " << runs
            << ", \"load_average_before\": " << load_before
            << ", \"load_average_after\": " << load_after << ", \"ffmpeg_seconds\": " << f
            << ", \"pipeline_seconds\": " << p << ", \"encode_seconds\": " << e
            << ", \"decode_seconds\": " << d << ", \"ffmpeg_cpu_seconds\": " << fc
            << ", \"pipeline_cpu_seconds\": " << pc << ", \"encode_cpu_seconds\": " << ec
            << ", \"pipeline_x_ffmpeg\": " << f / p << ", \"encode_x_ffmpeg\": " << f / e
            << ", \"ffmpeg_bytes\": " << ffmpeg_bytes << ", \"pipeline_bytes\": " << our_bytes
            << ", \"encode_bytes\": " << encoded_bytes << ", \"ffmpeg_peak_rss_kb\": " << ffmpeg_rss
            << ", \"peak_rss_kb\": " << our_rss << "}\n";
    }
    fs::remove_all(dir);
    return 0;
}
