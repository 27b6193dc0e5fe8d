#include "media/prores_alpha.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace media::detail {
namespace {

uint32_t read16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t read32(const uint8_t* p) {
    return read16(p) << 16 | read16(p + 2);
}
void write16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void write32(uint8_t* p, uint32_t v) {
    write16(p, v >> 16);
    write16(p + 2, v);
}

// Bits written most significant first, as ProRes reads them, up to the end of the room given.
class BitWriter {
  public:
    BitWriter(uint8_t* out, uint8_t* end) : out_(out), end_(end) {}
    void put(int bits, uint32_t value) {  // at most 24 bits at a time
        held_ = held_ << bits | (value & ((1u << bits) - 1));
        count_ += bits;
        while (count_ >= 8) {
            count_ -= 8;
            byte(uint8_t(held_ >> count_));
        }
    }
    // Pads the last byte with zeros; returns the end, or null when the room ran out.
    uint8_t* flush() {
        if (count_ > 0) byte(uint8_t(held_ << (8 - count_)));
        count_ = 0;
        return out_ <= end_ && !full_ ? out_ : nullptr;
    }

  private:
    void byte(uint8_t b) {
        if (out_ < end_)
            *out_++ = b;
        else
            full_ = true;
    }
    uint8_t* out_;
    uint8_t* end_;
    uint64_t held_ = 0;
    int count_ = 0;
    bool full_ = false;
};

// Alpha is coded at 16 bits, as prores_ks does by default: a change from the sample before as a
// small difference (sign and magnitude up to 64) or a whole one, and runs of equal samples.
constexpr int ALPHA_BITS = 16;
constexpr int ALPHA_MASK = (1 << ALPHA_BITS) - 1;
constexpr int SMALL_DIFF = 64;

void put_alpha_diff(BitWriter& w, int cur, int prev) {
    int diff = (cur - prev) & ALPHA_MASK;
    if (diff >= (1 << ALPHA_BITS) - SMALL_DIFF) diff -= 1 << ALPHA_BITS;
    if (diff == 0 || diff > SMALL_DIFF || diff < -SMALL_DIFF) {
        w.put(1 + ALPHA_BITS, (1u << ALPHA_BITS) | (uint32_t(diff) & ALPHA_MASK));
    } else {
        w.put(8, uint32_t(std::abs(diff) - 1) << 1 | (diff < 0));
    }
}

void put_alpha_run(BitWriter& w, int run) {
    if (run == 0)
        w.put(1, 1);
    else if (run < 16)
        w.put(5, uint32_t(run));
    else
        w.put(16, uint32_t(run));
}

// Codes the slice's `count` samples into the room from `out` to `end`; returns the end of what it
// wrote, or null when they did not fit.
uint8_t* code_alpha(const uint16_t* samples, int count, uint8_t* out, uint8_t* end) {
    BitWriter w(out, end);
    int prev = ALPHA_MASK;
    int run = 0;
    put_alpha_diff(w, samples[0], prev);
    prev = samples[0];
    for (int i = 1; i < count; ++i) {
        const int cur = samples[i];
        if (cur == prev) {
            ++run;
            continue;
        }
        put_alpha_run(w, run);
        put_alpha_diff(w, cur, prev);
        prev = cur;
        run = 0;
    }
    if (run > 0) put_alpha_run(w, run);
    return w.flush();
}

// The slice's alpha as prores_ks takes it: 10 bits widened to 16, the columns and rows past the
// frame's edge copies of the last ones inside.
void slice_alpha(const AVFrame* alpha, int x, int y, int columns, uint16_t* samples) {
    const int inside_columns = std::min(columns, alpha->width - x);
    for (int r = 0; r < 16; ++r) {
        uint16_t* row = samples + r * columns;
        if (y + r >= alpha->height) {
            std::memcpy(row, row - columns, size_t(columns) * sizeof *row);
            continue;
        }
        const auto* src = reinterpret_cast<const uint16_t*>(alpha->data[3] +
                                                            ptrdiff_t(y + r) * alpha->linesize[3]) +
                          x;
        for (int c = 0; c < inside_columns; ++c) row[c] = uint16_t(src[c] << 6 | src[c] >> 4);
        for (int c = inside_columns; c < columns; ++c) row[c] = row[inside_columns - 1];
    }
}

constexpr size_t FRAME_ATOM = 8;         // the frame's size and its 'icpf' tag
constexpr size_t FRAME_HEADER_MIN = 20;  // without quantisation matrices
constexpr size_t PICTURE_HEADER = 8;
constexpr int SLICE_MBS_MAX = 8;
constexpr size_t SLICE_SIZE_MAX = 0xffff;

}  // namespace

bool recode_prores_alpha(const AVPacket& coded, int width, int height, const AVFrame* alpha,
                         AVPacket& out) {
    const uint8_t* data = coded.data;
    const size_t size = size_t(coded.size);
    if (!data || size < FRAME_ATOM || std::memcmp(data + 4, "icpf", 4) != 0) return false;
    const size_t frame_size = read32(data);
    if (frame_size < FRAME_ATOM + FRAME_HEADER_MIN || frame_size > size) return false;
    const uint8_t* header = data + FRAME_ATOM;
    const size_t header_size = read16(header);
    if (header_size < FRAME_HEADER_MIN || FRAME_ATOM + header_size > frame_size) return false;
    // Progressive 4:4:4 of the output's size, with no alpha or alpha of 8 or 16 bits.
    if (int(read16(header + 8)) != width || int(read16(header + 10)) != height) return false;
    if ((header[12] >> 6) != 3 || ((header[12] >> 2) & 3) != 0 || (header[17] & 15) > 2)
        return false;
    if (alpha && (alpha->format != AV_PIX_FMT_YUVA444P10LE || alpha->width != width ||
                  alpha->height != height))
        return false;

    const uint8_t* picture = header + header_size;
    const size_t picture_room = frame_size - FRAME_ATOM - header_size;
    if (picture_room < PICTURE_HEADER) return false;
    const size_t picture_header = picture[0] >> 3;
    const size_t picture_size = read32(picture + 1);
    const size_t slice_count = read16(picture + 5);
    const int log2_slice_mbs = picture[7] >> 4;
    if (picture_header < PICTURE_HEADER || picture_size > picture_room ||
        picture_header + 2 * slice_count > picture_size || (1 << log2_slice_mbs) > SLICE_MBS_MAX ||
        (picture[7] & 15) != 0)
        return false;
    const int mb_width = (width + 15) / 16;
    const int mb_height = (height + 15) / 16;
    // A row of slices of 2^log2 macroblocks, narrower ones closing it.
    size_t slices_wanted = 0;
    for (int x = 0, mbs = 1 << log2_slice_mbs; x < mb_width; x += mbs, ++slices_wanted)
        while (mb_width - x < mbs) mbs >>= 1;
    if (slices_wanted * size_t(mb_height) != slice_count) return false;

    // Room for every slice's colour and the largest alpha: each sample a run of none (a bit)
    // and a whole difference (a bit and the sample's).
    const size_t alpha_max = alpha ? (16 * 16 * SLICE_MBS_MAX * (2 + ALPHA_BITS) + 7) / 8 : 0;
    const size_t bound = FRAME_ATOM + header_size + picture_size + slice_count * (2 + alpha_max);
    if (bound > size_t(INT32_MAX) || av_new_packet(&out, int(bound)) < 0) return false;
    auto give_up = [&] {
        av_packet_unref(&out);
        return false;
    };

    uint8_t* o = out.data;
    std::memcpy(o + 4, "icpf", 4);
    std::memcpy(o + FRAME_ATOM, header, header_size);
    uint8_t& alpha_info = o[FRAME_ATOM + 17];
    alpha_info = uint8_t((alpha_info & 0xf0) | (alpha ? ALPHA_BITS / 8 : 0));
    uint8_t* out_picture = o + FRAME_ATOM + header_size;
    std::memcpy(out_picture, picture, picture_header);
    write16(out_picture + 5, uint32_t(slice_count));
    uint8_t* out_index = out_picture + picture_header;
    uint8_t* end = out_index + 2 * slice_count;

    const uint8_t* index = picture + picture_header;
    const uint8_t* slice = index + 2 * slice_count;
    const uint8_t* slices_end = picture + picture_size;
    uint16_t samples[16 * 16 * SLICE_MBS_MAX];
    size_t k = 0;
    for (int mb_y = 0; mb_y < mb_height; ++mb_y) {
        int mbs = 1 << log2_slice_mbs;
        for (int mb_x = 0; mb_x < mb_width; mb_x += mbs, ++k) {
            while (mb_width - mb_x < mbs) mbs >>= 1;
            const size_t slice_size = read16(index + 2 * k);
            if (slice_size > size_t(slices_end - slice) || slice_size < 6) return give_up();
            const size_t slice_header = slice[0] >> 3;
            if (slice_header < 6 || slice_header > slice_size) return give_up();
            const size_t y_size = read16(slice + 2), u_size = read16(slice + 4);
            if (y_size + u_size > slice_size - slice_header) return give_up();
            const size_t v_size =
                slice_header >= 8 ? read16(slice + 6) : slice_size - slice_header - y_size - u_size;
            const size_t colour = y_size + u_size + v_size;
            if (colour > slice_size - slice_header) return give_up();

            // The slice header names each colour plane's size but the last plane's, whose size
            // is what is left: with alpha that is the alpha's, so Cr's is named.
            const size_t out_header = alpha ? 8 : 6;
            uint8_t* s = end;
            if (size_t(o + bound - s) < out_header + colour) return give_up();
            s[0] = uint8_t(out_header << 3);
            s[1] = slice[1];  // the colour's quantiser
            write16(s + 2, uint32_t(y_size));
            write16(s + 4, uint32_t(u_size));
            if (alpha) write16(s + 6, uint32_t(v_size));
            std::memcpy(s + out_header, slice + slice_header, colour);
            uint8_t* slice_end = s + out_header + colour;
            if (alpha) {
                slice_alpha(alpha, mb_x * 16, mb_y * 16, mbs * 16, samples);
                slice_end = code_alpha(samples, 16 * 16 * mbs, slice_end, o + bound);
                if (!slice_end) return give_up();
            }
            const size_t written = size_t(slice_end - s);
            if (written > SLICE_SIZE_MAX) return give_up();
            write16(out_index + 2 * k, uint32_t(written));
            end = slice_end;
            slice += slice_size;
        }
    }
    write32(out_picture + 1, uint32_t(end - out_picture));
    write32(o, uint32_t(end - o));
    av_shrink_packet(&out, int(end - o));
    return true;
}

}  // namespace media::detail
