/*
 * Turns the bridge's messages into bytes and back. The put functions append fields to a Writer's
 * string, and frame sets a header before the finished payload. On the other side read_header
 * judges the header, then the take functions walk a Reader over the payload. No field carries a
 * tag, so takes must follow the order of the puts exactly. Once a take fails, ok stays false and
 * later takes give zeros or empty text, so a caller can read a whole record and check read_whole
 * once at the end.
 */
#include "bridge/wire.h"

#include <cstring>

namespace huesift_bridge {

namespace {

// Low byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01, which
// word_at puts together again.
void put_word(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t word_at(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The next `n` bytes, or null (the reader failed) when they are not all there.
const uint8_t* take_bytes(Reader& r, size_t n) {
    // Compares n with what is left instead of adding it to r.at, since a huge length from the
    // payload could wrap the sum. This relies on r.at never passing r.size.
    if (!r.ok || r.size - r.at < n) {
        r.ok = false;
        return nullptr;
    }
    const uint8_t* p = r.data + r.at;
    r.at += n;
    return p;
}

}  // namespace

bool is_request(uint32_t kind) {
    return kind >= BRIDGE_HELLO && kind <= BRIDGE_REQUEST_LAST;
}

bool is_answer(uint32_t kind) {
    return kind == BRIDGE_REPLY || kind == BRIDGE_NOTE || kind == BRIDGE_FAULT;
}

bool reply_reports_session(uint32_t request_kind) {
    switch (request_kind) {
        case BRIDGE_HELLO:
        case BRIDGE_MAP:
        case BRIDGE_LAYER_INPUT:
        case BRIDGE_VALUES:
        case BRIDGE_STREAMS:
        case BRIDGE_ABOUT:
        case BRIDGE_FETCH:
        case BRIDGE_CLOSE:
            return false;
        // A request kind added later reports the session unless it is listed above.
        default:
            return is_request(request_kind);
    }
}

std::string frame(uint32_t kind, uint32_t sequence, const std::string& payload) {
    std::string out;
    out.reserve(BRIDGE_HEADER_SIZE + payload.size());
    put_word(out, BRIDGE_MAGIC);
    put_word(out, kind);
    put_word(out, sequence);
    put_word(out, static_cast<uint32_t>(payload.size()));
    out += payload;
    return out;
}

std::string read_header(const uint8_t* bytes, FrameHeader& header) {
    header.magic = word_at(bytes);
    header.kind = word_at(bytes + 4);
    header.sequence = word_at(bytes + 8);
    header.length = word_at(bytes + 12);
    // The header's fields are filled in even when it is refused; only the returned text tells
    // whether they may be used.
    if (header.magic != BRIDGE_MAGIC) return "a message without the bridge's mark";
    if (!is_request(header.kind) && !is_answer(header.kind))
        return "a message of unknown kind " + std::to_string(header.kind);
    if (header.length > BRIDGE_MESSAGE_MAX)
        return "a message of " + std::to_string(header.length) + " bytes, more than the " +
               std::to_string(BRIDGE_MESSAGE_MAX >> 20) + " MB a message may have";
    return "";
}

void put_u8(Writer& w, uint8_t v) {
    w.bytes += static_cast<char>(v);
}

void put_bool(Writer& w, bool v) {
    put_u8(w, v ? 1 : 0);
}

void put_u32(Writer& w, uint32_t v) {
    put_word(w.bytes, v);
}

void put_i32(Writer& w, int32_t v) {
    put_word(w.bytes, static_cast<uint32_t>(v));
}

void put_u64(Writer& w, uint64_t v) {
    put_word(w.bytes, static_cast<uint32_t>(v));
    put_word(w.bytes, static_cast<uint32_t>(v >> 32));
}

void put_f64(Writer& w, double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    put_u64(w, bits);
}

void put_text(Writer& w, const std::string& text) {
    put_u32(w, static_cast<uint32_t>(text.size()));
    w.bytes += text;
}

Reader reader_of(const std::string& payload) {
    return Reader{reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), 0, true};
}

uint8_t take_u8(Reader& r) {
    const uint8_t* p = take_bytes(r, 1);
    return p ? *p : 0;
}

bool take_bool(Reader& r) {
    const uint8_t v = take_u8(r);
    if (v > 1) r.ok = false;
    return v == 1;
}

uint32_t take_u32(Reader& r) {
    const uint8_t* p = take_bytes(r, 4);
    return p ? word_at(p) : 0;
}

int32_t take_i32(Reader& r) {
    return static_cast<int32_t>(take_u32(r));
}

uint64_t take_u64(Reader& r) {
    const uint64_t low = take_u32(r);
    const uint64_t high = take_u32(r);
    // When only the low half was there, the result is 0 and not half a number.
    return r.ok ? low | high << 32 : 0;
}

double take_f64(Reader& r) {
    const uint64_t bits = take_u64(r);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string take_text(Reader& r) {
    const uint32_t n = take_u32(r);
    const uint8_t* p = take_bytes(r, n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

uint32_t take_count(Reader& r, size_t least_bytes) {
    const uint32_t n = take_u32(r);
    // Divides instead of multiplying, so a large count cannot overflow: with 10 bytes left and
    // elements of at least 4, a count of 2 passes and 3 fails.
    if (r.ok && least_bytes > 0 && n > (r.size - r.at) / least_bytes) r.ok = false;
    return r.ok ? n : 0;
}

std::string take_rest(Reader& r) {
    const size_t n = r.ok ? r.size - r.at : 0;
    const uint8_t* p = take_bytes(r, n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

bool read_whole(const Reader& r) {
    return r.ok && r.at == r.size;
}

}  // namespace huesift_bridge
