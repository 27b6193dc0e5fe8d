// Reading a module's resources from its file: the ELF section that carries them, the resource
// container, the property lists, and the code pages their texts are written in.
#if defined(_WIN32)
#include "hostsim/elf64.h"  // the ELF layout, for reading Linux modules on Windows too
#else
#include <elf.h>
#include <iconv.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>

#include "hostsim/hostsim.h"
#include "hostsim/utf8.h"

namespace hostsim {

namespace {

// Decodes module resources from raw bytes, without running any module code. read_elf_section cuts
// a named section out of an ELF file, parse_resource_container splits such bytes into typed
// resources, and parse_plugin_info turns one property list into a PluginInfo, its texts converted
// to UTF-8 by the code page of its language. The functions keep no state between calls. The
// parsers check each count, offset and length against the buffer before using it, and report
// failure through the return value and `error`.
uint16_t read_u16le(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened before its shift, since a byte of 0x80 or more shifted left by 24 would not
// fit a signed int. Reading byte by byte also works at odd addresses and on a host of either byte
// order.
uint32_t read_u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Prints the highest byte first: 0x6B696E64 gives "kind", although a little-endian file stores
// those bytes as 64 6E 69 6B. Unprintable bytes become '?', so the result can go straight into an
// error message.
std::string fourcc_text(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// Code page 1252 differs from Latin-1 only in 0x80..0x9F; 0 marks the five unassigned codes.
constexpr uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Whether a file starts like an ELF object of any kind.
bool has_elf_magic(const std::vector<uint8_t>& bytes) {
    // The size test must come first, or memcmp would read past the end of a shorter file.
    return bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    // In blocks, not a byte at a time: a module is read every time it is loaded.
    out.clear();
    char block[1 << 16];
    // The last, partial block makes read() fail but still sets gcount(), hence the second
    // condition. A file of 70000 bytes gives a block of 65536, then one of 4464, then a read of
    // zero bytes that ends the loop.
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        out.insert(out.end(), block, block + file.gcount());
    }
    return !file.bad();
}

}  // namespace

// Three ranges: 0x41 is copied as it is, 0x80 goes through the table to U+20AC, and 0xE9 is
// already the code point U+00E9. The loop variable has to be unsigned, or bytes from 0x80 up would
// compare as negative and pass for ASCII.
std::string cp1252_to_utf8(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0xA0) {
            uint16_t code = CP1252_HIGH[c - 0x80];
            append_utf8(out, code ? code : 0xFFFD);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

#if !defined(_WIN32)  // Windows decodes through its own code page 932 (hostsim/win32/)
// Converts as much as iconv accepts in one go, and on a bad sequence writes one U+FFFD and resumes
// a byte later. The rest of the text therefore survives a damaged character.
std::string cp932_to_utf8(std::string_view text) {
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter installed: keep the ASCII and mark everything else.
        for (unsigned char c : text) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                append_utf8(out, 0xFFFD);
            }
        }
        return out;
    }
    std::string input(text);
    char* in = input.data();
    size_t in_left = input.size();
    // Four output bytes for each input byte, plus some slack so that the buffer is never empty.
    std::vector<char> buffer(input.size() * 4 + 16);
    while (in_left > 0) {
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer.data(), dst - buffer.data());
        if (rc == static_cast<size_t>(-1)) {
            // What fitted has already been appended and iconv has moved `in` forward, so the next
            // round goes on from there with an emptied buffer.
            if (errno == E2BIG) continue;
            // An invalid or truncated sequence: mark one byte and go on after it.
            append_utf8(out, 0xFFFD);
            // On these errors iconv leaves `in` at the start of the bad sequence. Without this
            // step the loop would meet the same bytes forever. A lone lead byte 0x82 at the end of
            // the text gives a single U+FFFD.
            ++in;
            --in_left;
            // Puts the converter back in its initial state, so nothing of the failed sequence
            // affects what follows.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}
#endif

int code_page_for(uint16_t language) {
    return language == LANGUAGE_JAPANESE ? 932 : 1252;
}

static std::string decode_text(std::string_view text, uint16_t language) {
    return code_page_for(language) == 932 ? cp932_to_utf8(text) : cp1252_to_utf8(text);
}

std::optional<uint16_t> language_from_code(std::string_view code) {
    static const std::pair<std::string_view, uint16_t> CODES[] = {
        {"en", LANGUAGE_ENGLISH},  {"de", LANGUAGE_GERMAN},  {"fr", LANGUAGE_FRENCH},
        {"ja", LANGUAGE_JAPANESE}, {"es", LANGUAGE_SPANISH}, {"it", LANGUAGE_ITALIAN}};
    for (const auto& [name, id] : CODES) {
        if (code == name) return id;
    }
    // Five digits are enough for 65535 and keep `value` at 99999 or less, so the sum below cannot
    // overflow.
    if (code.empty() || code.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : code) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // Zero is not accepted as a language, and "70000" is refused here where the cast would have
    // cut it down to 4464.
    if (value == 0 || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string language_code(uint16_t language) {
    switch (language) {
        case LANGUAGE_ENGLISH:
            return "en";
        case LANGUAGE_GERMAN:
            return "de";
        case LANGUAGE_FRENCH:
            return "fr";
        case LANGUAGE_JAPANESE:
            return "ja";
        case LANGUAGE_SPANISH:
            return "es";
        case LANGUAGE_ITALIAN:
            return "it";
        default:
            // language_from_code reads this text back to the same id, except for 0, which it
            // refuses.
            return std::to_string(language);
    }
}

// Major is everything from bit 19 up, minor the four bits from bit 15. For 951809 the shift by 19
// gives 1, and the shift by 15 gives 29, whose low four bits are 13: "1.13". Working unsigned
// keeps the sign bit from being smeared into the major number.
std::string version_text(int32_t version) {
    uint32_t v = static_cast<uint32_t>(version);
    return std::to_string(v >> 19) + "." + std::to_string((v >> 15) & 0xF);
}

// Layout, little-endian: magic, version and entry count in 12 bytes, then the entries, then the
// data they point to. An entry holds type (4 bytes), id (2), language (2), offset (4) and size
// (4), with offsets counted from the start of the container. `out` is left empty on failure.
bool parse_resource_container(const uint8_t* bytes, size_t size, std::vector<Resource>& out,
                              std::string& error) {
    out.clear();
    constexpr size_t HEADER = 12, ENTRY = 16;
    if (bytes == nullptr || size < HEADER) {
        error = "resource container too short for its header (" + std::to_string(size) + " bytes)";
        return false;
    }
    if (std::memcmp(bytes, "KQRS", 4) != 0) {
        error = "resource container has no \"KQRS\" magic";
        return false;
    }
    uint32_t version = read_u32le(bytes + 4);
    if (version != 1) {
        error = "resource container version " + std::to_string(version) + " is not 1";
        return false;
    }
    uint32_t count = read_u32le(bytes + 8);
    // Dividing the room left, and not multiplying the count, avoids overflow, and it bounds the
    // reserve below. A container of 44 bytes has room for (44 - 12) / 16 = 2 entries.
    if (count > (size - HEADER) / ENTRY) {
        error = "resource container declares " + std::to_string(count) +
                " entries but has room for " + std::to_string((size - HEADER) / ENTRY);
        return false;
    }
    size_t table_end = HEADER + static_cast<size_t>(count) * ENTRY;
    std::vector<Resource> resources;
    resources.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes + HEADER + static_cast<size_t>(i) * ENTRY;
        Resource r;
        r.type = read_u32le(e);
        r.id = static_cast<int16_t>(read_u16le(e + 4));
        r.language = read_u16le(e + 6);
        uint32_t offset = read_u32le(e + 8);
        uint32_t length = read_u32le(e + 12);
        // The order matters: `size - offset` is only meaningful once `offset > size` has been
        // ruled out. Data may not overlap the header or the entry table. An empty resource may sit
        // exactly at the end.
        if (offset < table_end || offset > size || length > size - offset) {
            error = "resource " + std::to_string(i) + " (" + fourcc_text(r.type) + " " +
                    std::to_string(r.id) + ") lies outside the container: offset " +
                    std::to_string(offset) + ", size " + std::to_string(length) + ", container " +
                    std::to_string(size) + " bytes";
            return false;
        }
        r.data.assign(bytes + offset, bytes + offset + length);
        resources.push_back(std::move(r));
    }
    // Handed over only when every entry has passed, so a caller does not see half a container.
    out = std::move(resources);
    return true;
}

// Walks the section header table and copies out the first section of that name. Keeps apart a file
// that is not a usable ELF, one whose headers are damaged, and one that merely lacks the section,
// because load_module treats the last as no error.
SectionLookup read_elf_section(const std::string& path, const std::string& section,
                               std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    std::vector<uint8_t> file;
    if (!read_file(path, file)) {
        error = "cannot read " + path;
        return SectionLookup::no_file;
    }
    if (!has_elf_magic(file) || file.size() < sizeof(Elf64_Ehdr)) {
        error = path + " is not an ELF file";
        return SectionLookup::not_elf;
    }
    // The header structs are copied straight from the file, so only the 64-bit little-endian
    // layout will do.
    if (file[EI_CLASS] != ELFCLASS64 || file[EI_DATA] != ELFDATA2LSB) {
        error = path + " is not a little-endian 64-bit ELF file";
        return SectionLookup::not_elf;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    auto malformed = [&](const std::string& what) {
        error = path + ": malformed ELF section headers: " + what;
        return SectionLookup::malformed;
    };
    if (header.e_shoff == 0) {
        error = path + " has no section headers";
        return SectionLookup::no_section;
    }
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return malformed("unexpected entry size");
    // At least one whole header must fit, since section 0 is read next, before the count is known.
    if (header.e_shoff > file.size() || file.size() - header.e_shoff < sizeof(Elf64_Shdr)) {
        return malformed("table outside the file");
    }
    auto section_at = [&](uint64_t index) {
        Elf64_Shdr s;
        // Copied and not cast in place, because the table offset comes from the file and need not
        // be aligned. Callers must keep `index` within the table.
        std::memcpy(&s, file.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof s);
        return s;
    };
    // Large section counts and string-table indices live in section 0.
    Elf64_Shdr first = section_at(0);
    // A header count of 0 means the real count is in section 0's size field; likewise SHN_XINDEX
    // sends the name table index to its link field.
    uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    // After this check each index below `count` can be passed to section_at.
    if (count == 0 || count > (file.size() - header.e_shoff) / sizeof(Elf64_Shdr)) {
        return malformed("section count " + std::to_string(count) + " exceeds the file");
    }
    if (names_index >= count) return malformed("section name table index out of range");
    Elf64_Shdr names = section_at(names_index);
    // A NOBITS section takes up no bytes in the file, so its offset and size say nothing about
    // readable data.
    if (names.sh_type == SHT_NOBITS || names.sh_offset > file.size() ||
        names.sh_size > file.size() - names.sh_offset) {
        return malformed("section name table outside the file");
    }
    for (uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr s = section_at(i);
        // A section whose name offset is outside the name table is skipped, not an error; it
        // cannot be the one looked for.
        if (s.sh_name >= names.sh_size) continue;
        const char* name = reinterpret_cast<const char*>(file.data() + names.sh_offset + s.sh_name);
        size_t room = names.sh_size - s.sh_name;
        // strnlen returns `room` when no NUL comes before the end of the table. Such a name must
        // not reach the comparison, which would read on past it.
        if (strnlen(name, room) == room || section != name) continue;
        if (s.sh_type == SHT_NOBITS || s.sh_offset > file.size() ||
            s.sh_size > file.size() - s.sh_offset) {
            return malformed("section " + section + " lies outside the file");
        }
        out.assign(file.begin() + static_cast<std::ptrdiff_t>(s.sh_offset),
                   file.begin() + static_cast<std::ptrdiff_t>(s.sh_offset + s.sh_size));
        return SectionLookup::found;
    }
    error = path + " has no section " + section;
    return SectionLookup::no_section;
}

// The header is 10 bytes, with the version at 0 and the property count at 6. Each property has a
// 16-byte header, with its key at 4 and data length at 12, followed by data padded to four bytes.
// The result is built in a local, so `out` is untouched on failure. When a key occurs twice the
// later value stands.
bool parse_plugin_info(const uint8_t* bytes, size_t size, uint16_t language, PluginInfo& out,
                       std::string& error) {
    PluginInfo info;
    info.language = language;
    auto fail = [&](const std::string& what) {
        error = "property list (language " + std::to_string(language) + "): " + what;
        return false;
    };
    if (bytes == nullptr || size < 10) return fail("too short for its header");
    int16_t list_version = static_cast<int16_t>(read_u16le(bytes));
    if (list_version != 1) return fail("version " + std::to_string(list_version) + " is not 1");
    uint32_t count = read_u32le(bytes + 6);
    constexpr size_t PROPERTY_HEADER = 16;
    // A first bound that counts headers alone; the loop checks again, as data takes up room too.
    if (count > (size - 10) / PROPERTY_HEADER) {
        return fail("declares " + std::to_string(count) + " properties, more than fit");
    }
    size_t at = 10;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < PROPERTY_HEADER) {
            return fail("property " + std::to_string(i + 1) + " runs past the end");
        }
        uint32_t key = read_u32le(bytes + at + 4);
        uint32_t length = read_u32le(bytes + at + 12);
        at += PROPERTY_HEADER;
        if (length > size - at) {
            return fail("property " + std::to_string(i + 1) + " (" + fourcc_text(key) +
                        ") declares " + std::to_string(length) + " bytes, more than remain");
        }
        const uint8_t* data = bytes + at;
        std::string key_text = fourcc_text(key);
        // Recorded before the key is examined, so unknown keys are listed as well although their
        // data is skipped.
        info.keys.push_back(key_text);
        // A minimum, not an exact size: longer data is accepted and the surplus ignored.
        auto need = [&](uint32_t n) {
            if (length >= n) return true;
            error = "property list (language " + std::to_string(language) + "): property " +
                    key_text + " has " + std::to_string(length) + " bytes, needs " +
                    std::to_string(n);
            return false;
        };
        auto pascal_text = [&](std::string& field) {
            // Needed for the next test too: with a length of 0, `length - 1` would wrap to a huge
            // number. With 8 bytes of data, a count byte of 7 fits and 8 is refused.
            if (!need(1)) return false;
            uint32_t n = data[0];
            if (n > length - 1) {
                error = "property list (language " + std::to_string(language) + "): text of " +
                        key_text + " runs past its property";
                return false;
            }
            field =
                decode_text(std::string_view(reinterpret_cast<const char*>(data + 1), n), language);
            // The declared length may count the zero fill; it is not part of the text.
            while (!field.empty() && field.back() == '\0') field.pop_back();
            return true;
        };
        if (key == HOST_FOURCC('k', 'i', 'n', 'd')) {
            if (!need(4)) return false;
            info.kind = fourcc_text(read_u32le(data));
        } else if (key == HOST_FOURCC('n', 'a', 'm', 'e')) {
            if (!pascal_text(info.name)) return false;
        } else if (key == HOST_FOURCC('c', 'a', 't', 'g')) {
            if (!pascal_text(info.category)) return false;
        } else if (key == HOST_FOURCC('e', 'M', 'N', 'A')) {
            if (!pascal_text(info.match_name)) return false;
        } else if (key == HOST_FOURCC('w', 'x', '8', '6')) {
            // The name ends at the first NUL within the data. Data without one is refused, empty
            // data included; a lone NUL parses, and load_module then reports that no entry point
            // is named.
            size_t n = strnlen(reinterpret_cast<const char*>(data), length);
            if (n == length) return fail("entry point name is not NUL-terminated");
            info.entry_point.assign(reinterpret_cast<const char*>(data), n);
        } else if (key == HOST_FOURCC('e', 'P', 'V', 'R')) {
            if (!need(4)) return false;
            info.api_version[0] = static_cast<int16_t>(read_u16le(data));
            info.api_version[1] = static_cast<int16_t>(read_u16le(data + 2));
        } else if (key == HOST_FOURCC('e', 'S', 'V', 'R')) {
            if (!need(4)) return false;
            info.interface_version[0] = static_cast<int16_t>(read_u16le(data));
            info.interface_version[1] = static_cast<int16_t>(read_u16le(data + 2));
        } else if (key == HOST_FOURCC('e', 'V', 'E', 'R')) {
            if (!need(4)) return false;
            info.version = static_cast<int32_t>(read_u32le(data));
            info.version_text = version_text(info.version);
        } else if (key == HOST_FOURCC('e', 'I', 'N', 'F')) {
            if (!need(2)) return false;
            info.info = static_cast<int16_t>(read_u16le(data));
        } else if (key == HOST_FOURCC('e', 'G', 'L', 'O')) {
            if (!need(4)) return false;
            info.global_flags = static_cast<int32_t>(read_u32le(data));
        } else if (key == HOST_FOURCC('k', 'q', 'F', 'L')) {
            if (!need(4)) return false;
            info.extra_flags = static_cast<int32_t>(read_u32le(data));
        }
        // Rounds up to a multiple of four: 5 bytes take 8. The last property may lack its padding,
        // so the step stops at the end and `size - at` does not wrap.
        size_t padded = (static_cast<size_t>(length) + 3) & ~static_cast<size_t>(3);
        at += padded <= size - at ? padded : size - at;
    }
    out = std::move(info);
    return true;
}

}  // namespace hostsim
