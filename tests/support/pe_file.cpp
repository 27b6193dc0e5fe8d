/*
 * Turns the bytes of a 32-bit PE file into an Image: the headers first, then the section table,
 * then the export, import and resource tables. The section list must be filled before those tables
 * are read, because their addresses are RVAs and are turned into file offsets by searching it. The
 * stages share one Reader, which keeps the first failure; a failed read answers zero or nothing,
 * so callers check it before relying on a value. A failure at any stage makes parse answer
 * nullopt, so a half-filled Image never reaches the caller. The two lookups at the end search a
 * finished Image and answer pointers into it.
 */
#include "support/pe_file.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace pe {

namespace {

constexpr uint32_t DIRECTORY_EXPORT = 0;
constexpr uint32_t DIRECTORY_IMPORT = 1;
constexpr uint32_t DIRECTORY_RESOURCE = 2;
// The same top bit has a different meaning in each place: in a resource entry's target it marks a
// subdirectory, in its name field a string name, and in an import thunk an import by ordinal.
constexpr uint32_t RESOURCE_SUBDIRECTORY = 0x80000000u;
constexpr uint32_t RESOURCE_NAMED = 0x80000000u;
constexpr uint32_t IMPORT_BY_ORDINAL = 0x80000000u;
// Far more than any module holds; a larger count means a damaged table.
constexpr uint32_t MAX_TABLE_ENTRIES = 65536;

// Bounds-checked little-endian reads from the file.  The first failure is kept.
class Reader {
  public:
    // Keeps a reference, not a copy, so the byte vector must outlive the Reader.
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    bool has(uint64_t offset, uint64_t size) const {
        // Subtracting after the first comparison means offset + size is never formed and cannot
        // wrap. In a 100-byte file, offset 96 with size 4 passes and size 5 does not.
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    uint16_t u16(uint64_t offset, const char* what) {
        if (!need(offset, 2, what)) return 0;
        return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    uint32_t u32(uint64_t offset, const char* what) {
        if (!need(offset, 4, what)) return 0;
        // Each byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted
        // by 24 would not fit a signed int.
        return static_cast<uint32_t>(bytes_[offset]) |
               static_cast<uint32_t>(bytes_[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes_[offset + 2]) << 16 |
               static_cast<uint32_t>(bytes_[offset + 3]) << 24;
    }
    // The terminating zero must come within `limit` bytes, so a limit of 260 allows 259
    // characters. On failure the text gathered so far is returned and the error is set.
    std::string c_string(uint64_t offset, uint64_t limit, const char* what) {
        std::string text;
        for (uint64_t i = offset;; ++i) {
            if (i >= bytes_.size() || i - offset >= limit) {
                fail(std::string(what) + ": unterminated text");
                return text;
            }
            if (bytes_[i] == 0) return text;
            text.push_back(static_cast<char>(bytes_[i]));
        }
    }
    std::vector<uint8_t> copy(uint64_t offset, uint64_t size, const char* what) {
        if (!need(offset, size, what)) return {};
        return std::vector<uint8_t>(bytes_.begin() + static_cast<ptrdiff_t>(offset),
                                    bytes_.begin() + static_cast<ptrdiff_t>(offset + size));
    }
    void fail(const std::string& problem) {
        if (error.empty()) error = problem;
    }
    bool ok() const { return error.empty(); }

    std::string error;

  private:
    bool need(uint64_t offset, uint64_t size, const char* what) {
        if (has(offset, size)) return true;
        fail(std::string(what) + " lies outside the file");
        return false;
    }
    const std::vector<uint8_t>& bytes_;
};

// Ties the reader to the image being filled, so that the table readers can translate addresses and
// report failures through one object. It owns neither.
struct Context {
    Reader& in;
    Image& image;

    // The file offset of an RVA whose `size` bytes lie in one section's raw data.
    std::optional<uint64_t> offset_of(uint32_t rva, uint32_t size, const char* what) {
        for (const Section& s : image.sections) {
            // Only bytes that are both mapped and stored in the file count, hence the smaller of
            // the two sizes; a virtual size of 0 falls back to the raw size. With virtual address
            // 0x2000, raw offset 0x600 and both sizes 0x200, RVA 0x2010 gives file offset 0x610.
            const uint64_t extent =
                std::min(s.virtual_size == 0 ? s.raw_size : s.virtual_size, s.raw_size);
            // The sum is made in 64 bits so that an RVA near the top of the 32-bit range cannot
            // wrap round and seem to fit.
            if (rva >= s.virtual_address && uint64_t{rva} + size <= s.virtual_address + extent) {
                return uint64_t{s.raw_offset} + (rva - s.virtual_address);
            }
        }
        in.fail(std::string(what) + " is not inside any section's data");
        return std::nullopt;
    }
};

// Lists the exports that have a name. Functions exported by ordinal alone show only in
// export_function_count.
void read_exports(Context& c, uint32_t rva, uint32_t size) {
    const auto dir = c.offset_of(rva, 40, "export directory");
    if (!dir) return;
    (void)size;
    const uint32_t name_rva = c.in.u32(*dir + 12, "export DLL name");
    c.image.export_ordinal_base = c.in.u32(*dir + 16, "export ordinal base");
    const uint32_t functions = c.in.u32(*dir + 20, "export function count");
    const uint32_t names = c.in.u32(*dir + 24, "export name count");
    const uint32_t functions_rva = c.in.u32(*dir + 28, "export address table");
    const uint32_t names_rva = c.in.u32(*dir + 32, "export name table");
    const uint32_t ordinals_rva = c.in.u32(*dir + 36, "export ordinal table");
    // One check covers the whole run of reads above, since a failed read gives 0 and the error
    // stays set.
    if (!c.in.ok()) return;
    // Must come before the table sizes are computed: at the limit of 65536 entries, 4 bytes each
    // make 262144, so the 32-bit products below cannot overflow.
    if (functions > MAX_TABLE_ENTRIES || names > MAX_TABLE_ENTRIES) {
        c.in.fail("export table counts are implausible");
        return;
    }
    c.image.export_function_count = functions;
    if (const auto name = c.offset_of(name_rva, 1, "export DLL name")) {
        c.image.export_dll_name = c.in.c_string(*name, 260, "export DLL name");
    }
    const auto table = c.offset_of(functions_rva, functions * 4, "export address table");
    const auto name_table = c.offset_of(names_rva, names * 4, "export name table");
    const auto ordinal_table = c.offset_of(ordinals_rva, names * 2, "export ordinal table");
    if (!table || !name_table || !ordinal_table) return;
    for (uint32_t i = 0; i < names && c.in.ok(); ++i) {
        Export e;
        const uint32_t entry_name = c.in.u32(*name_table + 4 * i, "export name");
        const uint16_t index = c.in.u16(*ordinal_table + 2 * i, "export ordinal");
        // The ordinal table holds indexes into the address table, not yet biased. This check keeps
        // the address read below inside the table.
        if (index >= functions) {
            c.in.fail("an export name points past the address table");
            return;
        }
        if (const auto at = c.offset_of(entry_name, 1, "export name")) {
            e.name = c.in.c_string(*at, 4096, "export name");
        }
        // The public ordinal is the index plus the base: index 0 with base 1 is ordinal 1. The
        // address lookup that follows uses the index without the base.
        e.ordinal = static_cast<uint16_t>(index + c.image.export_ordinal_base);
        e.rva = c.in.u32(*table + 4 * index, "export address");
        c.image.exports.push_back(e);
    }
}

void read_imports(Context& c, uint32_t rva, uint32_t size) {
    // Asks for room for at least one 20-byte descriptor, even when the data directory gives a
    // smaller size.
    const auto dir = c.offset_of(rva, std::max<uint32_t>(size, 20), "import directory");
    if (!dir) return;
    for (uint32_t n = 0; n < MAX_TABLE_ENTRIES && c.in.ok(); ++n) {
        const uint64_t entry = *dir + uint64_t{20} * n;
        const uint32_t lookup_rva = c.in.u32(entry, "import lookup table");
        const uint32_t name_rva = c.in.u32(entry + 12, "import DLL name");
        const uint32_t address_rva = c.in.u32(entry + 16, "import address table");
        // The table has no count; a descriptor whose three fields read here are all zero ends it.
        if (!c.in.ok() || (lookup_rva == 0 && name_rva == 0 && address_rva == 0)) return;
        Import import;
        if (const auto name = c.offset_of(name_rva, 1, "import DLL name")) {
            import.dll = c.in.c_string(*name, 260, "import DLL name");
        }
        // A descriptor may leave out its lookup table. In the file the address table then holds
        // the same entries, as the loader has not yet overwritten them with addresses.
        const uint32_t thunks_rva = lookup_rva != 0 ? lookup_rva : address_rva;
        const auto thunks = c.offset_of(thunks_rva, 4, "import lookup table");
        if (!thunks) return;
        for (uint32_t i = 0; i < MAX_TABLE_ENTRIES && c.in.ok(); ++i) {
            const uint32_t thunk = c.in.u32(*thunks + 4 * i, "import lookup entry");
            if (thunk == 0) break;
            // An entry is either an ordinal, which is only counted, or the RVA of a two-byte hint
            // followed by the name. Three bytes are asked for so that the hint and at least one
            // byte of text lie in the section.
            if ((thunk & IMPORT_BY_ORDINAL) != 0) {
                ++import.by_ordinal;
            } else if (const auto hint = c.offset_of(thunk, 3, "import name")) {
                import.names.push_back(c.in.c_string(*hint + 2, 4096, "import name"));
            }
        }
        c.image.imports.push_back(std::move(import));
    }
}

// Walks the three-level resource tree and adds one ResourceEntry to the image for each language
// entry. Directory, name and data entry offsets count from `base` and are checked against `size`.
struct ResourceWalk {
    Context& c;
    uint64_t base = 0;  // file offset of the resource section's root directory
    uint32_t size = 0;
    std::set<uint32_t> visited;  // directory offsets, so a loop in the tree cannot recurse

    ResourceKey key_at(uint32_t name_field) {
        ResourceKey key;
        if ((name_field & RESOURCE_NAMED) == 0) {
            key.id = static_cast<uint16_t>(name_field);
            return key;
        }
        key.is_name = true;
        // With the flag bit removed, this is an offset from the root directory to a 16-bit length
        // and that many UTF-16 units. A name of 4 units at 0x100 ends at 0x10A.
        const uint32_t at = name_field & ~RESOURCE_NAMED;
        const uint16_t length = c.in.u16(base + at, "resource name");
        if (uint64_t{at} + 2 + uint64_t{length} * 2 > size) {
            c.in.fail("a resource name runs past the resource directory");
            return key;
        }
        for (uint16_t i = 0; i < length; ++i) {
            const uint16_t ch = c.in.u16(base + at + 2 + 2 * i, "resource name");
            // A unit outside ASCII becomes '?', so names that differ only in such characters
            // compare equal.
            key.name.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
        }
        return key;
    }

    // level 0: types, 1: names, 2: languages.
    void directory(uint32_t at, int level, ResourceEntry path) {
        // The set is shared by the whole walk, so a directory offset met a second time fails even
        // if it is reached from another branch.
        if (!visited.insert(at).second) {
            c.in.fail("the resource tree has a loop");
            return;
        }
        if (uint64_t{at} + 16 > size) {
            c.in.fail("a resource directory lies outside the resource section");
            return;
        }
        // Entries with string names and entries with numbers are counted separately but stored in
        // one run, so the two counts are added. The sum is 32 bits wide because each count can be
        // up to 65535.
        const uint32_t count = uint32_t{c.in.u16(base + at + 12, "resource directory")} +
                               c.in.u16(base + at + 14, "resource directory");
        if (uint64_t{at} + 16 + uint64_t{count} * 8 > size) {
            c.in.fail("resource directory entries run past the resource section");
            return;
        }
        for (uint32_t i = 0; i < count && c.in.ok(); ++i) {
            const uint64_t entry = base + at + 16 + 8 * i;
            const uint32_t name_field = c.in.u32(entry, "resource entry");
            const uint32_t target = c.in.u32(entry + 4, "resource entry");
            const ResourceKey key = key_at(name_field);
            const bool sub = (target & RESOURCE_SUBDIRECTORY) != 0;
            // `path` is this call's own copy: each entry overwrites the field of its level, and
            // the levels below receive the type and name chosen so far.
            if (level == 0) path.type = key;
            if (level == 1) path.id = key;
            if (level == 2) path.language = key.id;
            if (level < 2) {
                if (!sub) {
                    c.in.fail("a resource type or name entry is not a directory");
                    return;
                }
                directory(target & ~RESOURCE_SUBDIRECTORY, level + 1, path);
            } else {
                if (sub || uint64_t{target} + 16 > size) {
                    c.in.fail("a resource language entry is not a data entry");
                    return;
                }
                // Unlike the offsets in the tree, the data's address is an RVA, so it goes through
                // the section list and may lie outside the resource directory's range.
                const uint32_t data_rva = c.in.u32(base + target, "resource data entry");
                const uint32_t data_size = c.in.u32(base + target + 4, "resource data entry");
                path.code_page = c.in.u32(base + target + 8, "resource data entry");
                if (const auto data = c.offset_of(data_rva, data_size, "resource data")) {
                    path.data = c.in.copy(*data, data_size, "resource data");
                }
                c.image.resources.push_back(path);
            }
        }
    }
};

}  // namespace

// A string name is put in quotes, so the number 16 and a resource named "16" read differently.
std::string to_string(const ResourceKey& key) {
    return key.is_name ? "\"" + key.name + "\"" : std::to_string(key.id);
}

// The result holds copies of the names and resource data, so it does not depend on `file`
// afterwards. `error` is written only on failure and is not cleared on success.
std::optional<Image> parse(const std::vector<uint8_t>& file, std::string& error) {
    Reader in(file);
    Image image;
    // 64 bytes is the least that holds the four-byte header offset read at 0x3C.
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') {
        error = "not a PE file: no MZ header";
        return std::nullopt;
    }
    const uint32_t pe_at = in.u32(0x3C, "PE header offset");
    // 24 bytes are the signature and the 20-byte COFF header, so the COFF reads below cannot fail.
    if (!in.has(pe_at, 24) || std::memcmp(file.data() + pe_at, "PE\0\0", 4) != 0) {
        error = "not a PE file: no PE signature";
        return std::nullopt;
    }
    const uint64_t coff = pe_at + 4;
    image.machine = in.u16(coff, "COFF header");
    const uint16_t section_count = in.u16(coff + 2, "COFF header");
    const uint16_t optional_size = in.u16(coff + 16, "COFF header");
    image.characteristics = in.u16(coff + 18, "COFF header");
    const uint64_t opt = coff + 20;
    image.optional_magic = in.u16(opt, "optional header");
    if (!in.ok()) {
        error = in.error;
        return std::nullopt;
    }
    // The fixed part of a PE32 optional header is 96 bytes, and the data directories follow it.
    if (image.optional_magic != OPTIONAL_PE32 || optional_size < 96) {
        error = "not a 32-bit PE file (optional header magic or size)";
        return std::nullopt;
    }
    image.image_base = in.u32(opt + 28, "optional header");
    image.subsystem = in.u16(opt + 68, "optional header");
    const uint32_t directory_count = in.u32(opt + 92, "optional header");
    // Each directory takes 8 bytes: the usual 16 need an optional header of at least 96 + 128 =
    // 224 bytes.
    if (directory_count > 16 || 96 + uint64_t{directory_count} * 8 > optional_size) {
        error = "bad data directory count";
        return std::nullopt;
    }
    // A directory past the declared count comes back as zeros, which the callers below take as a
    // table that is not there, not as an error.
    auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
        rva = size = 0;
        if (index >= directory_count) return;
        rva = in.u32(opt + 96 + 8 * index, "data directory");
        size = in.u32(opt + 100 + 8 * index, "data directory");
    };
    // The section table starts where the optional header's declared size ends, so that size is
    // used and not a fixed one.
    const uint64_t sections_at = opt + optional_size;
    for (uint16_t i = 0; i < section_count && in.ok(); ++i) {
        const uint64_t at = sections_at + 40 * uint64_t{i};
        if (!in.has(at, 40)) {
            in.fail("section table runs past the file");
            break;
        }
        Section s;
        // A name that fills all 8 bytes has no terminating zero, so the length is capped. The
        // range check above makes this direct access to the buffer valid.
        s.name.assign(reinterpret_cast<const char*>(file.data() + at),
                      strnlen(reinterpret_cast<const char*>(file.data() + at), 8));
        s.virtual_size = in.u32(at + 8, "section header");
        s.virtual_address = in.u32(at + 12, "section header");
        s.raw_size = in.u32(at + 16, "section header");
        s.raw_offset = in.u32(at + 20, "section header");
        s.characteristics = in.u32(at + 36, "section header");
        // A section without raw data may carry any raw offset. For the others this check is what
        // lets offset_of answer offsets known to lie in the file.
        if (s.raw_size != 0 && !in.has(s.raw_offset, s.raw_size)) {
            in.fail("section " + s.name + " runs past the file");
        }
        image.sections.push_back(s);
    }
    Context c{in, image};
    uint32_t rva = 0;
    uint32_t size = 0;
    directory(DIRECTORY_EXPORT, rva, size);
    if (in.ok() && rva != 0) read_exports(c, rva, size);
    directory(DIRECTORY_IMPORT, rva, size);
    if (in.ok() && rva != 0) read_imports(c, rva, size);
    directory(DIRECTORY_RESOURCE, rva, size);
    if (in.ok() && rva != 0) {
        if (const auto root = c.offset_of(rva, size, "resource directory")) {
            ResourceWalk walk{c, *root, size, {}};
            walk.directory(0, 0, ResourceEntry{});
        }
    }
    // Failures recorded since the optional header was accepted are reported here, including those
    // from the table readers, which return nothing themselves.
    if (!in.ok()) {
        error = in.error;
        return std::nullopt;
    }
    return image;
}

const Section* section_of(const Image& image, uint32_t rva) {
    for (const Section& s : image.sections) {
        // Takes the larger size, where offset_of takes the smaller: an address in the zero-filled
        // tail of a section belongs to it although the file has no bytes for it. The pointer is
        // valid while image.sections is unchanged.
        const uint32_t extent = std::max(s.virtual_size, s.raw_size);
        if (rva >= s.virtual_address && rva - s.virtual_address < extent) return &s;
    }
    return nullptr;
}

std::vector<const ResourceEntry*> find_resources(const Image& image, const ResourceKey& type,
                                                 const ResourceKey& id) {
    std::vector<const ResourceEntry*> found;
    for (const ResourceEntry& r : image.resources) {
        // Keys compare by kind as well as value, so a number never matches a string name. The
        // pointers refer to `image`, which must outlive them; no match gives an empty list.
        if (r.type == type && r.id == id) found.push_back(&r);
    }
    return found;
}

}  // namespace pe
