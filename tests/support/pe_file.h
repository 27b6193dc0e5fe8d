// A small reader for 32-bit PE files (the Windows form of the module, its bytes read with
// module_file.h's read_file), written for the tests that check the .kqx file itself: its headers,
// export and import tables and resource tree. Every offset, count and size is checked against the
// file; a malformed file gives an error naming the problem, never a read outside the buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe {

struct Section {
    std::string name;
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
    uint32_t characteristics = 0;
};

struct Export {
    std::string name;
    uint16_t ordinal = 0;  // biased by the ordinal base
    uint32_t rva = 0;
};

struct Import {
    std::string dll;
    std::vector<std::string> names;  // functions imported by name
    int32_t by_ordinal = 0;          // functions imported by ordinal only
};

// A resource's type or name: a number or a string (windres keeps "PIPL" as a string type).
struct ResourceKey {
    bool is_name = false;
    uint16_t id = 0;
    std::string name;  // ASCII of the UTF-16 name
    bool operator==(const ResourceKey&) const = default;
};
inline ResourceKey key_id(uint16_t id) {
    return ResourceKey{false, id, {}};
}
inline ResourceKey key_name(std::string name) {
    return ResourceKey{true, 0, std::move(name)};
}
std::string to_string(const ResourceKey& key);

struct ResourceEntry {
    ResourceKey type;
    ResourceKey id;
    uint16_t language = 0;
    uint32_t code_page = 0;
    std::vector<uint8_t> data;
};

struct Image {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optional_magic = 0;
    uint16_t subsystem = 0;
    uint32_t image_base = 0;
    std::vector<Section> sections;
    std::string export_dll_name;
    uint32_t export_ordinal_base = 0;
    uint32_t export_function_count = 0;
    std::vector<Export> exports;
    std::vector<Import> imports;
    std::vector<ResourceEntry> resources;  // in directory order: type, name, language
};

constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint16_t FILE_DLL = 0x2000;
constexpr uint16_t FILE_EXECUTABLE = 0x0002;
constexpr uint16_t FILE_32BIT_MACHINE = 0x0100;
constexpr uint16_t OPTIONAL_PE32 = 0x10B;
constexpr uint32_t SECTION_EXECUTE = 0x20000000;
constexpr uint16_t RT_VERSION = 16;

// Parses the whole file.  nullopt with `error` naming the problem.
std::optional<Image> parse(const std::vector<uint8_t>& file, std::string& error);

// The section holding an RVA, or null.
const Section* section_of(const Image& image, uint32_t rva);

// The resources of that type and id, in directory order.
std::vector<const ResourceEntry*> find_resources(const Image& image, const ResourceKey& type,
                                                 const ResourceKey& id);

}  // namespace pe
