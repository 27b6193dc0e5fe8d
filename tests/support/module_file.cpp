/*
 * Reads a file into memory and picks structures out of the bytes: the entries of a "KQRS"
 * container, or the sections and dynamic symbols of an ELF64 file. The parsers report failure as
 * an empty result with error set; an empty result can also be valid, so callers must tell the two
 * apart by error. le16, le32 and be32 index without a bounds check, so their callers must first
 * know that the bytes are there.
 */
#include "support/module_file.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

bool read_file(const std::string& path, Bytes& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed but not at end of file, and lands
    // here; an empty file succeeds with no bytes.
    if (!in.good() && !in.eof()) {
        bytes.clear();
        error = path + " cannot be read";
        return false;
    }
    error.clear();
    return true;
}

Bytes read_file(const std::string& path) {
    Bytes bytes;
    std::string error;
    // EXPECT_TRUE records the failure without stopping the test, which goes on with empty bytes.
    EXPECT_TRUE(read_file(path, bytes, error)) << error;
    return bytes;
}

uint16_t le16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t le32(const Bytes& b, size_t at) {
    // Each byte is widened before the shift, because 0x80 << 24 does not fit in an int.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | static_cast<uint32_t>(b[at + 3]);
}

std::vector<ResourceEntry> parse_container(const Bytes& bytes, std::string& error) {
    error.clear();
    std::vector<ResourceEntry> entries;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "KQRS", 4) != 0) {
        error = "no \"KQRS\" header";
        return {};
    }
    if (le32(bytes, 4) != 1) {
        error = "format version is not 1";
        return {};
    }
    // Held in 64 bits so that 16 * count cannot wrap. Two entries end the table at 12 + 32 = 44,
    // the lowest offset their data may have.
    const uint64_t count = le32(bytes, 8);
    if (12 + 16 * count > bytes.size()) {
        error = "entry table runs past the end";
        return {};
    }
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = 12 + 16 * i;
        ResourceEntry entry{le32(bytes, at),      static_cast<int16_t>(le16(bytes, at + 4)),
                            le16(bytes, at + 6),  le32(bytes, at + 8),
                            le32(bytes, at + 12), {}};
        // Offsets count from the start of the file. One bad entry discards those already parsed.
        if (static_cast<uint64_t>(entry.offset) + entry.size > bytes.size() ||
            entry.offset < 12 + 16 * count) {
            error = "entry " + std::to_string(i) + " lies outside the data";
            return {};
        }
        entry.data.assign(bytes.begin() + entry.offset, bytes.begin() + entry.offset + entry.size);
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

// The section headers of an ELF64 little-endian file, checked against its size.
bool section_headers(const Bytes& file, std::vector<Elf64_Shdr>& sections, std::string& error) {
    Elf64_Ehdr header;
    if (file.size() < sizeof header) {
        error = "too short for an ELF header";
        return false;
    }
    // Copied out because the bytes may not be aligned for the struct. Fields are then read in the
    // machine's own byte order, so this relies on a little-endian machine.
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        error = "not a little-endian ELF64 file";
        return false;
    }
    // The last test also turns away a section count of 0, since no index is below it.
    if (header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff + static_cast<uint64_t>(header.e_shnum) * sizeof(Elf64_Shdr) > file.size() ||
        header.e_shstrndx >= header.e_shnum) {
        error = "section header table out of bounds";
        return false;
    }
    sections.resize(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff,
                sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // A NOBITS section such as .bss takes no room in the file, so its size may run past the
        // end.
        if (section.sh_type != SHT_NOBITS && section.sh_offset + section.sh_size > file.size()) {
            error = "a section lies outside the file";
            return false;
        }
    }
    // Keep the index of the names section at the end, for the callers.
    sections.push_back(sections[header.e_shstrndx]);
    return true;
}

std::string string_at(const Bytes& file, const Elf64_Shdr& table, uint64_t offset) {
    if (offset >= table.sh_size) return {};
    const char* start = reinterpret_cast<const char*>(file.data() + table.sh_offset + offset);
    // Without a terminator the string stops at the end of the table.
    return std::string(start, strnlen(start, table.sh_size - offset));
}

}  // namespace

Bytes elf_section(const Bytes& file, const std::string& name, std::string& error) {
    error.clear();
    std::vector<Elf64_Shdr> sections;
    if (!section_headers(file, sections, error)) return {};
    // Taken as a copy, because pop_back destroys the appended element that a reference would name.
    const Elf64_Shdr names = sections.back();
    sections.pop_back();
    for (const Elf64_Shdr& section : sections) {
        if (string_at(file, names, section.sh_name) != name) continue;
        if (section.sh_type == SHT_NOBITS) {
            error = name + " has no bytes in the file";
            return {};
        }
        return Bytes(file.begin() + section.sh_offset,
                     file.begin() + section.sh_offset + section.sh_size);
    }
    error = "no section " + name;
    return {};
}

std::vector<DynamicSymbol> elf_dynamic_symbols(const Bytes& file, std::string& error) {
    error.clear();
    std::vector<Elf64_Shdr> sections;
    if (!section_headers(file, sections, error)) return {};
    sections.pop_back();
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM) continue;
        // sh_link is the index of the symbol table's string table; the appended entry is popped
        // first, so the index is checked against the real sections.
        if (section.sh_link >= sections.size() || section.sh_entsize != sizeof(Elf64_Sym)) {
            error = ".dynsym is malformed";
            return {};
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        std::vector<DynamicSymbol> symbols;
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + at, sizeof symbol);
            // st_info packs two values: 0x12 is type 2, a function, with binding 1, global. The
            // last field is true for a symbol the file defines and false for one it imports.
            symbols.push_back({string_at(file, strings, symbol.st_name),
                               ELF64_ST_TYPE(symbol.st_info), ELF64_ST_BIND(symbol.st_info),
                               ELF64_ST_VISIBILITY(symbol.st_other), symbol.st_shndx != SHN_UNDEF});
        }
        return symbols;
    }
    error = "no .dynsym section";
    return {};
}
