/*
 * Wraps the FFmpeg calls for opening input, capturing errors, converting frames through swscale
 * and moving samples between frames and pictures. Log captures form a chain on each thread, and
 * the process-wide log callback walks it from the inside out, so captures must end in the reverse
 * order of their making. Frames whose samples can be read directly go through unpack_exact, which
 * answers false for the others so that the caller can turn to sws_convert. Packing writes colour
 * and alpha in separate passes, pack_rgb and then fill_alpha, both through a small accessor built
 * from FFmpeg's pixel format descriptor.
 */
#include "media/ffmpeg_support.h"

extern "C" {
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "media/media_error.h"

namespace media::detail {
namespace {

// Head of this thread's chain of captures, innermost first, linked through outer_. Being
// thread-local, it is null on a thread that made no capture, including FFmpeg's own workers, and
// what those log is dropped.
thread_local LogCapture* current_capture = nullptr;

// Reads and writes one sample of component `c` of pixel (x, y); depths up to 16 bits.
struct Component {
    const AVComponentDescriptor* d;
    bool big_endian;
    // The row offset is multiplied at pointer width, and a negative linesize (a frame stored
    // bottom up) works too.
    uint8_t* row(AVFrame* f, int y) const {
        return f->data[d->plane] + ptrdiff_t(y) * f->linesize[d->plane];
    }
    const uint8_t* row(const AVFrame* f, int y) const {
        return f->data[d->plane] + ptrdiff_t(y) * f->linesize[d->plane];
    }
    // One byte is read when depth plus shift fits in 8 bits, otherwise two in the format's byte
    // order. With depth 10 and shift 6, a stored 65472 gives 65472 >> 6 = 1023; the mask drops
    // bits that belong to neighbours.
    uint32_t get(const uint8_t* row, int x) const {
        const uint8_t* p = row + ptrdiff_t(x) * d->step + d->offset;
        uint32_t v = d->depth + d->shift <= 8 ? p[0]
                     : big_endian             ? uint32_t(p[0]) << 8 | p[1]
                                              : uint32_t(p[1]) << 8 | p[0];
        return (v >> d->shift) & ((1u << d->depth) - 1);
    }
    // The inverse of get. It overwrites whole bytes without merging, so a component that shares
    // its bytes with another would wipe it, and `v` must already fit in the component's depth.
    void put(uint8_t* row, int x, uint32_t v) const {
        uint8_t* p = row + ptrdiff_t(x) * d->step + d->offset;
        v <<= d->shift;
        if (d->depth + d->shift <= 8) {
            p[0] = static_cast<uint8_t>(v);
        } else if (big_endian) {
            p[0] = static_cast<uint8_t>(v >> 8);
            p[1] = static_cast<uint8_t>(v);
        } else {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }
    }
};

// The result points into libavutil's static descriptor table, so it may outlive `desc` as a
// variable but not be used with a frame of another format.
Component component(const AVPixFmtDescriptor* desc, int c) {
    return {&desc->comp[c], (desc->flags & AV_PIX_FMT_FLAG_BE) != 0};
}

// Scaler contexts of this thread, by everything that shapes them.
struct SwsKey {
    int src_format, dst_format, width, height, src_space, dst_space;
    bool src_full, dst_full;
    // Compares every field, so a new one takes part at once. A setting that shapes the context but
    // is missing from the key would bring back a context built for another setting.
    bool operator==(const SwsKey&) const = default;
};

class SwsCache {
  public:
    ~SwsCache() {
        for (auto& e : entries_) sws_freeContext(e.second);
    }
    // The cache keeps ownership of the returned context. A later call with a new key may free it,
    // so use it before asking again.
    SwsContext* get(const SwsKey& key) {
        for (auto& e : entries_)
            if (e.first == key) return e.second;
        // Favours accuracy and repeatable bytes over speed: chroma is interpolated at full
        // horizontal resolution and rounding is exact.
        constexpr int flags =
            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
        SwsContext* ctx = sws_getContext(key.width, key.height, AVPixelFormat(key.src_format),
                                         key.width, key.height, AVPixelFormat(key.dst_format),
                                         flags, nullptr, nullptr, nullptr);
        if (!ctx)
            throw std::runtime_error(std::string("swscale cannot convert ") +
                                     av_get_pix_fmt_name(AVPixelFormat(key.src_format)) + " to " +
                                     av_get_pix_fmt_name(AVPixelFormat(key.dst_format)));
        // The last three arguments are brightness, contrast and saturation in 16.16 fixed point:
        // 0, 1.0 and 1.0 leave the picture's levels alone.
        sws_setColorspaceDetails(ctx, sws_getCoefficients(key.src_space), key.src_full,
                                 sws_getCoefficients(key.dst_space), key.dst_full, 0, 1 << 16,
                                 1 << 16);
        // At most eight contexts are held. The oldest made goes first, however recently it was
        // used, since a hit does not reorder the entries.
        if (entries_.size() >= 8) {
            sws_freeContext(entries_.front().second);
            entries_.erase(entries_.begin());
        }
        entries_.emplace_back(key, ctx);
        return ctx;
    }

  private:
    std::vector<std::pair<SwsKey, SwsContext*>> entries_;
};

}  // namespace

void log_callback(void* context, int level, const char* format, va_list args) {
    // FFmpeg's levels grow less severe as they rise, so this drops warnings and everything below
    // them.
    if (level > AV_LOG_ERROR) return;
    // The innermost capture on this thread that listens to this context takes the message.
    LogCapture* capture = current_capture;
    while (capture && capture->context_ && capture->context_ != context) capture = capture->outer_;
    // Only the first error is kept, as later ones tend to be consequences. Once the matching
    // capture is full, a further message is dropped and not handed to an outer one.
    if (!capture || !capture->first_error_.empty()) return;
    char line[512];
    va_list copy;
    // Formatting consumes a va_list, so it works on a copy and leaves `args` unread. Text beyond
    // 511 characters is cut.
    va_copy(copy, args);
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    std::string text = line;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // A message that was nothing but whitespace leaves the slot free for the next real one.
    if (!text.empty()) capture->first_error_ = lower_first(text);
}

// Links itself in front of the thread's current capture. The callback is installed by the first
// capture in the process and stays after the last one ends.
LogCapture::LogCapture(const void* context) : context_(context), outer_(current_capture) {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_callback); });
    current_capture = this;
}

// Puts back the capture that was current at construction, which is right only when captures are
// destroyed on their own thread, innermost first.
LogCapture::~LogCapture() {
    current_capture = outer_;
}

std::string LogCapture::cause(int error) const {
    return first_error_.empty() ? av_error_text(error) : first_error_;
}

// The frame has no sample buffers yet: format and size must be set and buffers obtained before its
// data is touched.
FramePtr new_frame() {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

PacketPtr new_packet() {
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

// "No such file" becomes "no such file", while "EOF" and "I/O error" stay as they are because
// their second character is not a lower-case letter. The casts to unsigned char are needed since
// the ctype functions are undefined for negative values.
std::string lower_first(std::string text) {
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The return value can be ignored because av_strerror writes a generic text even for a code it
// does not know.
std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return lower_first(text);
}

std::string errno_text(int error) {
    return lower_first(std::strerror(error));
}

// Two nested captures sort the messages: those logged by this format context land in the inner
// one, the rest in the outer one. The cause of a failure is the demuxer's own message, then any
// other error, then FFmpeg's text for the code.
InputPtr open_input(const std::string& path, std::string* demuxer_error) {
    LogCapture log;
    // Allocated here rather than by avformat_open_input so that its address is known to the
    // capture before the first message is logged.
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw std::bad_alloc();
    LogCapture demuxer_log(raw);
    int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);  // frees raw on failure
    if (ret < 0)
        throw MediaError(
            "cannot read", path,
            demuxer_log.first_error().empty() ? log.cause(ret) : demuxer_log.first_error());
    // From here the handle closes the file, also when the probing below throws.
    InputPtr input(raw);
    ret = avformat_find_stream_info(input.get(), nullptr);
    if (ret < 0)
        throw MediaError(
            "cannot read", path,
            demuxer_log.first_error().empty() ? log.cause(ret) : demuxer_log.first_error());
    if (demuxer_error) *demuxer_error = demuxer_log.first_error();
    return input;
}

// Zero and negative counts both mean automatic; hardware_concurrency may answer 0 when it cannot
// tell, which becomes one thread.
int resolve_threads(int threads) {
    if (threads > 0) return threads;
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

SwsColour source_colour(const AVFrame* frame) {
    SwsColour c;
    c.src_space = frame->colorspace;
    const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // The yuvj formats are full range by definition, even when the frame's color_range is unset.
    const bool jpeg_format = desc && std::strncmp(desc->name, "yuvj", 4) == 0;
    c.src_full = frame->color_range == AVCOL_RANGE_JPEG || jpeg_format;
    return c;
}

void sws_convert(const AVFrame* src, AVFrame* dst, const SwsColour& colour) {
    // Each thread keeps its own contexts until it ends, so no lock is needed around their use.
    static thread_local SwsCache cache;
    // Width and height come from `src` alone and serve both sides, so `dst` must have the same
    // size.
    SwsContext* ctx =
        cache.get({src->format, dst->format, src->width, src->height, colour.src_space,
                   colour.dst_space, colour.src_full, colour.dst_full});
    int rows = sws_scale(ctx, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    if (rows != dst->height) throw std::runtime_error("swscale failed to convert a frame");
}

bool has_alpha(AVPixelFormat format) {
    const auto* desc = av_pix_fmt_desc_get(format);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// Formats of one or two components are grey, without or with alpha. Hardware formats may have none
// and pass as well, so unpack_exact rules them out by flag.
bool is_rgb_or_grey(AVPixelFormat format) {
    const auto* desc = av_pix_fmt_desc_get(format);
    return desc && ((desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->nb_components <= 2);
}

// Gives 0 for an unknown format.
int max_depth(AVPixelFormat format) {
    const auto* desc = av_pix_fmt_desc_get(format);
    int depth = 0;
    for (int c = 0; desc && c < desc->nb_components; ++c)
        depth = std::max(depth, desc->comp[c].depth);
    return depth;
}

// Reads `alpha8` when it is given and `alpha16` otherwise; the source has no row padding, so it
// must hold width * height samples, `stride` apart.
void fill_alpha(AVFrame* frame, const uint8_t* alpha8, const uint16_t* alpha16, size_t stride) {
    const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // FFmpeg places alpha last among a format's components.
    const Component a = component(desc, desc->nb_components - 1);
    const uint32_t out_max = (1u << a.d->depth) - 1;
    const uint32_t in_max = alpha8 ? 255u : 65535u;
    // Every output value, computed once.
    std::vector<uint16_t> table(in_max + 1);
    // From 8 to 10 bits, 128 becomes (128 * 1023 + 127) / 255 = 514. The counter is 32 bits wide
    // since a 16-bit one could never pass 65535 and end the loop.
    for (uint32_t v = 0; v <= in_max; ++v)
        table[v] = static_cast<uint16_t>((uint64_t(v) * out_max + in_max / 2) / in_max);
    // The planar alpha of the YUV codecs, from 8-bit alpha, directly; the rest in general.
    const bool plain_plane = alpha8 && a.d->shift == 0 && a.d->offset == 0 &&
                             a.big_endian == bool(AV_HAVE_BIGENDIAN) &&
                             a.d->step == (a.d->depth > 8 ? 2 : 1);
    size_t i = 0;
    for (int y = 0; y < frame->height; ++y) {
        uint8_t* row = a.row(frame, y);
        if (plain_plane && a.d->step == 1) {
            for (int x = 0; x < frame->width; ++x, i += stride) row[x] = uint8_t(table[alpha8[i]]);
        } else if (plain_plane) {
            auto* row16 = reinterpret_cast<uint16_t*>(row);  // native order, aligned rows
            for (int x = 0; x < frame->width; ++x, i += stride) row16[x] = table[alpha8[i]];
        } else {
            for (int x = 0; x < frame->width; ++x, i += stride)
                a.put(row, x, table[alpha8 ? alpha8[i] : alpha16[i]]);
        }
    }
}

// Writes one channel of a row at a time, since each may lie in its own plane or offset. Any type
// but UINT16 is read from samples8, so the picture must be uint8 or uint16; the first component's
// depth stands for all three.
void pack_rgb(const Picture& picture, AVFrame* frame) {
    const auto* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const bool deep = picture.type == SampleType::UINT16;
    const bool out_deep = desc->comp[0].depth > 8;
    size_t i = 0;
    for (int y = 0; y < frame->height; ++y) {
        for (int c = 0; c < 3; ++c) {
            const Component comp = component(desc, c);
            uint8_t* row = comp.row(frame, y);
            size_t j = i + c;
            for (int x = 0; x < frame->width; ++x, j += 4) {
                uint32_t v = deep ? picture.samples16[j] : picture.samples8[j];
                if (deep && !out_deep) v = uint16_to_uint8(static_cast<uint16_t>(v));
                if (!deep && out_deep) v *= 257u;
                comp.put(row, x, v);
            }
        }
        // The picture's rows are packed tightly, unlike the frame's, which are spaced by linesize.
        i += size_t(frame->width) * 4;
    }
}

// Every refusal comes before `picture` is assigned, so on false the caller's picture is unchanged.
bool unpack_exact(const AVFrame* frame, Picture& picture) {
    const auto format = AVPixelFormat(frame->format);
    const auto* desc = av_pix_fmt_desc_get(format);
    if (!desc || !is_rgb_or_grey(format)) return false;
    // These hold palette indices, bit-packed pixels, device surfaces, floats or sensor mosaics,
    // none of which Component can read as an integer sample per channel.
    if (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                       AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER))
        return false;
    // Grey stored at limited range needs swscale's expansion.
    if (desc->nb_components <= 2 && frame->color_range == AVCOL_RANGE_MPEG) return false;
    const int depth = max_depth(format);
    // This also turns away packed formats such as 5-6-5 RGB, whose channels have fewer than 8
    // bits.
    for (int c = 0; c < desc->nb_components; ++c)
        if (desc->comp[c].depth < 8 || desc->comp[c].depth > 16) return false;

    const bool grey = desc->nb_components <= 2;
    const bool alpha = has_alpha(format);
    Component comps[4];
    // Grey feeds component 0 to red, green and blue alike.
    for (int k = 0; k < 3; ++k) comps[k] = component(desc, grey ? 0 : k);
    if (alpha) comps[3] = component(desc, desc->nb_components - 1);

    picture = make_picture(frame->width, frame->height,
                           depth > 8 ? SampleType::UINT16 : SampleType::UINT8);
    picture.has_alpha = alpha;
    const int channels = alpha ? 4 : 3;
    for (int k = 0; k < channels; ++k) {
        const Component& comp = comps[k];
        // Each channel is scaled by its own depth, while the picture's type follows the deepest
        // one. From 10 bits, 512 becomes (512 * 65535 + 511) / 1023 = 32800.
        const uint32_t max = (1u << comp.d->depth) - 1;
        for (int y = 0; y < frame->height; ++y) {
            const uint8_t* row = comp.row(frame, y);
            size_t j = size_t(y) * frame->width * 4 + k;
            for (int x = 0; x < frame->width; ++x, j += 4) {
                uint32_t v = comp.get(row, x);
                if (depth > 8) {
                    picture.samples16[j] = static_cast<uint16_t>(
                        max == 65535 ? v : (uint64_t(v) * 65535 + max / 2) / max);
                } else {
                    // With every depth at least 8 and the deepest no more than 8, the sample is
                    // exactly 8 bits and needs no scaling.
                    picture.samples8[j] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    // Without alpha the loop above left every fourth sample unwritten, so it is set to opaque
    // here.
    if (!alpha) {
        const size_t n = size_t(picture.pixel_count()) * 4;
        for (size_t j = 3; j < n; j += 4) {
            if (depth > 8)
                picture.samples16[j] = 65535;
            else
                picture.samples8[j] = 255;
        }
    }
    return true;
}

}  // namespace media::detail
