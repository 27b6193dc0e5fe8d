// What the reader and the writer share on FFmpeg's side: owned handles, error texts, the
// captured log, scaler contexts and the alpha and packing rules. Internal to media/.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/picture.h"

namespace media::detail {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct InputDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

FramePtr new_frame();
PacketPtr new_packet();

// A cause for an error line: lower-case first letter unless the word is an acronym.
std::string lower_first(std::string text);
std::string av_error_text(int error);
std::string errno_text(int error);

// Silences FFmpeg's log for the whole process (once) and, while one of these lives on a thread,
// keeps the first error-level message logged on that thread, by `context` when given (an
// FFmpeg object such as our AVFormatContext) or by any.
class LogCapture {
  public:
    explicit LogCapture(const void* context = nullptr);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::string& first_error() const { return first_error_; }
    // The captured message when there is one, else FFmpeg's text for `error`.
    std::string cause(int error) const;

  private:
    friend void log_callback(void*, int, const char*, va_list);
    const void* context_;
    std::string first_error_;
    LogCapture* outer_;
};

// Opens an input file with FFmpeg and reads its stream information. Throws MediaError("cannot
// read", path, cause). An error its demuxer logged on the way without failing (such as data
// that end early, met while probing) goes to `demuxer_error` when given.
InputPtr open_input(const std::string& path, std::string* demuxer_error = nullptr);

// The number of cores, for a thread count of 0.
int resolve_threads(int threads);

// A full-precision swscale conversion of `src` into `dst` (already allocated, same size), with
// the given YUV matrix and ranges (used where either side is YUV), in row bands on up to
// `threads` threads where neither side's chroma is subsampled vertically (each row is then
// converted on its own, and the bytes are those of one call). Contexts are shared between
// threads, one use at a time. Throws std::runtime_error when swscale cannot convert the pair.
struct SwsColour {
    int src_space = AVCOL_SPC_UNSPECIFIED;
    bool src_full = false;
    int dst_space = AVCOL_SPC_UNSPECIFIED;
    bool dst_full = false;
};
void sws_convert(const AVFrame* src, AVFrame* dst, const SwsColour& colour, int threads = 1);
// The same for rows [first, first + rows) alone, and whether a pair of frames may be converted
// so, band by band.
void sws_convert_rows(const AVFrame* src, AVFrame* dst, const SwsColour& colour, int first,
                      int rows);
bool sws_bands(const AVFrame* src, const AVFrame* dst);

// Runs work(first_row, rows) over bands of `height` rows on up to `threads` threads (this one
// among them, the others started for the call and joined before it returns; the calls running
// at once share the cores), each band but the last a multiple of BAND_ROWS rows, so that a row
// keeps its place in any pattern of 8 or 16 rows; rethrows the first failure once every band is
// done.
constexpr int BAND_ROWS = 16;
// A 1080p frame converts in 7.5 ms on one thread, 2.2 on four, 1.4 on eight; but each band's
// thread is one more to wait for on a busy machine, and the keyed ProRes job ran fastest on four.
constexpr int BANDS_MAX = 4;
void in_bands(int height, int threads, const std::function<void(int, int)>& work);

// A frame's own matrix and range as swscale's source side.
SwsColour source_colour(const AVFrame* frame);

bool has_alpha(AVPixelFormat format);
bool is_rgb_or_grey(AVPixelFormat format);
int max_depth(AVPixelFormat format);

// Writes the alpha plane or channel of `frame` (whose format has alpha): sample i of the
// source, M bits (8 or 16), read at `alpha[i * stride]`, becomes N bits (the format's depth) as
// (a * (2^N - 1) + (2^M - 1) / 2) / (2^M - 1).
void fill_alpha(AVFrame* frame, const uint8_t* alpha8, const uint16_t* alpha16, size_t stride);

// Packs a straight uint8 or uint16 picture into an RGB-family frame (rgba, rgb24, argb,
// rgba64be, rgb48be) exactly: equal depths copied, 16 to 8 bits (v + 128) / 257, 8 to 16 bits
// v * 257. Alpha is left to fill_alpha.
void pack_rgb(const Picture& picture, AVFrame* frame);

// Unpacks an RGB-family or grey frame of 8 to 16 bits a component into `picture` exactly (see
// to_picture); false for the formats it does not cover, which swscale converts.
bool unpack_exact(const AVFrame* frame, Picture& picture);

}  // namespace media::detail
