/*
 * Builds the bytes of a property list, and takes four kinds of resource data apart again to
 * compare them with fixed expectations. The put functions append little-endian values to a growing
 * buffer, and property() frames them with a 16-byte header; get16 and get32 read the same order
 * back. The checks return an empty string on success and stop at the first problem, so later steps
 * can rely on what earlier ones established, above all on sizes. The version check walks a tree:
 * read_block parses one block within its parent's bounds, and children lists the blocks inside it.
 */
#include "win32/resource_layouts.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/text.h"

namespace layouts {

namespace {

// Low byte first: 0x0409 is stored as 09 04. The cast drops the upper bits.
void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A four-character code: a little-endian number whose most significant byte is the first
// character, so "PLIX" is stored as X, I, L, P.
void put_code(Bytes& out, const char* code) {
    // Reads code[3] down to code[0], so the code must have at least four characters.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(code[i]));
}
// Pads to a multiple of four of the buffer's own size. property() therefore pads the data and not
// the whole output: the list's header is 10 bytes, so padding the output would add the wrong
// number of zeros.
void pad4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// The data is followed by zeros up to a multiple of four of its own length.
void property(Bytes& out, const char* key, Bytes data, uint32_t declared) {
    put_code(out, "PLIX");
    put_code(out, key);
    // This zero puts the declared length 12 bytes into the property and the data 16 bytes in, the
    // offsets read_text_property uses.
    put32(out, 0);
    // The declared length is passed separately because it may be smaller than what is stored:
    // "eINF" declares 2 bytes and occupies 4.
    put32(out, declared);
    pad4(data);
    out.insert(out.end(), data.begin(), data.end());
}

// A length byte, the characters, zeros to a multiple of four; the declared length counts the
// zeros too.
void text_property(Bytes& out, const char* key, const std::string& text) {
    Bytes data;
    // One byte holds the length, so a text must not exceed 255 bytes.
    data.push_back(static_cast<uint8_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
    // Padding comes before data.size() is taken, so the zeros are counted. "PLIX Huesift" has 12
    // characters: 1 + 12 = 13 bytes, padded and declared as 16.
    pad4(data);
    property(out, key, data, static_cast<uint32_t>(data.size()));
}

// Does no bounds check; the caller must know that at + 1 is inside the buffer.
uint16_t get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(get16(b, at)) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}

// A length-prefixed text property at `at`: its text, and `at` moved past it.
std::optional<std::string> read_text_property(const Bytes& b, size_t& at) {
    // 17 is the 16-byte property header plus the length byte. Passing this also keeps the
    // subtraction below from wrapping.
    if (at + 17 > b.size()) return std::nullopt;
    const uint32_t declared = get32(b, at + 12);
    const uint8_t length = b[at + 16];
    // The length byte counts towards the declared length, hence the + 1; a declared length of 0 is
    // refused even for an empty text.
    if (declared > b.size() - at - 16 || length + 1u > declared) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(b.data() + at + 17), length);
    // Skips the stored size, not the declared one: 5 declared bytes occupy 8. `at` can land past
    // the end if the final padding is absent, which the first test of a following call catches.
    at += 16 + (declared + 3) / 4 * 4;
    return text;
}

// ---- Version resource: blocks of (length, value length, type, UTF-16 key, value, children) --
struct Block {
    // The offsets in a block count from the start of the whole resource, not from the parent
    // block.
    size_t start = 0;
    uint16_t length = 0;
    uint16_t value_length = 0;
    uint16_t type = 0;
    std::string key;
    size_t value_at = 0;
    size_t children_at = 0;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
size_t align4(size_t at) {
    return (at + 3) / 4 * 4;
}

// Parses the block at `at`, which has to fit before `end`, and returns "" or the problem. The key
// is appended to, so `block` must be newly made.
std::string read_block(const Bytes& b, size_t at, size_t end, Block& block) {
    if (at + 6 > end) return "a version block header runs past its parent";
    block.start = at;
    block.length = get16(b, at);
    block.value_length = get16(b, at + 2);
    block.type = get16(b, at + 4);
    // The minimum of 6 is the header itself. It also guarantees that the loop in children moves
    // forward, where a length of 0 would keep it in place forever.
    if (block.length < 6 || at + block.length > end) {
        return "a version block's length runs past its parent";
    }
    const size_t block_end = at + block.length;
    size_t p = at + 6;
    for (;;) {
        // Tested before each unit is read, so an unterminated key ends at the block's limit
        // instead of running into the next block.
        if (p + 2 > block_end) return "a version block's key is not terminated";
        const uint16_t ch = get16(b, p);
        p += 2;
        if (ch == 0) break;
        // Units outside ASCII become '?', which is enough because the keys are compared with ASCII
        // names.
        block.key.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    // For the root, a 6-byte header and 15 characters plus terminator (32 bytes) end at 38, so the
    // value starts at 40.
    block.value_at = align4(p);
    // Text values count UTF-16 units, binary ones bytes.
    const size_t value_bytes =
        block.type == 1 ? size_t{block.value_length} * 2 : size_t{block.value_length};
    if (block.value_at + value_bytes > block_end) return "a version block's value runs past it";
    // This may lie beyond the block's end when an unpadded value comes last; children then finds
    // nothing to read.
    block.children_at = align4(block.value_at + value_bytes);
    return "";
}

// Appends the direct children only. On a problem, the blocks parsed before it remain in `out`.
std::string children(const Bytes& b, const Block& parent, std::vector<Block>& out) {
    const size_t end = parent.start + parent.length;
    for (size_t p = parent.children_at; p < end;) {
        Block child;
        if (std::string problem = read_block(b, p, end, child); !problem.empty()) return problem;
        // A block's length leaves out the padding behind it, so the next sibling is found by
        // aligning: a child at 92 with length 70 ends at 162, and the next begins at 164.
        p = align4(p + child.length);
        out.push_back(child);
    }
    return "";
}

}  // namespace

Bytes property_list(const std::string& name, const std::string& category) {
    Bytes out;
    // The header takes 2 + 4 + 4 = 10 bytes, where property_list_texts expects the first property.
    put16(out, 1);
    put32(out, 0);
    // Equals the number of properties appended below, so it has to change when one is added or
    // removed.
    put32(out, 11);
    Bytes kind;
    put_code(kind, "eFKT");
    property(out, "kind", kind, 4);
    text_property(out, "name", name);
    text_property(out, "catg", category);
    // The four zeros belong to the declared 8 bytes, unlike padding added by property().
    property(out, "wx86", Bytes{'m', 'a', 'i', 'n', 0, 0, 0, 0}, 8);
    property(out, "ePVR", Bytes{2, 0, 0, 0}, 4);
    property(out, "eSVR", Bytes{12, 0, 12, 0}, 4);
    Bytes version;
    put32(version, 951809);
    property(out, "eVER", version, 4);
    property(out, "eINF", Bytes{0, 0}, 2);
    Bytes flags;
    put32(flags, 0x8001);
    property(out, "eGLO", flags, 4);
    text_property(out, "eMNA", "PLIX Huesift");
    property(out, "kqFL", Bytes{0, 0, 0, 0}, 4);
    return out;
}

// The outputs are assigned after both reads succeed, so a false return leaves them as they were.
bool property_list_texts(const Bytes& pipl, std::string& name, std::string& category) {
    // "kind" occupies 16 header bytes and 4 of data, so "name" starts at 30.
    size_t at = 10 + 20;  // header, then the "kind" property
    const auto n = read_text_property(pipl, at);
    if (!n) return false;
    const auto c = read_text_property(pipl, at);
    if (!c) return false;
    name = *n;
    category = *c;
    return true;
}

std::string check_string_table(const Bytes& lstr) {
    if (lstr.size() < 4) return "shorter than its count";
    const uint32_t count = static_cast<uint32_t>(lstr[0]) << 24 |
                           static_cast<uint32_t>(lstr[1]) << 16 |
                           static_cast<uint32_t>(lstr[2]) << 8 | lstr[3];
    if (count != 12) return "count " + std::to_string(count) + " instead of 12 (big-endian)";
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const auto* begin = lstr.data() + at;
        // The search is limited to the remaining bytes. If none remain, memchr finds nothing and
        // the text counts as unterminated.
        const auto* nul = static_cast<const uint8_t*>(std::memchr(begin, 0, lstr.size() - at));
        if (nul == nullptr) return "text " + std::to_string(i) + " is not NUL-terminated";
        at += static_cast<size_t>(nul - begin) + 1;
    }
    // `at` is now just past the last NUL: 37 requires a size of 38, while 38 requires exactly 38.
    const size_t expected = at + at % 2;
    if (lstr.size() != expected) {
        return "size " + std::to_string(lstr.size()) + " instead of " + std::to_string(expected) +
               " (12 texts, then one zero byte only when that makes the size even)";
    }
    if (expected != at && lstr.back() != 0) return "the byte that evens the size is not zero";
    return "";
}

// Each text is read up to its NUL with no limit of its own, so the final NUL has to be present.
std::vector<std::string> string_table_texts(const Bytes& lstr) {
    std::vector<std::string> texts;
    size_t at = 4;
    for (int i = 0; i < 12 && at < lstr.size(); ++i) {
        texts.emplace_back(reinterpret_cast<const char*>(lstr.data() + at));
        at += texts.back().size() + 1;
    }
    return texts;
}

std::string check_picture(const Bytes& pict) {
    constexpr int W = 76;
    constexpr int H = 22;
    constexpr size_t ROW = W * 3;  // 228: already a multiple of four
    Bytes head;
    put16(head, 3);
    for (const char c : std::string("Eyedroppers")) head.push_back(static_cast<uint8_t>(c));
    head.push_back(0);
    put16(head, 1);
    for (const uint16_t v : {0, 0, H, W}) put16(head, v);  // top, left, bottom, right
    // 2 + 12 + 2 + 8 bytes precede the bitmap header, so it starts at 24.
    const size_t dib = head.size();
    put32(head, 40);
    put32(head, W);
    put32(head, H);  // positive: rows bottom-up
    put16(head, 1);
    put16(head, 24);
    put32(head, 0);  // no compression
    // 24 + 40 + 228 * 22 = 5080 bytes. With the size settled first, the reads below stay in range.
    if (pict.size() != dib + 40 + ROW * H) {
        return "size " + std::to_string(pict.size()) + " instead of " +
               std::to_string(dib + 40 + ROW * H);
    }
    for (size_t i = 0; i < head.size(); ++i) {
        if (pict[i] != head[i]) return "header byte " + std::to_string(i) + " differs";
    }
    // An uncompressed bitmap may leave this field 0, so both 0 and 5016 are accepted.
    const uint32_t image_size = get32(pict, dib + 20);
    if (image_size != 0 && image_size != ROW * H) return "bad image size field";
    if (get32(pict, dib + 24) != 2834 || get32(pict, dib + 28) != 2834) {
        return "resolution is not 2834 pixels per metre";
    }
    if (get32(pict, dib + 32) != 0 || get32(pict, dib + 36) != 0) return "has a colour table";
    const uint8_t* pixels = pict.data() + dib + 40;
    // black(x, y) with y counted from the top.
    auto black = [&](int x, int y) {
        // Rows are stored bottom-up, so y = 0 is the last one, at 21 * 228 = 4788. Testing one
        // channel suffices because black() is first called after the loop below has refused mixed
        // colours.
        const uint8_t* p = pixels + (H - 1 - y) * ROW + x * 3;
        return p[0] == 0;
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = pixels + (H - 1 - y) * ROW + x * 3;
            const bool pure = (p[0] == 0 && p[1] == 0 && p[2] == 0) ||
                              (p[0] == 255 && p[1] == 255 && p[2] == 255);
            if (!pure) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                       ") is neither black nor white";
            }
        }
    }
    // Three 26 x 22 cells at a 25-pixel step, framed in black; neighbours share a column.
    for (int y = 0; y < H; ++y) {
        for (const int x : {0, 25, 50, 75}) {
            if (!black(x, y)) return "cell border column " + std::to_string(x) + " is not black";
        }
    }
    for (int x = 0; x < W; ++x) {
        if (!black(x, 0) || !black(x, H - 1)) return "cell border row is not black";
    }
    // The inside of cell i without its frame: 24 columns by 20 rows, 480 bits.
    auto cell = [&](int i) {
        std::vector<bool> bits;
        for (int y = 1; y < H - 1; ++y) {
            for (int x = 1; x < 25; ++x) bits.push_back(black(25 * i + x, y));
        }
        return bits;
    };
    const auto c0 = cell(0), c1 = cell(1), c2 = cell(2);
    if (c0 == c1 || c0 == c2 || c1 == c2) return "two eyedropper icons are the same";
    for (const auto* c : {&c0, &c1, &c2}) {
        if (std::count(c->begin(), c->end(), true) == 0) return "an icon is empty";
    }
    return "";
}

std::string check_version(const Bytes& version) {
    Block root;
    if (std::string p = read_block(version, 0, version.size(), root); !p.empty()) return p;
    // The root's length may cover the resource exactly or leave out its final padding.
    if (root.length != version.size() && align4(root.length) != version.size()) {
        return "root length " + std::to_string(root.length) + " does not match the resource";
    }
    if (root.key != "VS_VERSION_INFO") return "root key is \"" + root.key + "\"";
    // Type 0 means the length counts bytes. read_block has already confirmed that all 52 are
    // present, so the field reads below, ending at byte 44, need no further check.
    if (root.type != 0 || root.value_length != 52) return "root value is not a fixed file info";
    const size_t f = root.value_at;
    struct Field {
        size_t offset;
        uint32_t value;
        const char* what;
    };
    // Versions hold two 16-bit halves: 0x0001000D is 1 and 13, and 0x00600000 is 96 and 0. Offsets
    // that are not listed are not compared.
    const Field fields[] = {
        {0, 0xFEEF04BDu, "signature"},
        {4, 0x00010000u, "structure version"},
        {8, 0x0001000Du, "file version 1.13"},
        {12, 0x00600000u, "file version .96.0"},
        {16, 0x00070000u, "product version 7.0"},
        {20, 0x00600000u, "product version .96.0"},
        {32, 4u, "operating system code 4"},
        {36, 2u, "file type DLL"},
        {40, 0u, "file subtype"},
    };
    for (const Field& field : fields) {
        if (get32(version, f + field.offset) != field.value) {
            return std::string("fixed file info: ") + field.what + " is " +
                   std::to_string(get32(version, f + field.offset));
        }
    }
    std::vector<Block> top;
    if (std::string p = children(version, root, top); !p.empty()) return p;
    bool strings = false;
    bool translation = false;
    for (const Block& b : top) {
        std::vector<Block> inner;
        // Runs before the key is looked at, so a malformed block fails the check even when its key
        // is of no interest.
        if (std::string p = children(version, b, inner); !p.empty()) return p;
        if (b.key == "StringFileInfo") {
            for (const Block& table : inner) {
                // The key is two hexadecimal numbers: 0409 is 1033, US English, and 04e4 is 1252,
                // the code page.
                if (huesift_app::lower(table.key) != "040904e4") {
                    return "string table \"" + table.key + "\" is not US English, code page 1252";
                }
                strings = true;
            }
        } else if (b.key == "VarFileInfo") {
            for (const Block& var : inner) {
                if (var.key != "Translation") continue;
                // The length is tested first, so both halves are known to exist when they are
                // read. It also admits exactly one language pair.
                if (var.value_length != 4 || get16(version, var.value_at) != 0x0409 ||
                    get16(version, var.value_at + 2) != 1252) {
                    return "translation is not US English, code page 1252";
                }
                translation = true;
            }
        }
    }
    if (!strings) return "no string table for US English, code page 1252";
    if (!translation) return "no translation entry";
    return "";
}

}  // namespace layouts
