// The tests' one reader of what the build wrote: whole files, the resource container, and an
// ELF module's section headers, named sections and dynamic symbols (the Windows module's PE
// form is read by pe_file.h, over the bytes read here).  Every offset and count is checked
// against the file; a reader that fails says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The file's bytes; fails the calling test (and answers empty) when it cannot be read.
Bytes read_file(const std::string& path);
// The same without failing a test: false with `error` naming the file when it cannot be read.
bool read_file(const std::string& path, Bytes& bytes, std::string& error);

struct ResourceEntry {
    uint32_t type;
    int16_t id;
    uint16_t language;
    uint32_t offset;
    uint32_t size;
    Bytes data;
};

// Parses the container (magic "KQRS", version 1).  Empty `error` on success.
std::vector<ResourceEntry> parse_container(const Bytes& bytes, std::string& error);

struct DynamicSymbol {
    std::string name;
    unsigned type;
    unsigned binding;
    unsigned visibility;
    bool defined;
};

// The bytes of the named section of an ELF64 file.  Empty `error` on success.
Bytes elf_section(const Bytes& file, const std::string& name, std::string& error);
// The entries of the file's .dynsym table.
std::vector<DynamicSymbol> elf_dynamic_symbols(const Bytes& file, std::string& error);

// Little- and big-endian reads at an offset the caller has checked.
uint16_t le16(const Bytes& b, size_t at);
uint32_t le32(const Bytes& b, size_t at);
uint32_t be32(const Bytes& b, size_t at);
