// The bridge's messages, as both ends read and write them: the Linux front end's session and
// the child that runs the module (the Windows module's under wine). A message is a 16-byte
// header (magic, kind, sequence, payload length; little-endian words) and its payload, a
// sequence of fields in an order both sides know. Every read is checked against the bytes
// there are: a length past the limit, a field past the payload's end or a count larger than
// its bytes could hold marks the reader failed, and the message is refused whole. Pixels do not
// travel in messages: they cross through the shared region (bridge/shared_region.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace huesift_bridge {

constexpr uint32_t BRIDGE_MAGIC = 0x52425348;  // "HSBR"
// Both sides must speak this version: the child says its own in its greeting.
constexpr uint32_t BRIDGE_PROTOCOL_VERSION = 1;
constexpr size_t BRIDGE_HEADER_SIZE = 16;
// No message of the protocol comes near this (the largest are a shot's settings, a few MB of
// keyframes); a longer one is refused before any of it is read.
constexpr uint32_t BRIDGE_MESSAGE_MAX = 64u << 20;
// What the child says in its greeting, beside the version: it is ours.
constexpr const char* BRIDGE_GREETING = "huesift bridge child";

// What a message asks for (front end to child) or is (child to front end).
enum BridgeKind : uint32_t {
    BRIDGE_HELLO = 1,  // version and a token; the child answers with both
    BRIDGE_OPEN,       // open the session on the module
    BRIDGE_MAP,        // map the shared region (a file the front end made) for pixels
    BRIDGE_FINISH,
    BRIDGE_FORGET,
    BRIDGE_SET_LAYER,  // the layer's pixels are in the shared region
    BRIDGE_SET_TIME,
    BRIDGE_LAYER_INPUT,  // answers with the input's pixels in the shared region
    BRIDGE_SET_VALUE,
    BRIDGE_SET_KEYFRAME,
    BRIDGE_REMOVE_KEYFRAMES,
    BRIDGE_VALUES,
    BRIDGE_STREAMS,
    BRIDGE_RENDER,  // answers with the output's pixels in the shared region
    BRIDGE_DRAW_PANEL,
    BRIDGE_PANEL_IMAGE,
    BRIDGE_CLICK_BUTTON,
    BRIDGE_CLICK_VIEW,  // a pick (the tool armed first) or a click for the armed one
    BRIDGE_PICK_COLOUR,
    BRIDGE_PRESS,  // a drag's press (begin_drag) or a press in the panel
    BRIDGE_DRAG_STEP,
    BRIDGE_END_DRAG,
    BRIDGE_DRAG,
    BRIDGE_ABOUT,
    BRIDGE_FETCH,  // the image of the last answer again, now that the region is large enough
    BRIDGE_CLOSE,  // give everything back and end
    BRIDGE_REQUEST_LAST = BRIDGE_CLOSE,

    BRIDGE_REPLY = 100,  // the answer to the request of the same sequence number
    BRIDGE_NOTE,         // a line the session says as an action starts (before the reply)
    BRIDGE_FAULT,        // the child's last words: the module crashed it
};
bool is_request(uint32_t kind);
bool is_answer(uint32_t kind);
// Whether the reply to a request carries the session's state and the news of its record (every
// call of the session's; not the greeting, the region's mapping and the reads that change
// nothing there).
bool reply_reports_session(uint32_t request_kind);

struct FrameHeader {
    uint32_t magic = BRIDGE_MAGIC;
    uint32_t kind = 0;
    uint32_t sequence = 0;
    uint32_t length = 0;
};
// The header's 16 bytes, then the payload.
std::string frame(uint32_t kind, uint32_t sequence, const std::string& payload);
// Reads a header from 16 bytes; "" when it may be followed (our magic, a known kind, a length
// within BRIDGE_MESSAGE_MAX), else what is wrong with it.
std::string read_header(const uint8_t* bytes, FrameHeader& header);

// ---- Fields ---------------------------------------------------------------------------------
struct Writer {
    std::string bytes;
};
void put_u8(Writer& w, uint8_t v);
void put_bool(Writer& w, bool v);
void put_u32(Writer& w, uint32_t v);
void put_i32(Writer& w, int32_t v);
void put_u64(Writer& w, uint64_t v);
void put_f64(Writer& w, double v);
void put_text(Writer& w, const std::string& text);  // its length, then its bytes

// Reads fields from a payload it does not own. A read past the end, or a count whose elements
// could not fit in what is left, gives zeros and fails the reader for good.
struct Reader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool ok = true;
};
Reader reader_of(const std::string& payload);
Reader reader_of(std::string&&) = delete;  // it would read a payload already gone
uint8_t take_u8(Reader& r);
bool take_bool(Reader& r);  // a byte other than 0 or 1 fails the reader
uint32_t take_u32(Reader& r);
int32_t take_i32(Reader& r);
uint64_t take_u64(Reader& r);
double take_f64(Reader& r);
std::string take_text(Reader& r);
// A count of elements each at least `least_bytes` long: more than the payload could hold fails.
uint32_t take_count(Reader& r, size_t least_bytes);
// The rest of the payload as it is.
std::string take_rest(Reader& r);
// True when every field was there and nothing is left over.
bool read_whole(const Reader& r);

}  // namespace huesift_bridge
