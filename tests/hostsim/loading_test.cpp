// Loading a module file and reading its resources without calling into it.
#if defined(_WIN32)
#include "hostsim/elf64.h"
#else
#include <elf.h>
#endif
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

using namespace hostsim;
using fixtures::Bytes;

namespace {

// Drives the loader and its parsers with files and byte buffers built on the spot, then compares
// the error code, the message and the decoded fields. A container assembled in memory goes one of
// two ways: straight to the container parser, or to disk beside a copy of a real shared object
// that load_module opens. Malformed containers, ELF headers and property lists come from patching
// or cutting a good sample, so a refusal can be traced to one defect.
const std::filesystem::path DRAWING_LIBRARY =
    std::filesystem::path(HUESIFT_BIN_DIR) / "libhostdraw.so";

// Two property lists share one id and differ only by language, and the string table comes last.
// Tests rely on this order and on the total of three: they index entries 1 and 2 and patch the
// first entry's offset and size.
Bytes good_container() {
    return fixtures::container({
        {RESOURCE_PIPL, PIPL_RESOURCE_ID, LANGUAGE_ENGLISH,
         fixtures::pipl("Huesift", "Keying", "hd_get_counts")},
        {RESOURCE_PIPL, PIPL_RESOURCE_ID, LANGUAGE_FRENCH,
         fixtures::pipl("Huesift", "D\xE9tourage", "hd_get_counts")},
        {RESOURCE_LSTR, STRING_TABLE_ID, LANGUAGE_GERMAN, fixtures::lstr({"a", "b"})},
    });
}

// A real shared object (the drawing library) under a module's name, with an optional
// resource file beside it.
std::filesystem::path module_copy(const std::string& test, const Bytes* resources) {
    std::filesystem::path dir = fixtures::temp_dir(test);
    std::filesystem::path path = dir / "Fixture.kqx";
    // Without options copy_file throws when the target exists, so each caller passes a directory
    // name of its own.
    std::filesystem::copy_file(DRAWING_LIBRARY, path);
    // A null pointer means no resource file at all, which is a different case from a file with bad
    // contents. The file shares the module's stem, and that is how the loader pairs the two.
    if (resources != nullptr) fixtures::write_file(dir / "Fixture.kqr", *resources);
    return path;
}

}  // namespace

TEST(ModuleLoadingLinuxOnly, NamesEachFailure) {
    std::filesystem::path dir = fixtures::temp_dir("load_failures");
    fixtures::write_file(dir / "text.kqx", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    // 64 bytes is exactly one ELF64 header. With magic, class and byte order filled in and the
    // rest zero, the file passes as ELF but not as a module, so it reaches a later check than the
    // text file does.
    Bytes fake_elf(64, 0);
    std::memcpy(fake_elf.data(), ELFMAG, SELFMAG);
    fake_elf[EI_CLASS] = ELFCLASS64;
    fake_elf[EI_DATA] = ELFDATA2LSB;
    fixtures::write_file(dir / "header_only.kqx", fake_elf);
    fixtures::write_file(dir / "empty.kqx", Bytes{});
    std::filesystem::create_directories(dir / "folder.kqx");

    // Each of these containers parses, but lacks one thing the loader needs next: a property list,
    // an exported symbol of the given name, or any entry point name.
    Bytes no_pipl = fixtures::container(
        {{RESOURCE_LSTR, STRING_TABLE_ID, LANGUAGE_GERMAN, fixtures::lstr({"a"})}});
    Bytes missing_symbol = fixtures::container({{RESOURCE_PIPL, PIPL_RESOURCE_ID, LANGUAGE_ENGLISH,
                                                 fixtures::pipl("Huesift", "Keying", "nosuchfn")}});
    Bytes unnamed_entry = fixtures::container(
        {{RESOURCE_PIPL, PIPL_RESOURCE_ID, LANGUAGE_ENGLISH, fixtures::pipl("Huesift", "K", "")}});
    Bytes bad_magic = good_container();
    bad_magic[0] = 'X';

    // The message part matters as much as the code: four rows share not_a_module and two share
    // no_entry_point, and only the text tells which check refused the file.
    struct Case {
        const char* what;
        std::filesystem::path path;
        LoadError error;
        const char* message_part;
    } cases[] = {
        {"missing file", dir / "absent.kqx", LoadError::missing_file, "not found"},
        {"text file", dir / "text.kqx", LoadError::not_a_module, "not an ELF"},
        {"empty file", dir / "empty.kqx", LoadError::not_a_module, "not an ELF"},
        {"ELF header only", dir / "header_only.kqx", LoadError::not_a_module, "not a module"},
        {"directory", dir / "folder.kqx", LoadError::not_a_module, "not a regular file"},
        {"no resources", module_copy("no_resources", nullptr), LoadError::no_resources,
         "Fixture.kqr"},
        {"no property list", module_copy("no_pipl", &no_pipl), LoadError::no_plugin_info, "PIPL"},
        {"entry point missing", module_copy("no_symbol", &missing_symbol),
         LoadError::no_entry_point, "nosuchfn"},
        {"entry point unnamed", module_copy("unnamed", &unnamed_entry), LoadError::no_entry_point,
         "names none"},
        {"malformed container", module_copy("bad_magic", &bad_magic), LoadError::bad_resources,
         "KQRS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadOutcome outcome = load_module(c.path.string());
        EXPECT_EQ(outcome.module, nullptr);
        EXPECT_EQ(outcome.error, c.error) << outcome.message;
        EXPECT_NE(outcome.message.find(c.message_part), std::string::npos) << outcome.message;
        // A message has to fit on one line, whatever path or symbol name it quotes.
        EXPECT_EQ(outcome.message.find('\n'), std::string::npos);
    }
}

TEST(ModuleLoadingLinuxOnly, ReadsTheResourceFileBesideAModuleWithoutASection) {
    Bytes resources = good_container();
    std::filesystem::path path = module_copy("beside", &resources);
    LoadOutcome outcome = load_module(path.string());
    ASSERT_NE(outcome.module, nullptr) << outcome.message;
    const Module& m = *outcome.module;
    EXPECT_EQ(m.resource_origin, (path.parent_path() / "Fixture.kqr").string());
    ASSERT_EQ(m.resources.size(), 3u);
    EXPECT_EQ(m.entry_point_name, "hd_get_counts");
    EXPECT_NE(m.entry, nullptr);
    // Three resources give two property lists, because the string table is kept as a resource but
    // not parsed as one.
    ASSERT_EQ(m.plugin_infos.size(), 2u);
    EXPECT_EQ(find_plugin_info(m, LANGUAGE_FRENCH)->category, "D\u00e9tourage");
    // Languages without their own list fall back to English.
    EXPECT_EQ(find_plugin_info(m, LANGUAGE_JAPANESE)->category, "Keying");
    // The string table exists only in German, so a request for French, with no English to fall
    // back on, still gets the German one.
    EXPECT_EQ(find_resource(m, RESOURCE_LSTR, STRING_TABLE_ID, LANGUAGE_FRENCH)->language,
              LANGUAGE_GERMAN);
    // The fallback covers the language only; a type and id that are absent give null.
    EXPECT_EQ(find_resource(m, RESOURCE_PICT, 128, LANGUAGE_ENGLISH), nullptr);
}

TEST(ResourceContainer, ParsesEntriesInOrder) {
    Bytes bytes = good_container();
    std::vector<Resource> resources;
    std::string error;
    ASSERT_TRUE(parse_resource_container(bytes.data(), bytes.size(), resources, error)) << error;
    ASSERT_EQ(resources.size(), 3u);
    EXPECT_EQ(resources[2].type, RESOURCE_LSTR);
    EXPECT_EQ(resources[2].id, STRING_TABLE_ID);
    EXPECT_EQ(resources[2].language, LANGUAGE_GERMAN);
    EXPECT_EQ(resources[2].data, fixtures::lstr({"a", "b"}));
    EXPECT_EQ(resources[1].language, LANGUAGE_FRENCH);
}

TEST(ResourceContainer, RefusesMalformedContainersWithAReason) {
    const Bytes good = good_container();
    // Each call starts from a fresh copy of the good container, so patches never add up. The four
    // bytes go in with memcpy in the machine's own byte order, and the parser reads them back as
    // the same number: patching 2 yields "version 2".
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = good;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    // The entries follow three 4-byte fields: magic at 0, version at 4 and count at 8. Within an
    // entry the data offset sits at +8 and the size at +12.
    const size_t first_entry = 12;
    // The huge values probe for wraparound: in 32-bit arithmetic an offset of 0xFFFFFFF0 plus a
    // size of 16 is 0 and would look in range. The last row sets the size to the file length minus
    // the offset plus one, so the data ends exactly one byte past the file.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* reason;
    } cases[] = {
        {"empty", Bytes{}, "too short"},
        {"magic", patched(0, 0x5352514B ^ 0x20), "magic"},
        {"version", patched(4, 2), "version 2"},
        {"count beyond the file", patched(8, 1000), "declares 1000 entries"},
        {"count overflowing", patched(8, 0xFFFFFFFF), "entries"},
        {"offset inside the table", patched(first_entry + 8, 12), "outside the container"},
        {"offset beyond the end", patched(first_entry + 8, 0xFFFFFFF0), "outside"},
        {"size beyond the end", patched(first_entry + 12, 0xFFFFFFF0), "outside"},
        {"size one too many",
         patched(first_entry + 12,
                 static_cast<uint32_t>(good.size()) -
                     *reinterpret_cast<const uint32_t*>(good.data() + first_entry + 8) + 1),
         "outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Resource> resources;
        std::string error;
        EXPECT_FALSE(parse_resource_container(c.bytes.data(), c.bytes.size(), resources, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refusal leaves the list empty, so callers cannot pick up entries from a bad container.
        EXPECT_TRUE(resources.empty());
    }
    // Every truncation fails cleanly: the last entry's data always runs to the end.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<Resource> resources;
        std::string error;
        EXPECT_FALSE(parse_resource_container(good.data(), n, resources, error)) << n;
    }
}

TEST(ElfSectionLinuxOnly, FindsSectionsAndSurvivesBrokenHeaders) {
    Bytes library = fixtures::read_file(DRAWING_LIBRARY);
    // Guards the header copy below and the patches in the table, which all land inside the first
    // header's bytes.
    ASSERT_GT(library.size(), sizeof(Elf64_Ehdr));
    std::vector<uint8_t> text;
    std::string error;
    EXPECT_EQ(read_elf_section(DRAWING_LIBRARY.string(), ".text", text, error),
              SectionLookup::found);
    EXPECT_FALSE(text.empty());
    // The drawing library must lack this section; otherwise the tests that load a copy of it would
    // not fall through to the resource file beside it.
    EXPECT_EQ(read_elf_section(DRAWING_LIBRARY.string(), ".kqrsrc", text, error),
              SectionLookup::no_section);

    Elf64_Ehdr header;
    std::memcpy(&header, library.data(), sizeof header);
    std::filesystem::path dir = fixtures::temp_dir("elf");
    // A table starting 8 bytes before the end begins inside the file, but one 64-byte section
    // header already runs 56 bytes past it. Valid name table indexes stop at e_shnum - 1, so
    // e_shnum + 1 is out of range. A zero e_shoff is how ELF says there is no section table, hence
    // no_section and not malformed.
    struct Case {
        const char* what;
        size_t offset;
        uint64_t value;
        size_t width;
        SectionLookup expected;
    } cases[] = {
        {"table beyond the file", offsetof(Elf64_Ehdr, e_shoff), library.size() + 8, 8,
         SectionLookup::malformed},
        {"table ending past the file", offsetof(Elf64_Ehdr, e_shoff), library.size() - 8, 8,
         SectionLookup::malformed},
        {"too many sections", offsetof(Elf64_Ehdr, e_shnum), 0xFFFF, 2, SectionLookup::malformed},
        {"name table index", offsetof(Elf64_Ehdr, e_shstrndx),
         static_cast<uint64_t>(header.e_shnum + 1), 2, SectionLookup::malformed},
        {"entry size", offsetof(Elf64_Ehdr, e_shentsize), 12, 2, SectionLookup::malformed},
        {"no section table", offsetof(Elf64_Ehdr, e_shoff), 0, 8, SectionLookup::no_section},
        {"32-bit class", EI_CLASS, ELFCLASS32, 1, SectionLookup::not_elf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes broken = library;
        // Copies the low-order bytes of a 64-bit value into a field of 1, 2 or 8 bytes, which
        // gives the right number only on a little-endian machine.
        std::memcpy(broken.data() + c.offset, &c.value, c.width);
        std::filesystem::path path = dir / "broken.so";
        fixtures::write_file(path, broken);
        std::vector<uint8_t> out;
        EXPECT_EQ(read_elf_section(path.string(), ".text", out, error), c.expected) << error;
    }
}

TEST(PropertyList, ReadsEveryField) {
    Bytes bytes = fixtures::pipl("Huesift", "Keying", "main");
    PluginInfo info;
    std::string error;
    ASSERT_TRUE(parse_plugin_info(bytes.data(), bytes.size(), LANGUAGE_ENGLISH, info, error))
        << error;
    EXPECT_EQ(info.kind, "eFKT");
    EXPECT_EQ(info.name, "Huesift");
    EXPECT_EQ(info.category, "Keying");
    EXPECT_EQ(info.entry_point, "main");
    EXPECT_EQ(info.match_name, "PLIX Huesift");
    EXPECT_EQ(info.api_version[0], 2);
    EXPECT_EQ(info.api_version[1], 0);
    EXPECT_EQ(info.interface_version[0], 12);
    EXPECT_EQ(info.interface_version[1], 12);
    EXPECT_EQ(info.version, 951809);
    EXPECT_EQ(info.version_text, "1.13");
    EXPECT_EQ(info.global_flags, 0x8001);
    EXPECT_EQ(info.extra_flags, 0);
    // The comparison is by position, so the keys must come back in their stored order.
    EXPECT_EQ(info.keys, (std::vector<std::string>{"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                                                   "eVER", "eINF", "eGLO", "eMNA", "kqFL"}));
    // The full length was accepted above, and each shorter one, zero included, must be refused.
    for (size_t n = 0; n < bytes.size(); ++n) {
        PluginInfo cut;
        EXPECT_FALSE(parse_plugin_info(bytes.data(), n, LANGUAGE_ENGLISH, cut, error)) << n;
    }
}

TEST(PropertyList, RefusesTextsThatRunPastTheirProperty) {
    Bytes bytes = fixtures::pipl("Huesift", "Keying", "main");
    // The name's length byte sits right after the second property's 16-byte header.
    size_t name_length = 10 + 16 + 4 + 16;
    // Confirms that the computed position, 46, really holds the length of "Huesift", so a change
    // in the fixture's layout fails here and does not patch some other byte.
    ASSERT_EQ(bytes[name_length], 7);
    bytes[name_length] = 200;
    PluginInfo info;
    std::string error;
    EXPECT_FALSE(parse_plugin_info(bytes.data(), bytes.size(), LANGUAGE_ENGLISH, info, error));
    EXPECT_NE(error.find("name"), std::string::npos) << error;
}

TEST(PropertyList, DecodesTheLanguagesCodePage) {
    // The same parser must choose the decoder by language. Byte 0x80 is the euro sign in
    // Windows-1252 but a control code in Latin-1, which tells the two apart. The Japanese bytes
    // pair up, and the second byte 0x4C alone would be the letter L, so decoding byte by byte
    // fails.
    struct Case {
        uint16_t language;
        std::string raw;
        std::string utf8;
    } cases[] = {
        {LANGUAGE_FRENCH, "D\xE9tourage", "D\u00e9tourage"},
        {LANGUAGE_GERMAN, "Schl\xFCssel \x80", "Schl\u00fcssel \u20ac"},
        {LANGUAGE_JAPANESE, "\x83\x4C\x81\x5B", "\u30ad\u30fc"},
        {LANGUAGE_JAPANESE, "ab\x83", "ab\ufffd"},  // a lead byte with nothing after it
    };
    for (const Case& c : cases) {
        Bytes bytes = fixtures::pipl("Huesift", c.raw, "main");
        PluginInfo info;
        std::string error;
        ASSERT_TRUE(parse_plugin_info(bytes.data(), bytes.size(), c.language, info, error));
        EXPECT_EQ(info.category, c.utf8);
    }
}

TEST(Languages, CodesAndIds) {
    EXPECT_EQ(language_from_code("de"), LANGUAGE_GERMAN);
    EXPECT_EQ(language_from_code("ja"), LANGUAGE_JAPANESE);
    // A decimal language id is accepted as well as a two-letter code. Zero is refused, and so is
    // 70000, which does not fit in 16 bits and would wrap to 4464.
    EXPECT_EQ(language_from_code("1036"), LANGUAGE_FRENCH);
    EXPECT_EQ(language_from_code("xx"), std::nullopt);
    EXPECT_EQ(language_from_code("0"), std::nullopt);
    EXPECT_EQ(language_from_code("70000"), std::nullopt);
    EXPECT_EQ(language_code(LANGUAGE_ENGLISH), "en");
    EXPECT_EQ(version_text(951809), "1.13");
}
