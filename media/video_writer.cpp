extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "media/ffmpeg_support.h"
#include "media/prores_alpha.h"
#include "media/video.h"

namespace media {

using namespace detail;

namespace {

namespace fs = std::filesystem;

// One row of the codec table. A codec belongs to a single container extension, which choose()
// checks against the output path.
struct CodecSpec {
    const char* name;       // the short name
    const char* extension;  // the container's
    const char* encoder;    // FFmpeg's encoder
    bool rgb;               // packed RGB input (exact packing, no swscale)
};

// Row order is the order of codec_names() and of the lists in error messages. A new row also needs
// its own branch in encoder_format() and open_encoder(), since both treat an unmatched name as
// vp9.
constexpr CodecSpec CODECS[] = {
    {"prores4444", ".mov", "prores_ks", false},
    {"png", ".mov", "png", true},
    {"qtrle", ".mov", "qtrle", true},
    {"vp9", ".webm", "libvpx-vp9", false},
};

struct ContainerSpec {
    const char* extension;
    const char* format;  // FFmpeg's muxer
    const char* default_codec;
};

// `default_codec` must name a row of CODECS with the same extension, or a path with no codec
// chosen would be refused.
constexpr ContainerSpec CONTAINERS[] = {
    {".mov", "mov", "prores4444"},
    {".webm", "webm", "vp9"},
};

// The codec's input format for the options.
AVPixelFormat encoder_format(const CodecSpec& codec, const WriterOptions& o) {
    // Depth matters to png alone: prores4444 takes 10 bits and qtrle and vp9 take 8 whatever the
    // options say.
    const std::string name = codec.name;
    if (name == "prores4444") return o.alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE;
    if (name == "png") {
        // PNG has no depth between 8 and 16, so a 10-bit request gets 16-bit samples, in the
        // big-endian order PNG stores.
        if (o.depth > 8) return o.alpha ? AV_PIX_FMT_RGBA64BE : AV_PIX_FMT_RGB48BE;
        return o.alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    }
    if (name == "qtrle") return o.alpha ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24;
    // Reached for vp9. Chroma is halved in both directions here, unlike prores4444, which keeps it
    // at full size.
    return o.alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
}

std::string lower_extension(const std::string& path) {
    // The result includes the dot: "clip.MOV" gives ".mov". A bare ".mov" counts as a hidden
    // file's name and has no extension.
    std::string ext = fs::path(path).extension().string();
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast to unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string codec_list() {
    std::string list;
    for (const CodecSpec& c : CODECS) list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

// The pointers refer to the static tables and to FFmpeg's own encoder list, so nothing here is
// freed and copies are cheap.
struct Choice {
    const ContainerSpec* container;
    const CodecSpec* codec;
    const AVCodec* encoder;
};

// The container and codec for the path and options, or the reason there are none.
Choice choose(const std::string& path, const WriterOptions& o) {
    // Declared to return a Choice but always throws, so the code after a call to it can rely on
    // the test having passed.
    auto fail = [&](const std::string& cause) -> Choice {
        throw MediaError("cannot write", path, cause);
    };
    const std::string ext = lower_extension(path);
    const ContainerSpec* container = nullptr;
    for (const ContainerSpec& c : CONTAINERS)
        if (ext == c.extension) container = &c;
    if (!container)
        fail(ext.empty() ? "no file extension to choose a video format by (.mov or .webm)"
                         : "no video format for the extension '" + ext + "' (.mov or .webm)");
    // An empty codec option means the container's default: ".mov" gives prores4444 and ".webm"
    // gives vp9.
    const std::string name = o.codec.empty() ? container->default_codec : o.codec;
    const CodecSpec* codec = nullptr;
    for (const CodecSpec& c : CODECS)
        if (name == c.name) codec = &c;
    if (!codec) fail("unknown codec '" + name + "' (one of " + codec_list() + ")");
    // Asking for png in a .webm file ends here with "it holds vp9; png goes in .mov".
    if (std::string(codec->extension) != container->extension) {
        std::string holds;
        for (const CodecSpec& c : CODECS)
            if (std::string(c.extension) == container->extension)
                holds += (holds.empty() ? "" : ", ") + std::string(c.name);
        fail("a " + std::string(container->extension) + " file cannot hold " + name +
             " video (it holds " + holds + "; " + name + " goes in " + codec->extension + ")");
    }
    // Looked up by encoder name, not codec id, because the options set later belong to these
    // particular encoders.
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec->encoder);
    if (!encoder) fail("this FFmpeg has no " + std::string(codec->encoder) + " encoder");
    // Both parts must be positive, since the rate is also inverted to make a time base.
    if (o.frame_rate.num <= 0 || o.frame_rate.den <= 0)
        fail("invalid frame rate " + std::to_string(o.frame_rate.num) + "/" +
             std::to_string(o.frame_rate.den));
    // 0/1 is the accepted way to leave the time base unset, and the constructor then uses the
    // inverse of the frame rate. Other zero or negative values, such as 0/25, are refused.
    if (o.time_base.num < 0 || o.time_base.den <= 0 ||
        (o.time_base.num == 0 && o.time_base.den != 1))
        fail("invalid time base " + std::to_string(o.time_base.num) + "/" +
             std::to_string(o.time_base.den));
    return {container, codec, encoder};
}

// The audio streams of `input` and whether `format` can hold each; throws naming the first it
// cannot.
void check_audio(const std::string& path, const AVFormatContext* input,
                 const AVOutputFormat* format, const std::string& extension) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // The query answers 1 for yes, 0 for no and a negative error when the muxer cannot tell.
        // An uncertain answer is refused too, before any output is written.
        if (avformat_query_codec(format, par->codec_id, FF_COMPLIANCE_NORMAL) != 1)
            throw MediaError("cannot write", path,
                             "a " + extension + " file cannot hold the " +
                                 avcodec_get_name(par->codec_id) + " audio of stream " +
                                 std::to_string(i) + " to copy");
    }
}

}  // namespace

std::vector<std::string> codec_names() {
    std::vector<std::string> names;
    for (const CodecSpec& c : CODECS) names.push_back(c.name);
    return names;
}

// Judges by the extension alone; the file need not exist.
bool is_video_path(const std::string& path) {
    const std::string ext = lower_extension(path);
    return std::any_of(std::begin(CONTAINERS), std::end(CONTAINERS),
                       [&](const ContainerSpec& c) { return ext == c.extension; });
}

WriterOptions writer_options_for(const VideoInfo& source) {
    WriterOptions o;
    if (source.frame_rate.num > 0 && source.frame_rate.den > 0) {
        o.frame_rate = source.frame_rate;
        if (source.time_base.num > 0 && source.time_base.den > 0) {
            o.time_base = source.time_base;
            o.start_pts = source.start_pts;
            o.keep_frame_times = true;
        }
    }
    o.frame_count = source.frame_count;
    o.depth = source.bit_depth;
    // A YUV source's description stays with its planes; an RGB one has none to keep.
    if (!is_rgb_or_grey(av_get_pix_fmt(source.pixel_format.c_str()))) o.colour = source.colour;
    if (!source.audio.empty()) o.audio_from = source.path;
    o.timecode = source.timecode;
    return o;
}

// Reports what would stop a write without creating a file. The constructor repeats the codec,
// directory and audio checks, because things can change in between.
void check_output(const std::string& path, const WriterOptions& options) {
    const Choice choice = choose(path, options);
    const fs::path parent = fs::path(path).parent_path();
    const std::string dir = parent.empty() ? "." : parent.string();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw MediaError("cannot write", path, "it is a directory");
    // The folder is what must be writable: output goes to a new file there and is renamed over the
    // target, so the permissions of an existing target do not matter.
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        throw MediaError("cannot write", path, errno_text(errno));
    if (!options.audio_from.empty()) {
        // Opened just to look at its audio streams and closed again at the end of this block.
        InputPtr input = open_input(options.audio_from);
        check_audio(path, input.get(), av_guess_format(choice.container->format, nullptr, nullptr),
                    choice.container->extension);
    }
}

namespace {

// The file FFmpeg's output goes to, through our own I/O so that every failed write keeps its
// errno.
struct OutputFile {
    int fd = -1;
    int lock_fd = -1;     // holds the temporary file's flock until it is renamed or removed
    int write_errno = 0;  // the first failed write's or seek's
};

// Writes the whole block or fails. If ::write takes 40000 of 65536 bytes, the next turn asks for
// the other 25536; an interrupted call is simply repeated.
int write_callback(void* opaque, uint8_t* data, int size) {
    auto* file = static_cast<OutputFile*>(opaque);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(file->fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of nothing sets no errno, so it is reported as an I/O error; otherwise the
            // loop could spin forever.
            const int err = n < 0 ? errno : EIO;
            if (!file->write_errno) file->write_errno = err;
            return AVERROR(err);
        }
        done += int(n);
    }
    return done;
}

int64_t seek_callback(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<OutputFile*>(opaque);
    // FFmpeg asks for the file's size through the seek callback. The answer must not move the file
    // position.
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        if (::fstat(file->fd, &st) != 0) return AVERROR(errno);
        return st.st_size;
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked off.
    off_t at = ::lseek(file->fd, offset, whence & ~AVSEEK_FORCE);
    if (at < 0) {
        if (!file->write_errno) file->write_errno = errno;
        return AVERROR(errno);
    }
    return at;
}

}  // namespace

// One encoder context and the thread that codes on it. Frames of an intra-only codec without
// delay depend on nothing before them, so several lanes code frames at once and the muxer takes
// their packets in frame order: the bytes are those of one context. Other codecs get one lane.
struct Lane {
    enum class Step { idle, queued, done };
    CodecPtr encoder;
    std::thread thread;
    std::condition_variable wake;  // queued, or the writer stops
    Step step = Step::idle;
    FramePtr frame;                  // to code; null drains the encoder
    PacketPtr coded;                 // the frame's ProRes 4444 source, whose colour it keeps
    std::vector<PacketPtr> packets;  // what it gave
    std::string error;               // why it failed
};

struct VideoWriter::State {
    std::string path;
    std::string temp_path;
    std::string codec_name;
    OutputFile file;
    Choice choice{};
    WriterOptions options;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::string format_name;
    int32_t width = 0;
    int32_t height = 0;
    AVRational time_base{};
    AVIOContext* io = nullptr;
    AVFormatContext* muxer = nullptr;
    AVStream* video = nullptr;
    AVRational encoder_time_base{};  // the packets' (the lanes' contexts are theirs alone)
    int conversion_threads = 1;      // what convert() runs swscale on, in bands of rows
    int64_t written = 0;             // frames handed to the lanes
    int64_t muxed = 0;               // frames whose packets are in the file
    // With keep_frame_times: the last frame's time in the container's time base, and the
    // duration of each frame the encoder holds, by time.
    int64_t last_stored = 0;
    std::deque<std::pair<int64_t, int64_t>> durations;
    bool failed = false;
    bool finished = false;

    // Frame n is coded on lane n % lanes.size(); at most one frame a lane is in flight.
    std::vector<std::unique_ptr<Lane>> lanes;
    std::mutex lane_mutex;
    std::condition_variable lane_done;
    bool stopping = false;

    // Audio copied from the options' input: its streams by index, the output stream of each.
    InputPtr audio_input;
    std::vector<AVStream*> audio_out;  // by input stream index; null for streams not copied
    PacketPtr audio_packet = new_packet();
    // `audio_packet` holds a packet that was read but lies later than the video written so far.
    bool audio_pending = false;
    // True while there is nothing to copy; open_audio() clears it when it finds an audio stream.
    bool audio_done = true;

    ~State() { release(); }

    // Stops and joins the lanes (each ends the frame it codes), frees FFmpeg's side and removes
    // the temporary file unless it was renamed into place.
    void release() {
        {
            std::lock_guard<std::mutex> lock(lane_mutex);
            stopping = true;
        }
        for (auto& lane : lanes) lane->wake.notify_all();
        for (auto& lane : lanes)
            if (lane->thread.joinable()) lane->thread.join();
        lanes.clear();
        if (muxer) avformat_free_context(muxer);
        muxer = nullptr;
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        audio_input.reset();
        if (file.fd >= 0) ::close(file.fd);
        file.fd = -1;
        if (!finished && !temp_path.empty()) ::unlink(temp_path.c_str());
        temp_path.clear();
        if (file.lock_fd >= 0) ::close(file.lock_fd);
        file.lock_fd = -1;
    }

    [[noreturn]] void fail(const std::string& cause) {
        failed = true;
        // `cause` is already a finished string, so the close and unlink in here cannot disturb the
        // errno it was made from.
        release();
        throw MediaError("cannot write", path, cause);
    }
    // A failed FFmpeg call: the errno of a failed write is the real cause when there is one.
    [[noreturn]] void fail_call(const LogCapture& log, int ret) {
        fail(file.write_errno ? errno_text(file.write_errno) : log.cause(ret));
    }

    void create_temp();
    void open_audio();
    CodecPtr open_encoder();
    void start_lanes();
    void run_lane(Lane& lane);
    void code(Lane& lane, const AVFrame* frame, const AVPacket* coded,
              std::vector<PacketPtr>& packets, std::string& error) const;
    void submit(Lane& lane, FramePtr frame, PacketPtr coded = nullptr);
    void collect(Lane& lane);
    void mux_oldest();
    bool oldest_done();
    void mux_packet(AVPacket* packet);
    void copy_audio(const AVPacket* until);
};

// A new file beside the target with a short hidden name that keeps the extension (muxers and
// people recognise the format by it). Created by open() so that the umask applies; the mode of
// a file it will replace is kept. Locked (flock) at once and until it is renamed or removed:
// a later run removes only unlocked ones of this form, which a writer killed outright left.
void VideoWriter::State::create_temp() {
    const fs::path target(path);
    const std::string ext = target.extension().string();
    const fs::path dir = target.parent_path();
    struct stat existing;
    const bool replaces = ::stat(path.c_str(), &existing) == 0;
    if (replaces && S_ISDIR(existing.st_mode)) fail("it is a directory");
    std::random_device random;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".huesift-";
        for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
        name += ext;
        const std::string temp = (dir.empty() ? fs::path(name) : dir / name).string();
        file.fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd >= 0) {
            ::flock(file.fd, LOCK_EX | LOCK_NB);
            file.lock_fd = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
            temp_path = temp;
            if (replaces) ::fchmod(file.fd, existing.st_mode & 07777);
            return;
        }
        if (errno != EEXIST) fail(errno_text(errno));
    }
    fail("cannot find a free temporary file name");
}

// Needs the muxer, and must run before the header is written, since that fixes the list of
// streams.
void VideoWriter::State::open_audio() {
    if (options.audio_from.empty()) return;
    try {
        audio_input = open_input(options.audio_from);
    } catch (const MediaError& e) {
        // Thrown again as a failure of the output, with the input's path and cause inside the
        // message.
        fail("cannot read the audio to copy from '" + e.path() + "': " + e.cause());
    }
    check_audio(path, audio_input.get(), muxer->oformat, choice.container->extension);
    audio_out.assign(audio_input->nb_streams, nullptr);
    for (unsigned i = 0; i < audio_input->nb_streams; ++i) {
        AVStream* in = audio_input->streams[i];
        if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            in->discard = AVDISCARD_ALL;
            continue;
        }
        AVStream* out = avformat_new_stream(muxer, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
            throw std::bad_alloc();
        out->codecpar->codec_tag = 0;  // the muxer picks its own tag for the codec
        // A proposal: writing the header may change it, so copy_audio() reads the stream's time
        // base again for its packets.
        out->time_base = in->time_base;
        out->disposition = in->disposition;
        av_dict_copy(&out->metadata, in->metadata, 0);
        audio_out[i] = out;
        audio_done = false;
    }
}

namespace {

// The number of lanes for the codec: as many as the options' threads for an intra-only codec
// without delay, else one (which may have threads of its own).
int lane_count(const AVCodec* codec, int threads) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    const bool independent = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) &&
                             !(codec->capabilities & AV_CODEC_CAP_DELAY);
    // Each lane holds a frame and a context: a bound on memory for a -j larger than the machine.
    constexpr int LANES_MAX = 64;
    return independent ? std::min(resolve_threads(threads), LANES_MAX) : 1;
}

}  // namespace

CodecPtr VideoWriter::State::open_encoder() {
    const AVCodec* codec = choice.encoder;
    CodecPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    AVCodecContext* e = encoder.get();
    e->width = width;
    e->height = height;
    e->pix_fmt = format;
    e->time_base = time_base;
    e->framerate = {options.frame_rate.num, options.frame_rate.den};
    e->sample_aspect_ratio = {1, 1};
    e->colorspace = AVColorSpace(options.colour.space);
    e->color_range = AVColorRange(options.colour.range);
    e->color_primaries = AVColorPrimaries(options.colour.primaries);
    e->color_trc = AVColorTransferCharacteristic(options.colour.transfer);
    e->flags |= AV_CODEC_FLAG_BITEXACT;
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const std::string name = choice.codec->name;
    if (name == "prores4444") av_opt_set(e->priv_data, "profile", "4444", 0);
    if (name == "vp9") {
        // Constant quality. libvpx's output is the same for every count of two threads or
        // more, but its one-thread path codes differently: it always gets at least two.
        e->bit_rate = 0;
        av_opt_set_int(e->priv_data, "crf", 20, 0);
        av_opt_set(e->priv_data, "deadline", "good", 0);
        av_opt_set_int(e->priv_data, "cpu-used", 4, 0);
        av_opt_set_int(e->priv_data, "row-mt", 1, 0);
        e->thread_count = std::clamp(resolve_threads(options.threads), 2, 16);
    } else {
        // The lanes are the threads: each context codes one frame at a time (and qtrle's each
        // frame against the one before).
        e->thread_count = 1;
    }
    LogCapture log;
    int ret = avcodec_open2(e, codec, nullptr);
    if (ret < 0)
        fail("cannot open the " + std::string(codec->name) + " encoder: " + log.cause(ret));
    return encoder;
}

void VideoWriter::State::start_lanes() {
    const int count = lane_count(choice.encoder, options.threads);
    for (int i = 0; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->encoder = open_encoder();
        lanes.push_back(std::move(lane));
    }
    for (auto& lane : lanes) lane->thread = std::thread([this, l = lane.get()] { run_lane(*l); });
}

// A lane's thread: codes what it is given, one frame at a time, until the writer stops.
void VideoWriter::State::run_lane(Lane& lane) {
    for (;;) {
        FramePtr frame;
        PacketPtr coded;
        {
            std::unique_lock<std::mutex> lock(lane_mutex);
            lane.wake.wait(lock, [&] { return stopping || lane.step == Lane::Step::queued; });
            if (stopping) return;
            frame = std::move(lane.frame);
            coded = std::move(lane.coded);
        }
        std::vector<PacketPtr> packets;
        std::string error;
        try {
            code(lane, frame.get(), coded.get(), packets, error);
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        } catch (const std::exception& e) {
            error = e.what();
        }
        frame.reset();
        coded.reset();
        {
            std::lock_guard<std::mutex> lock(lane_mutex);
            lane.packets = std::move(packets);
            lane.error = std::move(error);
            lane.step = Lane::Step::done;
        }
        lane_done.notify_all();
    }
}

// Sends the frame (null: the end) and takes every packet the encoder has ready; a frame with
// its ProRes 4444 source keeps the source's colour and has only its alpha coded.
void VideoWriter::State::code(Lane& lane, const AVFrame* frame, const AVPacket* coded,
                              std::vector<PacketPtr>& packets, std::string& error) const {
    if (frame && coded) {
        PacketPtr packet = new_packet();
        if (recode_prores_alpha(*coded, width, height, options.alpha ? frame : nullptr, *packet)) {
            // Stamped as the encoder stamps its packets: the frame's time, no duration.
            packet->pts = packet->dts = frame->pts;
            packet->flags |= AV_PKT_FLAG_KEY;
            packets.push_back(std::move(packet));
            return;
        }
    }
    const std::string failed = "the " + std::string(choice.encoder->name) + " encoder failed: ";
    LogCapture log;
    int ret = avcodec_send_frame(lane.encoder.get(), frame);
    if (ret < 0) {
        error = failed + log.cause(ret);
        return;
    }
    for (;;) {
        PacketPtr packet = new_packet();
        ret = avcodec_receive_packet(lane.encoder.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        if (ret < 0) {
            error = failed + log.cause(ret);
            return;
        }
        packets.push_back(std::move(packet));
    }
}

void VideoWriter::State::submit(Lane& lane, FramePtr frame, PacketPtr coded) {
    {
        std::lock_guard<std::mutex> lock(lane_mutex);
        lane.frame = std::move(frame);
        lane.coded = std::move(coded);
        lane.step = Lane::Step::queued;
    }
    lane.wake.notify_one();
}

// Waits for the lane's frame and writes its packets.
void VideoWriter::State::collect(Lane& lane) {
    std::vector<PacketPtr> packets;
    std::string error;
    {
        std::unique_lock<std::mutex> lock(lane_mutex);
        lane_done.wait(lock, [&] { return lane.step == Lane::Step::done; });
        packets = std::move(lane.packets);
        error = std::move(lane.error);
        lane.step = Lane::Step::idle;
    }
    if (!error.empty()) fail(error);
    for (PacketPtr& packet : packets) mux_packet(packet.get());
}

void VideoWriter::State::mux_oldest() {
    Lane& lane = *lanes[size_t(muxed % int64_t(lanes.size()))];
    ++muxed;
    collect(lane);
}

bool VideoWriter::State::oldest_done() {
    std::lock_guard<std::mutex> lock(lane_mutex);
    return lanes[size_t(muxed % int64_t(lanes.size()))]->step == Lane::Step::done;
}

VideoWriter::VideoWriter(const std::string& path, int32_t width, int32_t height,
                         const WriterOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    s.options = options;
    s.choice = choose(path, options);
    s.codec_name = s.choice.codec->name;
    if (width <= 0 || height <= 0)
        s.fail("invalid frame size " + std::to_string(width) + " x " + std::to_string(height));
    s.width = width;
    s.height = height;
    s.format = encoder_format(*s.choice.codec, options);
    s.conversion_threads = std::min(resolve_threads(options.threads), BANDS_MAX);
    s.format_name = av_get_pix_fmt_name(s.format);
    s.time_base = options.time_base.num > 0
                      ? AVRational{options.time_base.num, options.time_base.den}
                      : AVRational{options.frame_rate.den, options.frame_rate.num};

    if (avformat_alloc_output_context2(&s.muxer, nullptr, s.choice.container->format, nullptr) < 0)
        throw std::bad_alloc();
    s.muxer->flags |= AVFMT_FLAG_BITEXACT;
    s.start_lanes();
    const AVCodecContext* encoder = s.lanes.front()->encoder.get();
    s.encoder_time_base = encoder->time_base;
    s.video = avformat_new_stream(s.muxer, nullptr);
    if (!s.video || avcodec_parameters_from_context(s.video->codecpar, encoder) < 0)
        throw std::bad_alloc();
    s.video->time_base = s.time_base;
    s.video->avg_frame_rate = encoder->framerate;
    // QuickTime's muxer makes a timecode track of it; Matroska keeps it as the track's tag.
    if (!options.timecode.empty())
        av_dict_set(&s.video->metadata, "timecode", options.timecode.c_str(), 0);
    s.open_audio();

    s.create_temp();
    constexpr int BUFFER = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BUFFER));
    if (!buffer) throw std::bad_alloc();
    s.io = avio_alloc_context(buffer, BUFFER, 1, &s.file, nullptr, write_callback, seek_callback);
    if (!s.io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    s.muxer->pb = s.io;
    s.muxer->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* muxer_options = nullptr;
    // QuickTime keeps the time base as the track's time scale.
    if (std::string(s.choice.container->format) == "mov")
        av_dict_set_int(&muxer_options, "video_track_timescale", s.time_base.den, 0);
    LogCapture log;
    int ret = avformat_write_header(s.muxer, &muxer_options);
    av_dict_free(&muxer_options);
    if (ret < 0) s.fail_call(log, ret);
}

VideoWriter::~VideoWriter() = default;

const std::string& VideoWriter::codec() const {
    return state_->codec_name;
}

// Empty once the output is finished or abandoned, because release() clears it.
const std::string& VideoWriter::temporary_path() const {
    return state_->temp_path;
}

const std::string& VideoWriter::pixel_format() const {
    return state_->format_name;
}

// Counts frames the encoder has accepted; some may still be inside it and not yet in the file.
int64_t VideoWriter::frames_written() const {
    return state_->written;
}

VideoFrame VideoWriter::convert(const VideoFrame& colour, std::span<const uint8_t> argb) const {
    if (argb.size() != size_t(state_->width) * state_->height * 4)
        throw std::invalid_argument("the alpha layer's size differs from the frame's");
    return convert_with(colour, argb.data(), nullptr, 4);
}

VideoFrame VideoWriter::convert(const VideoFrame& colour, std::span<const uint16_t> alpha) const {
    if (alpha.size() != size_t(state_->width) * state_->height)
        throw std::invalid_argument("the matte's size differs from the frame's");
    return convert_with(colour, nullptr, alpha.data(), 1);
}

VideoFrame VideoWriter::convert_with(const VideoFrame& colour, const uint8_t* alpha8,
                                     const uint16_t* alpha16, size_t stride) const {
    const State& s = *state_;
    const AVFrame* src = colour.av_frame();
    if (!src || src->width != s.width || src->height != s.height)
        throw std::invalid_argument("frame " + std::to_string(colour.index()) + " is " +
                                    std::to_string(colour.width()) + " x " +
                                    std::to_string(colour.height()) + ", the output " +
                                    std::to_string(s.width) + " x " + std::to_string(s.height));
    FramePtr out = new_frame();
    out->format = s.format;
    out->width = s.width;
    out->height = s.height;
    if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();

    const auto* desc = av_pix_fmt_desc_get(s.format);
    if (src->format == s.format) {
        // Colour planes as decoded; a plane that holds only alpha is filled below.
        int bytes[4];
        av_image_fill_linesizes(bytes, s.format, s.width);
        const bool alpha_plane = has_alpha(s.format) && desc->comp[3].plane != 0 &&
                                 desc->comp[3].plane != desc->comp[0].plane;
        for (int p = 0; p < 4 && out->data[p]; ++p) {
            if (alpha_plane && p == desc->comp[3].plane && s.options.alpha) continue;
            const int rows =
                (p == 1 || p == 2) ? AV_CEIL_RSHIFT(s.height, desc->log2_chroma_h) : s.height;
            av_image_copy_plane(out->data[p], out->linesize[p], src->data[p], src->linesize[p],
                                bytes[p], rows);
        }
    } else if (s.choice.codec->rgb) {
        pack_rgb(straight_integer(to_picture(colour)), out.get());
    } else {
        // YUV to YUV keeps the source's numbers (only depth and chroma siting change); RGB to
        // YUV uses the options' matrix and range.
        SwsColour c = source_colour(src);
        const bool yuv_source = !is_rgb_or_grey(AVPixelFormat(src->format));
        c.dst_space = yuv_source ? c.src_space : s.options.colour.space;
        c.dst_full = yuv_source ? c.src_full : s.options.colour.range == AVCOL_RANGE_JPEG;
        sws_convert(src, out.get(), c, s.conversion_threads);
    }
    if (s.options.alpha) fill_alpha(out.get(), alpha8, alpha16, stride);
    out->pts = colour.pts();
    out->pkt_duration = src->pkt_duration;
    // A ProRes 4444 source's colour goes into the file as it was coded.
    PacketPtr coded;
    if (colour.coded() && s.codec_name == "prores4444") {
        coded.reset(av_packet_clone(colour.coded()));
        if (!coded) throw std::bad_alloc();
    }
    return VideoFrame(out.release(), colour.index(), coded.release());
}

VideoFrame VideoWriter::convert(const Picture& picture, const VideoFrame* timing) const {
    const State& s = *state_;
    if (picture.width != s.width || picture.height != s.height)
        throw std::invalid_argument("the picture is " + std::to_string(picture.width) + " x " +
                                    std::to_string(picture.height) + ", the output " +
                                    std::to_string(s.width) + " x " + std::to_string(s.height));
    const bool direct = !picture.premultiplied &&
                        (picture.type == SampleType::UINT8 || picture.type == SampleType::UINT16);
    Picture converted;
    if (!direct) converted = straight_integer(picture);
    const Picture& p = direct ? picture : converted;
    const bool deep = p.type == SampleType::UINT16;

    FramePtr out = new_frame();
    out->format = s.format;
    out->width = s.width;
    out->height = s.height;
    if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
    if (s.choice.codec->rgb) {
        pack_rgb(p, out.get());
    } else {
        FramePtr src = new_frame();
        src->format = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
        src->width = p.width;
        src->height = p.height;
        src->data[0] = deep ? reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(p.samples16.data()))
                            : const_cast<uint8_t*>(p.samples8.data());
        src->linesize[0] = p.width * 4 * (deep ? 2 : 1);
        SwsColour c;
        c.src_space = AVCOL_SPC_RGB;
        c.src_full = true;
        c.dst_space = s.options.colour.space;
        c.dst_full = s.options.colour.range == AVCOL_RANGE_JPEG;
        sws_convert(src.get(), out.get(), c, s.conversion_threads);
    }
    if (s.options.alpha) {
        if (deep)
            fill_alpha(out.get(), nullptr, p.samples16.data() + 3, 4);
        else
            fill_alpha(out.get(), p.samples8.data() + 3, nullptr, 4);
    }
    if (timing && timing->av_frame()) {
        out->pts = timing->pts();
        out->pkt_duration = timing->av_frame()->pkt_duration;
        return VideoFrame(out.release(), timing->index());
    }
    return VideoFrame(out.release());
}

// Copies audio packets up to the time of `until` (all that are left when null), so that the
// streams stay interleaved without holding more than one packet.
void VideoWriter::State::copy_audio(const AVPacket* until) {
    while (!audio_done) {
        // A packet kept from an earlier call is handled before another is read, or it would be
        // overwritten.
        if (!audio_pending) {
            LogCapture log(audio_input.get());
            int ret = av_read_frame(audio_input.get(), audio_packet.get());
            // An end of file with an error in the log is a cut-short input; it falls through to
            // the failure below instead of passing as complete audio.
            if (ret == AVERROR_EOF && log.first_error().empty()) {
                audio_done = true;
                return;
            }
            if (ret < 0)
                fail("cannot read the audio to copy from '" + options.audio_from +
                     "': " + log.cause(ret));
            const int index = audio_packet->stream_index;
            // Skips streams that are not copied, and indexes that appeared after the output
            // streams were set up.
            if (index < 0 || size_t(index) >= audio_out.size() || !audio_out[index]) {
                av_packet_unref(audio_packet.get());
                continue;
            }
            audio_pending = true;
        }
        const AVStream* in = audio_input->streams[audio_packet->stream_index];
        // Decoding time is the order packets are stored in; the presentation time stands in when
        // it is missing. A packet with neither is written at once.
        const int64_t at =
            audio_packet->dts != AV_NOPTS_VALUE ? audio_packet->dts : audio_packet->pts;
        // av_compare_ts compares times in different units. With video at 24 in units of 1/24,
        // audio at 48000 in 1/48000 is equal and is written; 48001 waits for the next video
        // packet.
        if (until && at != AV_NOPTS_VALUE &&
            av_compare_ts(at, in->time_base, until->dts, video->time_base) > 0)
            return;
        AVStream* out = audio_out[audio_packet->stream_index];
        // Done once, just before writing: a waiting packet keeps its input units and index, which
        // the comparison needs on the next call.
        av_packet_rescale_ts(audio_packet.get(), in->time_base, out->time_base);
        audio_packet->stream_index = out->index;
        // The byte position belonged to the input file and is unknown in the output.
        audio_packet->pos = -1;
        // The write below takes over the packet's data and leaves it blank, so the next turn must
        // read a new one.
        audio_pending = false;
        LogCapture log;
        int ret = av_interleaved_write_frame(muxer, audio_packet.get());
        if (ret < 0) fail_call(log, ret);
    }
}

// Writes one packet of the frames in order, with the audio up to its time.
void VideoWriter::State::mux_packet(AVPacket* packet) {
    if (options.keep_frame_times) {
        while (!durations.empty() && durations.front().first < packet->pts) durations.pop_front();
        if (!durations.empty() && durations.front().first == packet->pts) {
            packet->duration = durations.front().second;
            durations.pop_front();
        }
    }
    av_packet_rescale_ts(packet, encoder_time_base, video->time_base);
    packet->stream_index = video->index;
    copy_audio(packet);
    LogCapture log;
    int ret = av_interleaved_write_frame(muxer, packet);
    if (ret < 0) fail_call(log, ret);
}

void VideoWriter::write(VideoFrame frame) {
    State& s = *state_;
    if (s.failed || s.finished)
        throw MediaError("cannot write", s.path,
                         s.failed ? "the output was abandoned after an error" : "already finished");
    const AVFrame* f = frame.av_frame();
    if (!f || f->format != s.format || f->width != s.width || f->height != s.height)
        throw std::invalid_argument("VideoWriter::write takes frames from its convert()");
    if (s.options.frame_count >= 0 && s.written >= s.options.frame_count)
        s.fail("more frames than the " + std::to_string(s.options.frame_count) +
               " it was set to hold");
    // The encoder may keep the frame: give it a reference of its own.
    FramePtr owned(av_frame_clone(f));
    if (!owned) throw std::bad_alloc();
    const AVRational frame_length{s.options.frame_rate.den, s.options.frame_rate.num};
    const int64_t place = s.options.start_pts + av_rescale_q(s.written, frame_length, s.time_base);
    if (s.options.keep_frame_times) {
        const int64_t pts = f->pts != AV_NOPTS_VALUE ? f->pts : place;
        const int64_t stored = av_rescale_q(pts, s.time_base, s.video->time_base);
        if (s.written > 0 && stored <= s.last_stored) {
            auto seconds = [&](int64_t t) {
                return std::to_string(double(t) * s.video->time_base.num / s.video->time_base.den);
            };
            s.fail("frame " + std::to_string(s.written) + " at " + seconds(stored) +
                   " s is not after frame " + std::to_string(s.written - 1) + " at " +
                   seconds(s.last_stored) + " s in the file's time base of " +
                   std::to_string(s.video->time_base.num) + "/" +
                   std::to_string(s.video->time_base.den) +
                   " s: the frames' own times cannot be kept (a constant frame rate can be)");
        }
        const int64_t duration =
            f->pkt_duration > 0 ? f->pkt_duration : av_rescale_q(1, frame_length, s.time_base);
        owned->pts = pts;
        s.last_stored = stored;
        s.durations.emplace_back(pts, duration);
    } else {
        owned->pts = place;
    }
    owned->pict_type = AV_PICTURE_TYPE_NONE;
    owned->colorspace = AVColorSpace(s.options.colour.space);
    owned->color_range = AVColorRange(s.options.colour.range);
    owned->color_primaries = AVColorPrimaries(s.options.colour.primaries);
    owned->color_trc = AVColorTransferCharacteristic(s.options.colour.transfer);
    // The frame's lane is free once the frames before it there are written; then every frame
    // already coded is written, in order.
    const auto lanes = int64_t(s.lanes.size());
    while (s.written - s.muxed >= lanes) s.mux_oldest();
    PacketPtr coded;
    if (frame.coded()) {
        coded.reset(av_packet_clone(frame.coded()));
        if (!coded) throw std::bad_alloc();
    }
    s.submit(*s.lanes[size_t(s.written % lanes)], std::move(owned), std::move(coded));
    ++s.written;
    while (s.muxed < s.written && s.oldest_done()) s.mux_oldest();
}

void VideoWriter::finish() {
    State& s = *state_;
    if (s.failed || s.finished)
        throw MediaError("cannot write", s.path,
                         s.failed ? "the output was abandoned after an error" : "already finished");
    if (s.options.frame_count >= 0 && s.written != s.options.frame_count)
        s.fail(std::to_string(s.written) + " frames written of the " +
               std::to_string(s.options.frame_count) + " it was set to hold");
    if (s.written == 0) s.fail("no frames were written");
    while (s.muxed < s.written) s.mux_oldest();
    // Each encoder's held frames, in the order the next frames would have gone.
    for (size_t k = 0; k < s.lanes.size(); ++k) {
        Lane& lane = *s.lanes[size_t((s.written + int64_t(k)) % int64_t(s.lanes.size()))];
        s.submit(lane, nullptr);
        s.collect(lane);
    }
    s.copy_audio(nullptr);
    LogCapture log;
    int ret = av_write_trailer(s.muxer);
    if (ret < 0) s.fail_call(log, ret);
    avio_flush(s.io);
    if (s.io->error < 0) s.fail_call(log, s.io->error);
    if (::fsync(s.file.fd) != 0) s.fail(errno_text(errno));
    const int fd = s.file.fd;
    s.file.fd = -1;
    if (::close(fd) != 0) s.fail(errno_text(errno));
    if (::rename(s.temp_path.c_str(), s.path.c_str()) != 0) s.fail(errno_text(errno));
    s.finished = true;
    // The rename itself becomes durable with the folder.
    const fs::path parent = fs::path(s.path).parent_path();
    const int dir =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    s.release();
}

}  // namespace media
