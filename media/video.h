// Video files in and out through FFmpeg's libraries, alpha included.
//
// Reading: VideoReader opens any file FFmpeg reads and decodes its video frames in order;
// to_picture() and to_host_layer() turn a frame into a Picture at the source's precision or
// into the host's 8-bit layer. Writing: VideoWriter encodes ProRes 4444, PNG or QuickTime
// Animation into .mov and VP9 with alpha into .webm, copies the audio of a given input, and
// leaves a complete file or none. A ProRes 4444 source's frames keep their colour as it was
// coded: the writer codes only their alpha anew (keying changes nothing else), which is lossless
// for the colour and spares the colour encode, four fifths of the codec's work.
//
// Every core: a reader decodes on frame threads (a frame a thread, where the codec has them);
// a writer of an intra-only codec (ProRes, PNG) codes as many frames at once as its threads,
// each on an encoder context of its own, and writes their packets in frame order, so that the
// bytes are those of one context; QuickTime Animation codes each frame against the one before,
// on one context, and VP9 on threads of libvpx's. Callers still hand frames over one at a time.
//
// Thread safety: one reader and one writer per thread (each may move to another thread between
// calls). The conversions (to_picture, to_host_layer, VideoWriter::convert) may run on any
// number of threads at once, also on the same frame; each thread keeps its own scaler contexts.
// FFmpeg's own log is silenced process-wide on first use: its causes reach the caller in the
// MediaError instead. A writer's threads end with it, finished, failed or abandoned.
//
// Memory: both sides stream. A reader holds a frame a decoder thread and the frame being given;
// a writer one frame a thread (ProRes, PNG) or the encoder's look-ahead (VP9), whatever the
// video's length.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/media_error.h"
#include "media/picture.h"

struct AVFrame;
struct AVPacket;

namespace media {

struct Rational {
    int32_t num = 0;
    int32_t den = 1;
    friend bool operator==(const Rational&, const Rational&) = default;
};

// Colour description as FFmpeg numbers it: AVColorSpace, AVColorRange, AVColorPrimaries and
// AVColorTransferCharacteristic values. The defaults are BT.709 at limited ("tv") range.
struct ColourTags {
    int space = 1;
    int range = 1;
    int primaries = 1;
    int transfer = 1;
    friend bool operator==(const ColourTags&, const ColourTags&) = default;
};

struct AudioStreamInfo {
    int index = 0;  // stream number in the file
    std::string codec;
    int sample_rate = 0;
    int channels = 0;
};

struct VideoInfo {
    std::string path;
    std::string container;  // FFmpeg's name for the format, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    int32_t width = 0;
    int32_t height = 0;
    Rational frame_rate;       // frames a second
    Rational time_base;        // unit of the frames' timestamps
    int64_t start_pts = 0;     // the first frame's timestamp
    int64_t frame_count = -1;  // -1 when the container does not say
    std::string codec;         // e.g. "prores", "vp9", "png", "qtrle"
    std::string decoder;       // the decoder used, e.g. "libvpx-vp9"
    std::string pixel_format;  // as decoded, e.g. "yuva444p12le"
    int bit_depth = 8;         // bits of the deepest component
    bool has_alpha = false;
    SampleType picture_type = SampleType::UINT8;  // what to_picture gives
    ColourTags colour;
    std::vector<AudioStreamInfo> audio;
    std::string timecode;  // the first frame's ("01:00:00:00"), as media/timecode.h reads it
};

// One decoded or converted frame. Owns a reference to FFmpeg's frame; moves, does not copy.
class VideoFrame {
  public:
    VideoFrame() = default;
    // Takes ownership of both; `coded` is the data the frame was decoded from, when kept;
    // `threads` what its conversions may run on.
    explicit VideoFrame(AVFrame* frame, int64_t index = 0, AVPacket* coded = nullptr,
                        int threads = 1);
    VideoFrame(VideoFrame&& other) noexcept;
    VideoFrame& operator=(VideoFrame&& other) noexcept;
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;
    ~VideoFrame();

    bool empty() const { return frame_ == nullptr; }
    int32_t width() const;
    int32_t height() const;
    int64_t index() const { return index_; }  // 0 for the first frame of the video
    int64_t pts() const;                      // in the reader's time base
    std::string pixel_format() const;
    const AVFrame* av_frame() const { return frame_; }
    // The coded frame it was decoded from, which a reader keeps for ProRes 4444 and a ProRes
    // 4444 writer's convert() passes on: the writer keeps its colour as coded. Else null.
    const AVPacket* coded() const { return coded_; }
    // The threads to_picture() and to_host_layer() convert it on, in bands of rows: its
    // reader's (up to 4), so that -j 1 keeps to one core.
    int threads() const { return threads_; }

  private:
    AVFrame* frame_ = nullptr;
    AVPacket* coded_ = nullptr;
    int64_t index_ = 0;
    int threads_ = 1;
};

struct ReaderOptions {
    int threads = 0;  // decoder threads, a frame each; 0: FFmpeg's choice (one a core and one
                      // more, at most 16). The frames are the same for any.
};

class VideoReader {
  public:
    // Opens the file and decodes its first frame (so that info() is what the frames are).
    // Throws MediaError.
    explicit VideoReader(const std::string& path, const ReaderOptions& options = {});
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    const VideoInfo& info() const;
    // The next frame in presentation order, or nothing at the end. Damaged or cut-short data
    // throws MediaError naming the frame, once every whole frame before it is given (however
    // far ahead the decoder's threads read); nothing is skipped in silence.
    std::optional<VideoFrame> next_frame();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// When a video's frames are shown: their timestamps in the video stream's time base, in
// presentation order, found without decoding (from the container's index where it lists every
// frame of an intra-only codec, as QuickTime files do; else from the demuxer's packets). They
// are the pts() of the frames a VideoReader gives. Throws MediaError.
struct FrameTimes {
    Rational time_base;
    std::vector<int64_t> pts;
};
FrameTimes frame_times(const std::string& path);

// The first frame (numbered from 0) that lies half a frame or more away from its place at a
// constant `rate` counted from the first frame; nothing when every frame is within that.
std::optional<size_t> first_uneven_frame(const FrameTimes& times, Rational rate);

// A decoded frame as a Picture, straight alpha: uint8 from sources of 8 bits or fewer, uint16
// from deeper ones. Packed and planar RGB and grey sources of 8 to 16 bits a component are
// copied exactly (N bits between 9 and 15 widened as round(v * 65535 / (2^N - 1))); YUV and
// other sources (palettes, fewer than 8 bits, floats) are converted by swscale
// at full precision (accurate rounding, full chroma, bit-exact), with the frame's matrix and
// range (an unspecified matrix is BT.601, an unspecified range limited, as in FFmpeg).
// Without alpha in the source, A is opaque and has_alpha false.
Picture to_picture(const VideoFrame& frame);
// The frame as the host's 8-bit straight layer. RGB-family, grey and 8-bit sources give
// exactly to_host_layer(to_picture(frame)); YUV sources deeper than 8 bits are converted by
// swscale to 8 bits in one step (as above, from the source's own precision), which is twice as
// fast and may differ from the two-step result by one in a channel.
HostLayer to_host_layer(const VideoFrame& frame);

// Output codecs: the short names for a --codec option and the container each goes in.
//   prores4444  ProRes 4444 (prores_ks, yuva444p10le), .mov, the default for .mov
//   png         PNG in .mov (rgba, or rgba64be for sources deeper than 8 bits)
//   qtrle       QuickTime Animation in .mov (argb)
//   vp9         VP9 with alpha (libvpx-vp9, yuva420p), .webm, the default for .webm
std::vector<std::string> codec_names();

struct WriterOptions {
    std::string codec;           // a name from codec_names(); empty: the default for the path
    bool alpha = true;           // store alpha (without: yuv444p10le, rgb24, yuv420p)
    int depth = 8;               // bits a channel wanted; only PNG has a choice (16 above 8)
    Rational frame_rate{24, 1};  // frame N gets the timestamp start_pts + N / frame_rate
    Rational time_base{0, 1};    // 0: 1 / frame_rate (a .webm always counts milliseconds)
    int64_t start_pts = 0;       // in time_base
    int64_t frame_count = -1;    // when set, finish() refuses any other number of frames
    ColourTags colour;           // what the file says about its YUV colour; RGB to YUV uses it
    std::string audio_from;      // a file whose audio streams are copied untouched; "" none
    std::string timecode;        // the first frame's, as a tag of the video stream; "" none
    int threads = 0;             // the cores to code on: ProRes and PNG code this many frames
                                 // at once (at most 64), VP9 on this many threads (2 to 16);
                                 // 0: one a core. The output bytes are the same for any.
    // When set, a frame keeps the timestamp and duration it was decoded with (a frame from
    // convert(VideoFrame), whose reader's time base must be time_base) in place of
    // start_pts + N / frame_rate, so that a video of variable frame rate stays in step with
    // its audio; a frame without a timestamp (from convert(Picture)) takes that place. write()
    // refuses a frame that is not after the one before in the container's time base.
    bool keep_frame_times = false;
};

// Options that keep what `source` has: frame rate, time base, start, each frame's own time
// (keep_frame_times), frame count, colour description, depth, timecode and its audio
// (audio_from = source.path).
WriterOptions writer_options_for(const VideoInfo& source);

// True for the extensions a VideoWriter writes (.mov, .webm, any case).
bool is_video_path(const std::string& path);
// Checks the path's container, the codec name and that this FFmpeg has the encoder, as the
// writer would, without creating anything. Throws MediaError.
void check_output(const std::string& path, const WriterOptions& options);

class VideoWriter {
  public:
    // Creates the temporary file beside `path` and writes the header. Throws MediaError.
    VideoWriter(const std::string& path, int32_t width, int32_t height,
                const WriterOptions& options);
    // Without finish() the output is abandoned: the temporary file is removed and an existing
    // file at the path is left untouched.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    const std::string& codec() const;  // the short name in use
    // The hidden file beside the output that receives the frames until finish() renames it
    // (empty once finished or failed): for a signal handler that must remove it without
    // unwinding.
    const std::string& temporary_path() const;
    const std::string& pixel_format() const;  // what the encoder takes, e.g. "yuva444p10le"

    // A frame in the encoder's format; const, so any number of threads may convert at once.
    // From a decoded frame and an 8-bit alpha (a host layer of the same size, whose first byte
    // a pixel is alpha): when the frame already has the encoder's pixel format its colour
    // planes are copied untouched; otherwise swscale converts it at full precision (YUV to YUV
    // without passing through RGB, keeping the source's matrix and range), or for the RGB
    // codecs its Picture is packed exactly. Then the alpha a becomes the encoder's depth of N
    // bits as (a * (2^N - 1) + 127) / 255, the exact value rounded to nearest: 8 bits a,
    // 10 bits (a * 1023 + 127) / 255, 16 bits a * 257. For ProRes 4444 the frame also takes
    // the colour's coded frame (VideoFrame::coded), whose colour write() then keeps as coded.
    VideoFrame convert(const VideoFrame& colour, std::span<const uint8_t> argb) const;
    // The same with a finer alpha, one 16-bit value a pixel, which becomes N bits as
    // (a * (2^N - 1) + 32767) / 65535.
    VideoFrame convert(const VideoFrame& colour, std::span<const uint16_t> alpha) const;
    // From a picture: premultiplied colour is unpremultiplied (by the rules of with_alpha),
    // half and float samples become uint16 by unit_to_uint16; then RGB codecs get the samples
    // packed exactly (uint16 to 8 bits (v + 128) / 257, uint8 to 16 bits v * 257) and YUV
    // codecs get swscale's full-precision conversion with the options' colour matrix and
    // range. Alpha of M bits becomes N bits as (a * (2^N - 1) + (2^M - 1) / 2) / (2^M - 1).
    // With `timing`, the frame takes that decoded frame's timestamp and duration (its colour
    // changed after decoding, as by a despill): a video of variable frame rate keeps its times.
    VideoFrame convert(const Picture& picture, const VideoFrame* timing = nullptr) const;

    // Encodes the next frame, which must come from convert(); returns once a thread has it,
    // and waits while every thread is busy. A progressive 4:4:4 ProRes frame with its coded
    // frame keeps that colour, and its alpha is coded as the encoder codes alpha, the same
    // bits (other coded frames, e.g. interlaced ones, are encoded). Throws MediaError, here or
    // at a later write() or finish() for a frame that failed on its thread; after a failure
    // the writer only abandons.
    void write(VideoFrame frame);
    void write(const Picture& picture) { write(convert(picture)); }
    int64_t frames_written() const;

    // Drains the encoder, copies the rest of the audio, writes the trailer, checks and syncs
    // the file and renames it into place. Throws MediaError, leaving no file behind.
    void finish();

  private:
    VideoFrame convert_with(const VideoFrame& colour, const uint8_t* alpha8,
                            const uint16_t* alpha16, size_t stride) const;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace media
