#include "media/png_codec.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace media {
namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A chunk's length and an image's side are at most 2^31 - 1.
constexpr uint32_t PNG_LENGTH_MAX = 0x7fffffff;
// Deflate's window: the dictionary a band starts with.
constexpr size_t PNG_WINDOW_BYTES = 32768;
// What ISA-L takes in one call (its counts are 32-bit).
constexpr size_t PNG_ISAL_PIECE_BYTES = size_t(1) << 30;
// ISA-L's level for our level 1. Its levels 1 and 2 find other (valid) matches at the start of
// a stream depending on where their state lies in memory, so their bytes could change from run
// to run; level 3 chooses by the data alone, and here it is also the fastest and the smallest.
constexpr int PNG_ISAL_LEVEL = 3;
// libdeflate's levels for ours 0 and 2 to 9: its scale runs to 12, and 9 is meant as the
// smallest.
constexpr int PNG_LIBDEFLATE_LEVELS[] = {0, 0, 2, 3, 4, 5, 6, 8, 10, 12};
constexpr int PNG_FILTER_TYPES = 5;

// ---------------------------------------------------------------------------------------------
// Bytes and checksums

void put32(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

uint32_t get32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The CRC-32 a chunk ends with, over its type and data.
uint32_t chunk_crc(const uint8_t* type_and_data, size_t bytes) {
    return crc32_gzip_refl(0, type_and_data, bytes);
}

// The Adler-32 of two runs of bytes from the runs' own and the second's length (the sum of
// bytes moves by the second's length times the first's sum, as in zlib's adler32_combine).
uint32_t adler_joined(uint32_t first, uint32_t second, uint64_t second_bytes) {
    constexpr uint64_t BASE = 65521;
    const uint64_t rem = second_bytes % BASE;
    uint64_t sum1 = first & 0xffff;
    uint64_t sum2 = (rem * sum1) % BASE;
    sum1 += (second & 0xffff) + BASE - 1;
    sum2 += (first >> 16) + (second >> 16) + BASE - rem;
    sum1 %= BASE;
    sum2 %= BASE;
    return uint32_t(sum1 | sum2 << 16);
}

// ---------------------------------------------------------------------------------------------
// Layout

size_t bytes_per_pixel(const PngLayout& layout) {
    return size_t(layout.channels) * size_t(layout.bit_depth / 8);
}

size_t row_bytes(const PngLayout& layout) {
    return size_t(layout.width) * bytes_per_pixel(layout);
}

uint8_t colour_type(int channels) {
    constexpr uint8_t TYPES[] = {0, 4, 2, 6};  // grey, grey and alpha, RGB, RGBA
    return TYPES[channels - 1];
}

// The bands a frame is cut into: a band is whole rows, about PNG_BAND_BYTES of filtered data.
struct BandPlan {
    size_t row_bytes = 0;  // without the filter byte
    int32_t rows = 1;      // rows a band, the last one may have fewer
    int32_t count = 1;
};

BandPlan band_plan(const PngLayout& layout) {
    BandPlan plan;
    plan.row_bytes = row_bytes(layout);
    plan.rows = int32_t(
        std::clamp<size_t>(PNG_BAND_BYTES / (plan.row_bytes + 1), 1, size_t(layout.height)));
    plan.count = (layout.height + plan.rows - 1) / plan.rows;
    return plan;
}

// ---------------------------------------------------------------------------------------------
// Row filters

// The Paeth predictor of a (left), b (above) and c (above left), without branches so that the
// row loops vectorise.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int16_t pa = int16_t(std::abs(int16_t(b - c)));
    const int16_t pb = int16_t(std::abs(int16_t(a - c)));
    const int16_t pc = int16_t(std::abs(int16_t(a + b - 2 * c)));
    const uint8_t b_or_c = pb <= pc ? b : c;
    return ((pa <= pb) & (pa <= pc)) ? a : b_or_c;
}

// One row through filter `type`, or back through it (UNDO): `in` is the row (filtered, when
// undoing) and `above` the row above as stored (zeros for the top row). A byte is predicted
// from its unfiltered neighbours: on its left those are `in` itself when filtering and the
// bytes already written to `out` when undoing.
template <bool UNDO>
void run_filter(int type, const uint8_t* in, const uint8_t* above, size_t n, size_t bpp,
                uint8_t* out) {
    const uint8_t* left = UNDO ? out : in;
    auto apply = [&](size_t i, unsigned predicted) {
        out[i] = uint8_t(UNDO ? in[i] + predicted : in[i] - predicted);
    };
    const size_t lead = std::min(bpp, n);
    switch (type) {
        case 0:
            std::memcpy(out, in, n);
            break;
        case 1:
            std::memcpy(out, in, lead);
            for (size_t i = lead; i < n; ++i) apply(i, left[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) apply(i, above[i]);
            break;
        case 3:
            for (size_t i = 0; i < lead; ++i) apply(i, above[i] >> 1);
            for (size_t i = lead; i < n; ++i) apply(i, (left[i - bpp] + above[i]) >> 1);
            break;
        default:
            for (size_t i = 0; i < lead; ++i) apply(i, above[i]);
            for (size_t i = lead; i < n; ++i)
                apply(i, paeth(left[i - bpp], above[i], above[i - bpp]));
            break;
    }
}

// How far a filtered row is from all zeros, as libpng measures it: the bytes read as signed.
uint64_t filtered_weight(const uint8_t* bytes, size_t n) {
    // Runs of 256 bytes sum in 16 bits (at most 256 * 128), which vectorises well.
    uint64_t sum = 0;
    for (size_t at = 0; at < n; at += 256) {
        const size_t end = std::min(n, at + 256);
        uint16_t run = 0;
        for (size_t i = at; i < end; ++i)
            run = uint16_t(run + (bytes[i] < 128 ? bytes[i] : 256 - bytes[i]));
        sum += run;
    }
    return sum;
}

// Row y as PNG stores it: 8-bit rows are the samples themselves, 16-bit ones big-endian.
const uint8_t* stored_row(const PngPixels& pixels, size_t n, int32_t y,
                          std::vector<uint8_t>& scratch) {
    if (pixels.layout.bit_depth == 8) return pixels.samples8.data() + size_t(y) * n;
    scratch.resize(n);
    const uint16_t* samples = pixels.samples16.data() + size_t(y) * (n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        scratch[2 * i] = uint8_t(samples[i] >> 8);
        scratch[2 * i + 1] = uint8_t(samples[i]);
    }
    return scratch.data();
}

// Rows [first, last) filtered, each with its filter type byte first, into `out`. The bytes of a
// row depend on it and the row above only, so any band gives the same.
void filter_rows(const PngPixels& pixels, const BandPlan& plan, PngFilter filter, int32_t first,
                 int32_t last, uint8_t* out) {
    const size_t n = plan.row_bytes;
    const size_t bpp = bytes_per_pixel(pixels.layout);
    std::vector<uint8_t> scratch[2];
    std::vector<uint8_t> zeros;
    std::vector<uint8_t> trial;
    if (filter == PngFilter::ADAPTIVE) trial.resize(n * PNG_FILTER_TYPES);
    const uint8_t* above = nullptr;
    if (first > 0) {
        above = stored_row(pixels, n, first - 1, scratch[(first - 1) & 1]);
    } else {
        zeros.assign(n, 0);
        above = zeros.data();
    }
    for (int32_t y = first; y < last; ++y, out += n + 1) {
        const uint8_t* row = stored_row(pixels, n, y, scratch[y & 1]);
        if (filter != PngFilter::ADAPTIVE) {
            out[0] = uint8_t(filter);
            run_filter<false>(out[0], row, above, n, bpp, out + 1);
        } else {
            int best = 0;
            uint64_t best_weight = UINT64_MAX;
            for (int type = 0; type < PNG_FILTER_TYPES; ++type) {
                run_filter<false>(type, row, above, n, bpp, &trial[type * n]);
                const uint64_t weight = filtered_weight(&trial[type * n], n);
                if (weight < best_weight) {
                    best = type;
                    best_weight = weight;
                }
            }
            out[0] = uint8_t(best);
            std::memcpy(out + 1, &trial[best * n], n);
        }
        above = row;
    }
}

// ---------------------------------------------------------------------------------------------
// Threads

// Runs work(task, worker) for every task below `count` on at most `threads` threads (the
// calling one among them), each with a Worker of its own. The first exception thrown stops the
// rest and is rethrown once every thread has stopped. When the system gives fewer threads, the
// ones there do all the tasks.
template <typename Worker, typename Work>
void run_tasks(int32_t count, int threads, const Work& work) {
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&] {
        try {
            Worker worker;
            while (!failed.load(std::memory_order_relaxed)) {
                const int32_t task = next.fetch_add(1);
                if (task >= count) break;
                work(task, worker);
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    const int helpers = std::clamp(threads, 1, int(std::max<int32_t>(count, 1))) - 1;
    try {
        for (int i = 0; i < helpers; ++i) pool.emplace_back(run);
    } catch (const std::system_error&) {
    }
    run();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Deflate

struct NoWorker {};

// What ISA-L needs for one stream at a time: its state and the level's buffer.
struct IsalWorker {
    std::unique_ptr<isal_zstream> stream = std::make_unique<isal_zstream>();
    std::vector<uint8_t> level_buffer = std::vector<uint8_t>(ISAL_DEF_LVL3_DEFAULT);
    std::vector<uint8_t> filtered;
};

// One band's filtered rows deflated by ISA-L after `dictionary`, appended to `out`: whole
// blocks ending on a byte boundary with an empty stored block, or, for the last band, with
// the final block.
void isal_deflate_band(IsalWorker& worker, std::span<const uint8_t> dictionary,
                       std::span<const uint8_t> band, bool last, std::vector<uint8_t>& out) {
    isal_zstream& s = *worker.stream;
    isal_deflate_init(&s);
    s.level = PNG_ISAL_LEVEL;
    s.level_buf = worker.level_buffer.data();
    s.level_buf_size = uint32_t(worker.level_buffer.size());
    s.gzip_flag = IGZIP_DEFLATE;
    if (!dictionary.empty() && isal_deflate_set_dict(&s, const_cast<uint8_t*>(dictionary.data()),
                                                     uint32_t(dictionary.size())) != COMP_OK)
        throw PngError("the deflate library refused a band's dictionary");
    size_t done = out.size();
    out.resize(done + band.size() + band.size() / 8 + 1024);
    size_t fed = 0;
    while (true) {
        if (s.avail_in == 0 && fed < band.size()) {
            const size_t piece = std::min(band.size() - fed, PNG_ISAL_PIECE_BYTES);
            s.next_in = const_cast<uint8_t*>(band.data() + fed);
            s.avail_in = uint32_t(piece);
            fed += piece;
            s.end_of_stream = last && fed == band.size();
            s.flush = fed < band.size() ? NO_FLUSH : last ? NO_FLUSH : SYNC_FLUSH;
        }
        if (out.size() - done < 1024) out.resize(out.size() * 2);
        const size_t room = std::min(out.size() - done, PNG_ISAL_PIECE_BYTES);
        s.next_out = out.data() + done;
        s.avail_out = uint32_t(room);
        const int result = isal_deflate(&s);
        if (result != COMP_OK)
            throw PngError("the deflate library failed (ISA-L error " + std::to_string(result) +
                           ")");
        done += room - s.avail_out;
        // With all input given, room left over means the flush is complete.
        const bool all_in = fed == band.size() && s.avail_in == 0;
        if (all_in && (last ? s.internal_state.state == ZSTATE_END : s.avail_out > 0)) break;
    }
    out.resize(done);
}

// The two bytes a zlib stream starts with: deflate with a 32 KiB window, "fastest" as zlib
// classes levels, and the check bits.
constexpr uint8_t PNG_ZLIB_HEADER[2] = {0x78, 0x01};

// The zlib stream of the filtered rows: pieces to be stored in order, one IDAT chunk each.
std::vector<std::vector<uint8_t>> zlib_stream(const PngPixels& pixels, const BandPlan& plan,
                                              const PngEncoding& encoding) {
    const int32_t height = pixels.layout.height;
    const size_t stride = plan.row_bytes + 1;
    std::vector<std::vector<uint8_t>> pieces(plan.count);
    auto band_rows = [&](int32_t band) {
        return std::pair{band * plan.rows, std::min(height, (band + 1) * plan.rows)};
    };

    if (encoding.level != PNG_LEVEL_FASTEST) {
        // libdeflate takes the whole frame at once; the filters still run on threads.
        std::vector<uint8_t> filtered(stride * size_t(height));
        run_tasks<NoWorker>(plan.count, encoding.threads, [&](int32_t band, NoWorker&) {
            const auto [first, last] = band_rows(band);
            filter_rows(pixels, plan, encoding.filter, first, last,
                        filtered.data() + size_t(first) * stride);
        });
        const int level = PNG_LIBDEFLATE_LEVELS[encoding.level];
        std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
            libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
        if (!compressor) throw std::bad_alloc();
        std::vector<uint8_t> stream(
            libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
        const size_t bytes = libdeflate_zlib_compress(
            compressor.get(), filtered.data(), filtered.size(), stream.data(), stream.size());
        if (bytes == 0) throw PngError("the deflate library failed (libdeflate gave no data)");
        stream.resize(bytes);
        pieces.assign(1, std::move(stream));
        return pieces;
    }

    // Each band filters its own rows and enough rows above them for its dictionary.
    const int32_t dictionary_rows = int32_t((PNG_WINDOW_BYTES + stride - 1) / stride);
    std::vector<uint32_t> adlers(plan.count);
    run_tasks<IsalWorker>(plan.count, encoding.threads, [&](int32_t band, IsalWorker& worker) {
        const auto [first, last] = band_rows(band);
        const int32_t above = std::min(first, dictionary_rows);
        worker.filtered.resize(size_t(last - first + above) * stride);
        filter_rows(pixels, plan, encoding.filter, first - above, last, worker.filtered.data());
        const size_t lead = size_t(above) * stride;
        const size_t dictionary = std::min(lead, PNG_WINDOW_BYTES);
        const std::span<const uint8_t> rows(worker.filtered.data() + lead,
                                            worker.filtered.size() - lead);
        std::vector<uint8_t>& out = pieces[band];
        if (band == 0) out.assign(PNG_ZLIB_HEADER, PNG_ZLIB_HEADER + 2);
        isal_deflate_band(worker, {worker.filtered.data() + lead - dictionary, dictionary}, rows,
                          band == plan.count - 1, out);
        adlers[band] = isal_adler32(1, rows.data(), rows.size());
    });
    uint32_t adler = adlers[0];
    for (int32_t band = 1; band < plan.count; ++band) {
        const auto [first, last] = band_rows(band);
        adler = adler_joined(adler, adlers[band], uint64_t(last - first) * stride);
    }
    uint8_t trailer[4];
    put32(trailer, adler);
    pieces.back().insert(pieces.back().end(), trailer, trailer + 4);
    return pieces;
}

// ---------------------------------------------------------------------------------------------
// The file

void append_chunk(std::vector<uint8_t>& file, const char* type, std::span<const uint8_t> data) {
    const size_t at = file.size();
    file.resize(at + 12 + data.size());
    uint8_t* chunk = file.data() + at;
    put32(chunk, uint32_t(data.size()));
    std::memcpy(chunk + 4, type, 4);
    if (!data.empty()) std::memcpy(chunk + 8, data.data(), data.size());
    put32(chunk + 8 + data.size(), chunk_crc(chunk + 4, 4 + data.size()));
}

void append_colour_chunks(std::vector<uint8_t>& file, const PngColour& colour) {
    if (colour.srgb) append_chunk(file, "sRGB", std::span(&colour.srgb_intent, 1));
    if (colour.gamma != 0) {
        uint8_t gamma[4];
        put32(gamma, colour.gamma);
        append_chunk(file, "gAMA", gamma);
    }
    if (colour.has_chromaticities) {
        uint8_t points[32];
        for (int i = 0; i < 8; ++i) put32(points + 4 * i, colour.chromaticities[i]);
        append_chunk(file, "cHRM", points);
    }
}

void check_encodable(const PngPixels& pixels, const PngEncoding& encoding) {
    const PngLayout& l = pixels.layout;
    if (l.channels < 1 || l.channels > 4)
        throw PngError("a PNG image has 1 to 4 channels, not " + std::to_string(l.channels));
    if (l.bit_depth != 8 && l.bit_depth != 16)
        throw PngError("PNG samples are written at 8 or 16 bits, not " +
                       std::to_string(l.bit_depth));
    if (l.width < 1 || l.height < 1 || uint32_t(l.width) > PNG_LENGTH_MAX ||
        uint32_t(l.height) > PNG_LENGTH_MAX)
        throw PngError("a PNG image is 1 to 2147483647 pixels a side, not " +
                       std::to_string(l.width) + " x " + std::to_string(l.height));
    const size_t samples = size_t(l.width) * size_t(l.height) * size_t(l.channels);
    const size_t given = l.bit_depth == 8 ? pixels.samples8.size() : pixels.samples16.size();
    if (given != samples)
        throw PngError("a " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                       " image of " + std::to_string(l.channels) + " channels has " +
                       std::to_string(samples) + " samples, not " + std::to_string(given));
    if (encoding.level < PNG_LEVEL_STORED || encoding.level > PNG_LEVEL_SMALLEST)
        throw PngError("PNG compression levels are 0 to 9, not " + std::to_string(encoding.level));
    if (uint8_t(encoding.filter) > uint8_t(PngFilter::ADAPTIVE))
        throw PngError("no PNG row filter " + std::to_string(int(encoding.filter)));
    if (encoding.colour.srgb && encoding.colour.srgb_intent > 3)
        throw PngError("sRGB rendering intents are 0 to 3, not " +
                       std::to_string(encoding.colour.srgb_intent));
}

// ---------------------------------------------------------------------------------------------
// Decoding

std::string chunk_name(const uint8_t* type) {
    constexpr char HEX[] = "0123456789abcdef";
    std::string name = "'";
    for (int i = 0; i < 4; ++i) {
        if (type[i] >= 0x20 && type[i] < 0x7f) {
            name += char(type[i]);
        } else {
            name += {'\\', 'x', HEX[type[i] >> 4], HEX[type[i] & 15]};
        }
    }
    return name + "'";
}

bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_type(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

PngLayout read_header(std::span<const uint8_t> data, const PngLimits& limits) {
    if (data.size() != 13)
        throw PngError("the IHDR chunk is " + std::to_string(data.size()) + " bytes, not 13");
    const uint32_t width = get32(data.data());
    const uint32_t height = get32(data.data() + 4);
    const int depth = data[8];
    const int type = data[9];
    if (width == 0 || height == 0 || width > PNG_LENGTH_MAX || height > PNG_LENGTH_MAX)
        throw PngError("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels: a side is 1 to 2147483647");
    if (data[10] != 0) throw PngError("unknown compression method " + std::to_string(data[10]));
    if (data[11] != 0) throw PngError("unknown filter method " + std::to_string(data[11]));
    if (data[12] > 1) throw PngError("unknown interlace method " + std::to_string(data[12]));
    const bool palette_depth = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    const bool valid = (type == 0 && (palette_depth || depth == 16)) ||
                       (type == 3 && palette_depth) ||
                       ((type == 2 || type == 4 || type == 6) && (depth == 8 || depth == 16));
    if (!valid)
        throw PngError("bit depth " + std::to_string(depth) + " with colour type " +
                       std::to_string(type) + " is not a PNG layout");
    if (type == 3) throw PngError("palette images are not supported");
    if (depth < 8) throw PngError(std::to_string(depth) + "-bit samples are not supported");
    if (data[12] == 1) throw PngError("interlaced images are not supported");
    if (uint64_t(width) * height > uint64_t(limits.max_pixels))
        throw PngError("the image is " + std::to_string(width) + " x " + std::to_string(height) +
                       ", more than the " + std::to_string(limits.max_pixels) + " pixels allowed");
    PngLayout layout;
    layout.width = int32_t(width);
    layout.height = int32_t(height);
    layout.channels = type == 0 ? 1 : type == 4 ? 2 : type == 2 ? 3 : 4;
    layout.bit_depth = depth;
    return layout;
}

void read_colour_chunk(const uint8_t* type, std::span<const uint8_t> data, PngColour& colour) {
    auto need = [&](size_t bytes) {
        if (data.size() != bytes)
            throw PngError("the " + chunk_name(type) + " chunk is " + std::to_string(data.size()) +
                           " bytes, not " + std::to_string(bytes));
    };
    if (is_type(type, "sRGB")) {
        need(1);
        if (data[0] > 3) throw PngError("unknown sRGB rendering intent " + std::to_string(data[0]));
        colour.srgb = true;
        colour.srgb_intent = data[0];
    } else if (is_type(type, "gAMA")) {
        need(4);
        colour.gamma = get32(data.data());
        if (colour.gamma == 0) throw PngError("the gAMA chunk gives a gamma of 0");
    } else {
        need(32);
        colour.has_chromaticities = true;
        for (int i = 0; i < 8; ++i) colour.chromaticities[i] = get32(data.data() + 4 * i);
    }
}

// ISA-L's inflate fed IDAT chunk by chunk into a buffer of exactly the image data's size and one
// byte more, so that a stream that goes on past the image shows.
struct Inflater {
    std::unique_ptr<inflate_state> state = std::make_unique<inflate_state>();
    std::vector<uint8_t> data;
    size_t expected = 0;

    explicit Inflater(size_t bytes) : data(bytes + 1), expected(bytes) {
        isal_inflate_init(state.get());
        state->crc_flag = ISAL_ZLIB;
        state->next_out = data.data();
        state->avail_out = uint32_t(data.size());
    }
    bool finished() const { return state->block_state == ISAL_BLOCK_FINISH; }
    size_t produced() const { return size_t(state->next_out - data.data()); }

    void feed(std::span<const uint8_t> chunk) {
        if (chunk.empty()) return;
        if (finished()) throw PngError("data after the end of the compressed image data");
        state->next_in = const_cast<uint8_t*>(chunk.data());
        state->avail_in = uint32_t(chunk.size());
        const int result = isal_inflate(state.get());
        switch (result) {
            case ISAL_DECOMP_OK:
                break;
            case ISAL_INCORRECT_CHECKSUM:
                throw PngError("the compressed image data fail their Adler-32 check");
            case ISAL_INVALID_WRAPPER:
            case ISAL_UNSUPPORTED_METHOD:
                throw PngError("the compressed image data have no valid zlib header");
            case ISAL_NEED_DICT:
                throw PngError("the compressed image data ask for a preset dictionary");
            default:
                throw PngError("the compressed image data are corrupt (ISA-L error " +
                               std::to_string(result) + ")");
        }
        if (produced() > expected)
            throw PngError("the image data decompress to more than the " +
                           std::to_string(expected) + " bytes the header implies");
        if (finished() && state->avail_in > 0)
            throw PngError("data after the end of the compressed image data");
    }

    void finish() const {
        if (!finished() && produced() < expected)
            throw PngError("the compressed image data end after " + std::to_string(produced()) +
                           " of the " + std::to_string(expected) + " bytes the header implies");
        if (!finished()) throw PngError("the compressed image data do not end");
        if (produced() != expected)
            throw PngError("the image data decompress to " + std::to_string(produced()) +
                           " bytes, not the " + std::to_string(expected) + " the header implies");
    }
};

// The filtered rows into the image's samples.
void unfilter_image(const std::vector<uint8_t>& filtered, PngImage& image) {
    const PngLayout& layout = image.layout;
    const size_t n = row_bytes(layout);
    const size_t bpp = bytes_per_pixel(layout);
    const size_t count = size_t(layout.width) * size_t(layout.height) * size_t(layout.channels);
    uint8_t* out = nullptr;
    if (layout.bit_depth == 8) {
        image.samples8.resize(count);
        out = image.samples8.data();
    } else {
        image.samples16.resize(count);
        out = reinterpret_cast<uint8_t*>(image.samples16.data());
    }
    const std::vector<uint8_t> zeros(n, 0);
    const uint8_t* above = zeros.data();
    for (int32_t y = 0; y < layout.height; ++y, out += n) {
        const uint8_t* in = filtered.data() + size_t(y) * (n + 1);
        if (in[0] >= PNG_FILTER_TYPES)
            throw PngError("row " + std::to_string(y) + " has unknown filter type " +
                           std::to_string(in[0]));
        run_filter<true>(in[0], in + 1, above, n, bpp, out);
        above = out;
    }
    if (layout.bit_depth == 16 && std::endian::native == std::endian::little)
        for (uint16_t& v : image.samples16) v = uint16_t(v >> 8 | v << 8);
}

}  // namespace

PngColour png_srgb_colour() {
    PngColour colour;
    colour.srgb = true;
    colour.srgb_intent = 0;
    colour.gamma = 45455;
    colour.has_chromaticities = true;
    colour.chromaticities = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    return colour;
}

std::vector<uint8_t> encode_png(const PngPixels& pixels, const PngEncoding& encoding) {
    check_encodable(pixels, encoding);
    const PngLayout& layout = pixels.layout;
    const BandPlan plan = band_plan(layout);
    std::vector<std::vector<uint8_t>> pieces = zlib_stream(pixels, plan, encoding);

    size_t bytes = sizeof(PNG_SIGNATURE) + 25 + 13 + 16 + 44 + 12;
    for (const std::vector<uint8_t>& piece : pieces) bytes += piece.size() + 12;
    std::vector<uint8_t> file;
    file.reserve(bytes);
    file.assign(PNG_SIGNATURE, PNG_SIGNATURE + sizeof(PNG_SIGNATURE));
    uint8_t header[13];
    put32(header, uint32_t(layout.width));
    put32(header + 4, uint32_t(layout.height));
    header[8] = uint8_t(layout.bit_depth);
    header[9] = colour_type(layout.channels);
    header[10] = header[11] = header[12] = 0;
    append_chunk(file, "IHDR", header);
    append_colour_chunks(file, encoding.colour);
    for (const std::vector<uint8_t>& piece : pieces) {
        for (size_t at = 0; at < piece.size(); at += PNG_LENGTH_MAX)
            append_chunk(file, "IDAT",
                         {piece.data() + at, std::min<size_t>(piece.size() - at, PNG_LENGTH_MAX)});
    }
    append_chunk(file, "IEND", {});
    return file;
}

PngImage decode_png(std::span<const uint8_t> file, const PngLimits& limits) {
    if (file.size() < sizeof(PNG_SIGNATURE) ||
        std::memcmp(file.data(), PNG_SIGNATURE, sizeof(PNG_SIGNATURE)) != 0)
        throw PngError("not a PNG file (no PNG signature)");
    PngImage image;
    std::unique_ptr<Inflater> inflater;
    bool idat_seen = false;
    bool idat_over = false;
    bool end_seen = false;
    for (size_t at = sizeof(PNG_SIGNATURE); at < file.size();) {
        if (end_seen) throw PngError("data after the IEND chunk");
        if (file.size() - at < 12) throw PngError("the file ends inside a chunk");
        const uint32_t length = get32(file.data() + at);
        const uint8_t* type = file.data() + at + 4;
        if (length > PNG_LENGTH_MAX)
            throw PngError("a chunk length of " + std::to_string(length) +
                           " bytes (at most 2147483647)");
        if (length > file.size() - at - 12)
            throw PngError("the file ends inside the " + chunk_name(type) + " chunk");
        if (!std::all_of(type, type + 4, is_letter))
            throw PngError("a chunk type " + chunk_name(type) + " that is not four letters");
        if (get32(type + 4 + length) != chunk_crc(type, 4 + size_t(length)))
            throw PngError("the " + chunk_name(type) + " chunk fails its CRC check");
        const std::span<const uint8_t> data(type + 4, length);
        at += 12 + size_t(length);

        const bool header = is_type(type, "IHDR");
        if (!inflater && !header)
            throw PngError("the first chunk is " + chunk_name(type) + ", not IHDR");
        if (idat_seen && !is_type(type, "IDAT")) idat_over = true;
        if (header) {
            if (inflater) throw PngError("a second IHDR chunk");
            image.layout = read_header(data, limits);
            const uint64_t bytes = uint64_t(image.layout.height) * (row_bytes(image.layout) + 1);
            if (bytes >= UINT32_MAX)
                throw PngError("the image data are " + std::to_string(bytes) +
                               " bytes, more than this decoder takes (4 GiB)");
            inflater = std::make_unique<Inflater>(size_t(bytes));
        } else if (is_type(type, "IDAT")) {
            if (idat_over) throw PngError("IDAT chunks that are not consecutive");
            idat_seen = true;
            inflater->feed(data);
        } else if (is_type(type, "IEND")) {
            if (length != 0) throw PngError("an IEND chunk with data");
            end_seen = true;
        } else if (is_type(type, "PLTE")) {
            if (image.layout.channels <= 2) throw PngError("a PLTE chunk in a grey image");
        } else if (is_type(type, "tRNS")) {
            if (image.layout.channels == 2 || image.layout.channels == 4)
                throw PngError("a tRNS chunk in an image with alpha");
            throw PngError("transparency by colour key (tRNS) is not supported");
        } else if (is_type(type, "sRGB") || is_type(type, "gAMA") || is_type(type, "cHRM")) {
            // What comes after the image data cannot be read before it: such a chunk is void.
            if (!idat_seen) read_colour_chunk(type, data, image.colour);
        } else if (type[0] >= 'A' && type[0] <= 'Z') {
            throw PngError("an unknown critical chunk " + chunk_name(type));
        }
    }
    if (!inflater) throw PngError("no IHDR chunk");
    if (!idat_seen) throw PngError("no IDAT chunk");
    inflater->finish();
    if (!end_seen) throw PngError("no IEND chunk: the file is truncated");
    unfilter_image(inflater->data, image);
    return image;
}

}  // namespace media
