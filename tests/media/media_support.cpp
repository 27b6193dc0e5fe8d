#include "media_support.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace media_test {
namespace fs = std::filesystem;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "huesift-media-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable and becomes the
        // path only after the call succeeds.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which matters in a destructor
        // that runs at process exit.
        fs::remove_all(path, ec);
    }
};

// The ffmpeg arguments that make each fixture into OUT.
std::vector<std::string> fixture_args(const std::string& name, const std::string& out) {
    const std::string alpha =
        "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='min(255,X*4+Y+N*2)'";
    // `retime`: a filter that sets the frames' times.
    auto source = [&](const std::string& rate, int frames, bool with_alpha,
                      const std::string& retime = "") {
        return std::vector<std::string>{
            "-f", "lavfi", "-i",
            "testsrc2=size=64x48:rate=" + rate + (with_alpha ? "," + alpha : "") +
                ",trim=end_frame=" + std::to_string(frames) + (retime.empty() ? "" : "," + retime)};
    };
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    if (name == "prores_alpha.mov")
        return join(source("24", 12, true),
                    {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", out});
    if (name == "prores422.mov")
        return join(source("24", 6, false),
                    {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", out});
    if (name == "alpha.webm")
        return join(source("24", 12, true),
                    {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-crf", "10", "-b:v", "0", out});
    if (name == "png_alpha.mov")
        return join(source("24", 6, true), {"-c:v", "png", "-pix_fmt", "rgba", out});
    if (name == "qtrle_alpha.mov")
        return join(source("24", 6, true), {"-c:v", "qtrle", "-pix_fmt", "argb", out});
    const std::vector<std::string> audio = {
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5",
        "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=0.6"};
    if (name == "audio.mov")
        return join(
            join(source("30000/1001", 15, true), audio),
            {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "prores_ks", "-profile:v", "4444",
             "-pix_fmt", "yuva444p10le", "-c:a:0", "pcm_s16le", "-c:a:1", "pcm_s24le", out});
    if (name == "audio.webm")
        return join(join(source("25", 15, true), audio),
                    {"-map", "0:v", "-map", "1:a", "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p",
                     "-c:a", "libopus", out});
    // Twelve frames 1/24 s apart, then twelve 3/24 s apart: 46/24 s of video, and as much
    // audio (92000 samples at 48 kHz).
    const std::vector<std::string> variable = join(
        join(source("24", 24, true, "setpts='if(lt(N,12),N,12+(N-12)*3)/24/TB'"),
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000,atrim=end_sample=92000"}),
        {"-map", "0:v", "-map", "1:a", "-fps_mode", "passthrough"});
    if (name == "vfr.mov")
        return join(variable, {"-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                               "yuva444p10le", "-c:a", "pcm_s16le", out});
    if (name == "vfr.webm")
        return join(variable,
                    {"-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-c:a", "libopus", out});
    // Six frames 0.4 ms apart, closer than a .webm's milliseconds can tell.
    if (name == "crowded.mov")
        return join(source("24", 6, true, "setpts='N*0.0004/TB'"),
                    {"-fps_mode", "passthrough", "-video_track_timescale", "10000", "-c:v",
                     "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", out});
    throw std::invalid_argument("no fixture named " + name);
}

}  // namespace

const std::string& temp_dir() {
    // Built on the first call, and thread-safe as a function-local static. The returned reference
    // stays valid until static destruction.
    static TempDir dir;
    return dir.path;
}

std::string temp_path(const std::string& name) {
    return temp_dir() + "/" + name;
}

bool run_ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ffmpeg",    "-nostdin", "-hide_banner",
                                    "-loglevel", "error",    "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside all, so that vector must not change from here until
    // the exec.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child only makes system calls, since argv was built before the fork and allocating
        // here could deadlock if another thread held the heap lock. execvp returns only on
        // failure. _exit then skips static destructors, which would otherwise delete the parent's
        // temporary folder.
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::execvp("ffmpeg", argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, in which case it is simply started again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string& fixture(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    // Held while ffmpeg runs, so two threads asking for the same fixture cannot both write it.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = temp_path("fixture-" + name);
    if (!run_ffmpeg(fixture_args(name, path)))
        throw std::runtime_error("ffmpeg could not make the fixture " + name);
    // Reached only on success, so a failed fixture is tried again on the next call. Map nodes do
    // not move, so references handed out earlier survive later insertions.
    return made.emplace(name, path).first->second;
}

// Saturates at 255: x 60, y 10, n 3 gives 240 + 10 + 6 = 256, so 255.
int alpha_at(int x, int y, int n) {
    return std::min(255, x * 4 + y + n * 2);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened yields an empty string, just as an empty file does.
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool file_exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Packet> all_packets(const std::string& path) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::vector<Packet> packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // Streams of other types, such as data or subtitles, are skipped, but stream indices keep
        // the container's numbering. The bytes are copied because the unref below releases the
        // packet's buffer. pts stays in the stream's own time base.
        const AVMediaType type = input->streams[packet->stream_index]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)
            packets.push_back(
                {packet->stream_index, type == AVMEDIA_TYPE_AUDIO, packet->pts,
                 std::string(reinterpret_cast<const char*>(packet->data), size_t(packet->size))});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return packets;
}

double stream_end(const std::string& path, bool audio) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    double end = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        if (stream->codecpar->codec_type == (audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO))
            end = std::max(end, double(packet->pts + packet->duration) * stream->time_base.num /
                                    stream->time_base.den);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return end;
}

std::vector<Packet> packets_of(const std::string& path, bool audio) {
    std::vector<Packet> packets;
    for (Packet& p : all_packets(path))
        if (p.audio == audio) packets.push_back(std::move(p));
    return packets;
}

media::Picture pattern_picture(int width, int height, int n) {
    media::Picture p = media::make_picture(width, height, media::SampleType::UINT8);
    p.has_alpha = true;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* s = &p.samples8[(size_t(y) * width + x) * 4];
            // Red runs from 0 to 255 across the width; max() avoids dividing by zero when the
            // picture is one pixel wide. At width 64, x 1 gives 255 / 63 = 4.
            s[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            s[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            // Blue shifts by 16 per frame and wraps at 256, so it repeats after 16 frames.
            s[2] = static_cast<uint8_t>((x + y + n * 16) & 255);
            s[3] = static_cast<uint8_t>(alpha_at(x, y, n));
        }
    return p;
}

std::vector<media::Picture> read_all(const std::string& path, media::VideoInfo* info) {
    media::VideoReader reader(path);
    if (info) *info = reader.info();
    std::vector<media::Picture> pictures;
    while (auto frame = reader.next_frame()) pictures.push_back(media::to_picture(*frame));
    return pictures;
}

}  // namespace media_test
