#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

#include "media/ffmpeg_support.h"
#include "media/timecode.h"
#include "media/video.h"

namespace media {

using namespace detail;

VideoFrame::VideoFrame(AVFrame* frame, int64_t index, AVPacket* coded, int threads)
    : frame_(frame), coded_(coded), index_(index), threads_(std::max(1, threads)) {}

VideoFrame::VideoFrame(VideoFrame&& other) noexcept
    : frame_(std::exchange(other.frame_, nullptr)),
      coded_(std::exchange(other.coded_, nullptr)),
      index_(other.index_),
      threads_(other.threads_) {}

VideoFrame& VideoFrame::operator=(VideoFrame&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        av_packet_free(&coded_);
        frame_ = std::exchange(other.frame_, nullptr);
        coded_ = std::exchange(other.coded_, nullptr);
        index_ = other.index_;
        threads_ = other.threads_;
    }
    return *this;
}

VideoFrame::~VideoFrame() {
    av_frame_free(&frame_);
    av_packet_free(&coded_);
}

int32_t VideoFrame::width() const {
    return frame_ ? frame_->width : 0;
}

int32_t VideoFrame::height() const {
    return frame_ ? frame_->height : 0;
}

int64_t VideoFrame::pts() const {
    if (!frame_) return 0;
    // Prefers FFmpeg's repaired timestamp to the raw one. Both can be missing, so a caller may
    // still receive AV_NOPTS_VALUE; an empty frame gives 0.
    return frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                           : frame_->pts;
}

std::string VideoFrame::pixel_format() const {
    // The name is null for a format number FFmpeg does not know, and building a string from null
    // would be undefined.
    const char* name = frame_ ? av_get_pix_fmt_name(AVPixelFormat(frame_->format)) : nullptr;
    return name ? name : "none";
}

namespace {

// FFmpeg's own VP8 and VP9 decoders drop the alpha that WebM carries beside each frame;
// libvpx's decoders keep it.
const AVCodec* choose_decoder(const AVStream* stream) {
    const AVDictionaryEntry* alpha = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
    if (alpha && std::strcmp(alpha->value, "1") == 0) {
        const char* name = stream->codecpar->codec_id == AV_CODEC_ID_VP9   ? "libvpx-vp9"
                           : stream->codecpar->codec_id == AV_CODEC_ID_VP8 ? "libvpx"
                                                                           : nullptr;
        // When libvpx is not built into FFmpeg, the search falls through to the default decoder
        // for the codec, and the video opens without its alpha.
        if (name)
            if (const AVCodec* codec = avcodec_find_decoder_by_name(name)) return codec;
    }
    return avcodec_find_decoder(stream->codecpar->codec_id);
}

Rational rational(AVRational r) {
    return {r.num, r.den};
}

}  // namespace

struct VideoReader::State {
    std::string path;
    InputPtr input;
    AVStream* stream = nullptr;
    CodecPtr decoder;
    PacketPtr packet = new_packet();
    VideoInfo info;
    std::optional<VideoFrame> first;
    int64_t decoded = 0;
    std::string open_error;  // what the demuxer logged while the file was opened
    bool ended = false;
    // Where the data ended or broke: said once the frames decoded ahead of it are given, in the
    // words before and after the place it names (after()).
    std::optional<std::pair<std::string, std::string>> broken;
    int conversion_threads = 1;  // what each frame's conversions may use (VideoFrame::threads)
    // For ProRes 4444, the packets sent and not yet matched to a frame, by time: each frame
    // keeps its own (see VideoFrame::coded).
    bool keep_coded = false;
    std::deque<PacketPtr> coded;

    [[noreturn]] void fail(const std::string& cause) const {
        throw MediaError("cannot read", path, cause);
    }
    std::string after() const {
        return decoded == 0 ? "before its first frame" : "after frame " + std::to_string(decoded);
    }

    std::optional<VideoFrame> decode_next();
    AVPacket* coded_for(const AVFrame* frame);
};

// The packet the frame was decoded from; an intra-only codec's come out in the order they went
// in, each with its own time.
AVPacket* VideoReader::State::coded_for(const AVFrame* frame) {
    if (frame->pts == AV_NOPTS_VALUE) {
        // Not to be told apart: none is kept, and the list stays as short as the decoder's.
        if (!coded.empty()) coded.pop_front();
        return nullptr;
    }
    while (!coded.empty() && coded.front()->pts < frame->pts) coded.pop_front();
    if (coded.empty() || coded.front()->pts != frame->pts) return nullptr;
    AVPacket* packet = coded.front().release();
    coded.pop_front();
    return packet;
}

std::optional<VideoFrame> VideoReader::State::decode_next() {
    if (ended) return std::nullopt;
    FramePtr frame = new_frame();
    for (;;) {
        LogCapture decoder_log;
        int ret = avcodec_receive_frame(decoder.get(), frame.get());
        if (ret == 0) {
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                fail("frame " + std::to_string(decoded) + " is damaged");
            AVPacket* packet = keep_coded ? coded_for(frame.get()) : nullptr;
            return VideoFrame(frame.release(), decoded++, packet, conversion_threads);
        }
        if (ret == AVERROR_EOF) {
            if (broken) fail(broken->first + after() + broken->second);
            ended = true;
            return std::nullopt;
        }
        if (ret != AVERROR(EAGAIN))
            fail("frame " + std::to_string(decoded) + ": " + decoder_log.cause(ret));

        LogCapture demuxer_log(input.get());
        ret = av_read_frame(input.get(), packet.get());
        if (ret < 0) {
            // A demuxer that stops at a cut-short file says so only in its log, perhaps already
            // while the file was opened and probed.
            const std::string ends = "the data ends or breaks ";
            if (ret != AVERROR_EOF || !demuxer_log.first_error().empty())
                broken.emplace(ends, ": " + demuxer_log.cause(ret));
            else if (!open_error.empty())
                broken.emplace(ends, ": " + open_error);
            else if (input->pb && input->pb->error < 0)
                broken.emplace(ends, ": " + av_error_text(input->pb->error));
            ret = avcodec_send_packet(decoder.get(), nullptr);
        } else if (packet->stream_index != stream->index) {
            av_packet_unref(packet.get());
            continue;
        } else if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet.get());
            broken.emplace("damaged data ", " (the file is cut short or corrupt)");
            ret = avcodec_send_packet(decoder.get(), nullptr);
        } else {
            if (keep_coded) {
                coded.emplace_back(av_packet_clone(packet.get()));  // a reference, no copy
                if (!coded.back()) throw std::bad_alloc();
            }
            ret = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
        }
        if (ret < 0 && ret != AVERROR_EOF)
            fail("frame " + std::to_string(decoded) + ": " + decoder_log.cause(ret));
    }
}

VideoReader::VideoReader(const std::string& path, const ReaderOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.path = path;
    s.input = open_input(path, &s.open_error);
    int index = av_find_best_stream(s.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) s.fail("it has no video stream");
    s.stream = s.input->streams[index];
    for (unsigned i = 0; i < s.input->nb_streams; ++i)
        if (int(i) != index) s.input->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec* codec = choose_decoder(s.stream);
    if (!codec)
        s.fail(std::string("this FFmpeg has no decoder for ") +
               avcodec_get_name(s.stream->codecpar->codec_id) + " video");
    s.decoder.reset(avcodec_alloc_context3(codec));
    if (!s.decoder) throw std::bad_alloc();
    if (avcodec_parameters_to_context(s.decoder.get(), s.stream->codecpar) < 0)
        s.fail("its video stream parameters are invalid");
    s.decoder->pkt_timebase = s.stream->time_base;
    s.keep_coded = s.stream->codecpar->codec_id == AV_CODEC_ID_PRORES &&
                   s.stream->codecpar->codec_tag == MKTAG('a', 'p', '4', 'h');
    s.decoder->thread_count = std::max(0, options.threads);  // 0: FFmpeg's choice
    s.conversion_threads = std::min(resolve_threads(options.threads), BANDS_MAX);
    // Frame threads where the codec has them (ProRes, PNG): each thread decodes a frame of its
    // own, where slice threads split one frame and wait for its slowest slice, which stalls the
    // reader on a busy machine (1080p ProRes 4444 keyed: 1.3 to 1.5 times the frames a second).
    // Each thread holds a frame.
    s.decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    {
        LogCapture log;
        int ret = avcodec_open2(s.decoder.get(), codec, nullptr);
        if (ret < 0)
            s.fail("cannot open the " + std::string(codec->name) + " decoder: " + log.cause(ret));
    }

    s.first = s.decode_next();
    if (!s.first) s.fail("its video stream has no frames");
    const AVFrame* f = s.first->av_frame();
    const auto format = AVPixelFormat(f->format);

    VideoInfo& info = s.info;
    info.path = path;
    info.container = s.input->iformat->name;
    info.width = f->width;
    info.height = f->height;
    info.frame_rate = rational(av_guess_frame_rate(s.input.get(), s.stream, nullptr));
    info.time_base = rational(s.stream->time_base);
    info.start_pts = s.first->pts() != AV_NOPTS_VALUE ? s.first->pts() : 0;
    info.frame_count = s.stream->nb_frames > 0 ? s.stream->nb_frames : -1;
    info.codec = avcodec_get_name(codec->id);
    info.decoder = codec->name;
    info.pixel_format = s.first->pixel_format();
    info.bit_depth = max_depth(format);
    info.has_alpha = has_alpha(format);
    info.picture_type = info.bit_depth > 8 ? SampleType::UINT16 : SampleType::UINT8;
    info.colour = {f->colorspace, f->color_range, f->color_primaries, f->color_trc};
    info.timecode = timecode_of(s.input.get(), s.stream);
    for (unsigned i = 0; i < s.input->nb_streams; ++i) {
        const AVCodecParameters* par = s.input->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        info.audio.push_back({int(i), avcodec_get_name(par->codec_id), par->sample_rate,
                              par->ch_layout.nb_channels});
    }
}

VideoReader::~VideoReader() = default;

const VideoInfo& VideoReader::info() const {
    return state_->info;
}

std::optional<VideoFrame> VideoReader::next_frame() {
    if (state_->first) {
        std::optional<VideoFrame> frame = std::move(state_->first);
        // Moving out of an optional leaves it engaged with an empty frame, so without the reset
        // the next call would return that instead of decoding.
        state_->first.reset();
        return frame;
    }
    return state_->decode_next();
}

FrameTimes frame_times(const std::string& path) {
    InputPtr input = open_input(path);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) throw MediaError("cannot read", path, "it has no video stream");
    AVStream* stream = input->streams[index];
    FrameTimes times;
    times.time_base = rational(stream->time_base);
    // An intra-only codec's frames are shown in the order they are stored, so a QuickTime
    // index, which lists every frame, has their times without a pass over the file.
    const AVCodecDescriptor* codec = avcodec_descriptor_get(stream->codecpar->codec_id);
    const bool intra = codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY);
    if (intra && std::strstr(input->iformat->name, "mov")) {
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
            if (!(entry->flags & AVINDEX_DISCARD_FRAME)) times.pts.push_back(entry->timestamp);
        }
    }
    if (times.pts.empty() ||
        (stream->nb_frames > 0 && int64_t(times.pts.size()) != stream->nb_frames)) {
        times.pts.clear();
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (int(i) != index) input->streams[i]->discard = AVDISCARD_ALL;
        PacketPtr packet = new_packet();
        for (;;) {
            LogCapture log(input.get());
            const int ret = av_read_frame(input.get(), packet.get());
            if (ret == AVERROR_EOF && log.first_error().empty()) break;
            if (ret < 0) throw MediaError("cannot read", path, log.cause(ret));
            if (packet->stream_index == index)
                times.pts.push_back(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
            av_packet_unref(packet.get());
        }
    }
    std::sort(times.pts.begin(), times.pts.end());
    return times;
}

std::optional<size_t> first_uneven_frame(const FrameTimes& times, Rational rate) {
    if (times.pts.empty() || rate.num <= 0 || rate.den <= 0 || times.time_base.num <= 0 ||
        times.time_base.den <= 0)
        return std::nullopt;
    // Frame k at d = pts - first (in time_base) against k frames of 1 / rate, exactly:
    // |d * tb.num / tb.den - k * rate.den / rate.num| >= rate.den / (2 * rate.num), both sides
    // times tb.den * rate.num.
    using Wide = __int128;
    const Wide frame = Wide(rate.den) * times.time_base.den;
    for (size_t k = 0; k < times.pts.size(); ++k) {
        const Wide d = Wide(times.pts[k]) - times.pts.front();
        Wide off = d * times.time_base.num * rate.num - Wide(k) * rate.den * times.time_base.den;
        if (off < 0) off = -off;
        if (2 * off >= frame) return k;
    }
    return std::nullopt;
}

namespace {

// swscale's conversion of a YUV (or other non-exact) frame into packed R, G, B, A samples (or
// A, R, G, B when `alpha_first`), 8 or 16 bits. swscale writes planar RGB about twice as fast
// as packed (it has no fast path for packed output from deep sources), so it writes planes
// and the samples are interleaved here.
template <typename Sample>
void yuv_to_packed(const AVFrame* f, Sample* data, bool alpha_first, int threads) {
    constexpr bool deep = sizeof(Sample) == 2;
    const bool alpha = has_alpha(AVPixelFormat(f->format));
    FramePtr planes = new_frame();
    planes->format = deep ? (alpha ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16)
                          : (alpha ? AV_PIX_FMT_GBRAP : AV_PIX_FMT_GBRP);
    planes->width = f->width;
    planes->height = f->height;
    if (av_frame_get_buffer(planes.get(), 0) < 0) throw std::bad_alloc();
    SwsColour colour = source_colour(f);
    colour.dst_space = colour.src_space;
    colour.dst_full = true;
    constexpr Sample opaque = deep ? 65535 : 255;
    const int r = alpha_first ? 1 : 0, g = r + 1, b = r + 2, a = alpha_first ? 0 : 3;
    // Each band converted and interleaved while its rows are in the cache.
    auto band = [&](int first, int rows) {
        sws_convert_rows(f, planes.get(), colour, first, rows);
        for (int y = first; y < first + rows; ++y) {
            auto row = [&](int p) {
                return reinterpret_cast<const Sample*>(planes->data[p] +
                                                       ptrdiff_t(y) * planes->linesize[p]);
            };
            const Sample *gs = row(0), *bs = row(1), *rs = row(2), *as = alpha ? row(3) : nullptr;
            Sample* d = data + size_t(y) * f->width * 4;
            for (int x = 0; x < f->width; ++x, d += 4) {
                d[r] = rs[x];
                d[g] = gs[x];
                d[b] = bs[x];
                d[a] = as ? as[x] : opaque;
            }
        }
    };
    in_bands(f->height, sws_bands(f, planes.get()) ? threads : 1, band);
}

// Guards the public conversions against empty or moved-from frames; `call` puts the caller's name
// in the message.
const AVFrame* frame_of(const VideoFrame& frame, const char* call) {
    if (!frame.av_frame()) throw std::invalid_argument(std::string(call) + ": empty frame");
    return frame.av_frame();
}

}  // namespace

Picture to_picture(const VideoFrame& frame) {
    const AVFrame* f = frame_of(frame, "to_picture");
    Picture picture;
    if (unpack_exact(f, picture)) return picture;
    const auto format = AVPixelFormat(f->format);
    const bool deep = max_depth(format) > 8;
    picture = make_picture(f->width, f->height, deep ? SampleType::UINT16 : SampleType::UINT8);
    picture.has_alpha = has_alpha(format);
    if (deep)
        yuv_to_packed(f, picture.samples16.data(), false, frame.threads());
    else
        yuv_to_packed(f, picture.samples8.data(), false, frame.threads());
    return picture;
}

HostLayer to_host_layer(const VideoFrame& frame) {
    const AVFrame* f = frame_of(frame, "to_host_layer");
    const auto format = AVPixelFormat(f->format);
    if (is_rgb_or_grey(format) || max_depth(format) <= 8) return to_host_layer(to_picture(frame));
    // Deep YUV: one conversion to 8 bits instead of two (via 16); an opaque source gets 255.
    HostLayer layer;
    layer.width = f->width;
    layer.height = f->height;
    layer.pixels.resize(size_t(f->width) * f->height * 4);
    yuv_to_packed(f, layer.pixels.data(), true, frame.threads());
    return layer;
}

}  // namespace media
