// The module's resources as the build wrote them: the container, its copy in the module's
// ".kqrsrc" section and beside the module, and the byte layout of every resource in it.
#include <elf.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "shell/effect_types.h"
#include "support/case_names.h"
#include "support/module_file.h"

using namespace huesift;

namespace fs = std::filesystem;

namespace {

using test_support::operator<<;

// Checks the built resources byte by byte against numbers written out here, the readable source
// files and the effect's own constants. The Resources fixture parses the container once; its tests
// look entries up by type, ID and language and take them apart with small readers, walk_pipl for
// property lists and version_node for the version tree. Other tests compare the container with the
// module's section and the file beside it, and read the module's dynamic symbols. GeneratorRejects
// works the other way round: it damages a copy of the sources and expects the generator to fail
// with a message and no output.
constexpr uint16_t PLUGIN_LANGUAGES[] = {1031, 1033, 1034, 1036, 1040, 1041};
constexpr uint16_t STRING_TABLE_LANGUAGES[] = {1031, 1036, 1041};

// Japanese (1041) is the one language here stored in a double-byte code page; the rest share the
// Western one.
const char* code_page(uint16_t language) {
    return language == 1041 ? "CP932" : "CP1252";
}

// Decodes with the system's converter, independent of the generator's; false when any byte
// does not decode.
bool decode(const std::string& bytes, uint16_t language, std::string& utf8) {
    iconv_t converter = iconv_open("UTF-8", code_page(language));
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = bytes;
    // UTF-8 needs at most four bytes per character and a character takes at least one input byte,
    // so the output cannot run out of room.
    std::string out(in.size() * 4 + 4, '\0');
    char* in_at = in.data();
    size_t in_left = in.size();
    char* out_at = out.data();
    size_t out_left = out.size();
    const size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    // Both checks matter: iconv returns -1 for a byte it cannot convert, and in_left shows whether
    // input remains. The converter is closed before this line, so neither way out leaks it.
    if (done == static_cast<size_t>(-1) || in_left != 0) return false;
    utf8.assign(out.data(), out_at);
    return true;
}

// The length is passed explicitly, so NUL bytes inside the range are kept and can be compared. The
// caller must have checked that the range lies inside the data.
std::string text_of(const Bytes& data, size_t at, size_t length) {
    return std::string(reinterpret_cast<const char*>(data.data()) + at, length);
}

// The sections of one of the readable INI sources: [section] -> key -> value.
std::map<std::string, std::map<std::string, std::string>> read_ini(const std::string& name) {
    std::ifstream in(std::string(HUESIFT_SOURCE_DIR) + "/effect/resources/" + name);
    // A missing file is recorded as a failure but does not stop here; the map comes back empty and
    // a later at() on it throws.
    EXPECT_TRUE(in.good()) << name;
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string line, current;
    // Strips spaces only, not tabs. For a text of nothing but spaces the first find gives npos and
    // erases it all; the second then gives npos + 1, which is 0, and that is valid on an empty
    // string.
    const auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        // The first '=' splits the line, so a value may itself contain one. A key repeated within
        // a section keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            sections[current][trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
        }
    }
    return sections;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The container and its entries are loaded once and shared by the tests of this suite, which only
// read them. Pointers from find() point into entries_ and stay good until TearDownTestSuite.
class Resources : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        container_ = new Bytes(read_file(HUESIFT_RESOURCE_CONTAINER));
        std::string error;
        entries_ = new std::vector<ResourceEntry>(parse_container(*container_, error));
        ASSERT_EQ(error, "");
    }
    static void TearDownTestSuite() {
        delete entries_;
        delete container_;
    }
    // Gives the first match, or nullptr when there is none, so callers assert on the result before
    // using it. A duplicate would go unseen here; the multiset comparison in the first test
    // catches it.
    static const ResourceEntry* find(uint32_t type, int16_t id, uint16_t language) {
        for (const ResourceEntry& entry : *entries_) {
            if (entry.type == type && entry.id == id && entry.language == language) return &entry;
        }
        return nullptr;
    }
    static Bytes* container_;
    static std::vector<ResourceEntry>* entries_;
};
Bytes* Resources::container_ = nullptr;
std::vector<ResourceEntry>* Resources::entries_ = nullptr;

// ---- the container and the module ----------------------------------------------------------

TEST_F(Resources, ContainerHoldsExactlyTheModulesResources) {
    // Multisets ignore the order of the entries but count repeats, so a resource written twice
    // fails just as a missing one does. The expected total is 6 * 2 + 3 + 1 = 16.
    std::multiset<std::tuple<uint32_t, int16_t, uint16_t>> found, expected;
    for (const ResourceEntry& entry : *entries_)
        found.insert({entry.type, entry.id, entry.language});
    for (const uint16_t language : PLUGIN_LANGUAGES) {
        // The type and ID are spelled out as numbers, which holds the container to these values
        // even if the constants used elsewhere change.
        expected.insert({0x5049504Cu, 16000, language});  // 'PIPL'
        expected.insert({RESOURCE_PICT, TOOL_PICTURE_ID, language});
    }
    for (const uint16_t language : STRING_TABLE_LANGUAGES) {
        expected.insert({RESOURCE_LSTR, STRING_TABLE_ID, language});
    }
    expected.insert({RESOURCE_VERS, 1, 1033});
    EXPECT_EQ(found, expected);

    // The data blocks follow the entry table and do not overlap.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (const ResourceEntry& entry : *entries_) blocks.push_back({entry.offset, entry.size});
    std::sort(blocks.begin(), blocks.end());
    // The container starts with 12 bytes, followed by 16 for each entry. With 16 entries no data
    // may begin before 12 + 16 * 16 = 268.
    EXPECT_GE(blocks.front().first, 12u + 16u * entries_->size());
    // Once the blocks are sorted by offset, comparing neighbours is enough to rule out any
    // overlap. Gaps between blocks are accepted.
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first);
    }
}

TEST_F(Resources, ModuleCarriesTheContainerInItsSectionAndBesideIt) {
    const Bytes module = read_file(HUESIFT_MODULE_PATH);
    std::string error;
    const Bytes section = elf_section(module, ".kqrsrc", error);
    ASSERT_EQ(error, "");
    // Compared with == inside EXPECT_TRUE, so a difference prints the short message instead of
    // dumping both byte arrays.
    EXPECT_TRUE(section == *container_) << "the .kqrsrc section differs from the container";

    const fs::path beside = fs::path(HUESIFT_MODULE_PATH).parent_path() / "Huesift.kqr";
    EXPECT_TRUE(read_file(beside.string()) == *container_) << beside;
}

TEST_F(Resources, ModuleExportsMainAndNothingElse) {
    std::string error;
    const std::vector<DynamicSymbol> symbols =
        elf_dynamic_symbols(read_file(HUESIFT_MODULE_PATH), error);
    ASSERT_EQ(error, "");
    std::vector<std::string> exported;
    for (const DynamicSymbol& symbol : symbols) {
        // Weak and GNU unique symbols count as exported too, because the dynamic linker can bind
        // other modules to them just as to global ones.
        const bool global = symbol.binding == STB_GLOBAL || symbol.binding == STB_WEAK ||
                            symbol.binding == STB_GNU_UNIQUE;
        const bool visible = symbol.visibility == STV_DEFAULT || symbol.visibility == STV_PROTECTED;
        // Undefined symbols are the module's imports and are left out.
        if (symbol.defined && global && visible) {
            exported.push_back(symbol.name);
            EXPECT_EQ(symbol.type, static_cast<unsigned>(STT_FUNC)) << symbol.name;
        }
    }
    // Comparing whole vectors checks the count as well as the name: an extra export or a second
    // "main" entry fails.
    EXPECT_EQ(exported, std::vector<std::string>{"main"});
}

// ---- the property list -----------------------------------------------------------------------

struct Property {
    std::string vendor_bytes;  // as stored
    std::string key;           // as read back: the most significant byte first
    int32_t id;
    // The declared length, without the padding that walk_pipl skips after the data.
    uint32_t length;
    // Offset from the start of the resource, just past the property's 16-byte header, so the
    // header begins at data_at - 16.
    size_t data_at;
};

// Writes the most significant byte first, so 0x6E616D65 becomes "name". The same value lies in the
// file as "eman", because it is stored little-endian.
std::string fourcc_text(uint32_t value) {
    const char text[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                          static_cast<char>(value >> 8), static_cast<char>(value)};
    return std::string(text, 4);
}

// Walks the list, checking the header, the bounds and the zero padding to four.
std::vector<Property> walk_pipl(const Bytes& data) {
    std::vector<Property> properties;
    EXPECT_GE(data.size(), 10u);
    // EXPECT_GE above only records the failure; this return keeps the header reads inside the
    // data. The breaks in the loop do the same for each property, and the shortened list then
    // fails the callers' size checks.
    if (data.size() < 10) return properties;
    EXPECT_EQ(le16(data, 0), 1);
    EXPECT_EQ(le32(data, 2), 0u);
    const uint32_t count = le32(data, 6);
    size_t at = 10;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_LE(at + 16, data.size());
        if (at + 16 > data.size()) break;
        Property p{text_of(data, at, 4), fourcc_text(le32(data, at + 4)),
                   static_cast<int32_t>(le32(data, at + 8)), le32(data, at + 12), at + 16};
        // Rounds up to a multiple of four: a length of 2 takes 4 bytes, 4 stays 4 and 0 stays 0.
        const size_t padded = (p.length + 3) / 4 * 4;
        EXPECT_LE(p.data_at + padded, data.size()) << p.key;
        if (p.data_at + padded > data.size()) break;
        for (size_t pad = p.data_at + p.length; pad < p.data_at + padded; ++pad) {
            EXPECT_EQ(data[pad], 0) << p.key << " padding";
        }
        properties.push_back(p);
        at = p.data_at + padded;
    }
    // The walk must end exactly at the end of the data, so surplus bytes and a count that is too
    // small both show up here.
    EXPECT_EQ(at, data.size()) << "bytes after the last property";
    return properties;
}

// A length-prefixed text whose declared length already covers its padding.
std::string pascal_text(const Bytes& data, const Property& p) {
    // Together the three checks allow exactly one length: the length byte plus the text, rounded
    // up to four. "PLIX Huesift" has 12 characters, so 1 + 12 = 13 and the property must declare
    // 16.
    EXPECT_EQ(p.length % 4, 0u) << p.key;
    EXPECT_GE(p.length, 1u + data[p.data_at]) << p.key;
    EXPECT_LT(p.length, 1u + data[p.data_at] + 4) << p.key << ": more padding than needed";
    return text_of(data, p.data_at + 1, data[p.data_at]);
}

TEST_F(Resources, PropertyListFollowsTheLayoutInEveryLanguage) {
    // The order is part of the check, and the indices p[0] to p[10] below rely on it. The size
    // assertion must come before them, since a shorter list would be read past its end.
    const std::vector<std::string> keys = {"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                                           "eVER", "eINF", "eGLO", "eMNA", "kqFL"};
    for (const uint16_t language : PLUGIN_LANGUAGES) {
        SCOPED_TRACE(language);
        const ResourceEntry* entry = find(RESOURCE_PIPL, PIPL_RESOURCE_ID, language);
        ASSERT_NE(entry, nullptr);
        const Bytes& d = entry->data;
        const std::vector<Property> p = walk_pipl(d);
        ASSERT_EQ(p.size(), keys.size());
        for (size_t i = 0; i < p.size(); ++i) {
            // vendor_bytes holds the bytes as they lie in the file, so the vendor code "PLIX"
            // appears reversed.
            EXPECT_EQ(p[i].vendor_bytes, "XILP") << "vendor code of " << keys[i];
            EXPECT_EQ(p[i].key, keys[i]);
            EXPECT_EQ(p[i].id, 0);
        }
        EXPECT_EQ(p[0].length, 4u);
        EXPECT_EQ(text_of(d, p[0].data_at, 4), "TKFe");  // "eFKT", most significant first
        EXPECT_EQ(p[3].length, 8u);
        // The explicit length of 8 keeps the four trailing NULs in the expected string; built from
        // the literal alone it would stop after "main".
        EXPECT_EQ(text_of(d, p[3].data_at, 8), std::string("main\0\0\0\0", 8));
        EXPECT_EQ(p[4].length, 4u);
        EXPECT_EQ(le16(d, p[4].data_at), 2);
        EXPECT_EQ(le16(d, p[4].data_at + 2), 0);
        EXPECT_EQ(p[5].length, 4u);
        EXPECT_EQ(le16(d, p[5].data_at), 12);
        EXPECT_EQ(le16(d, p[5].data_at + 2), 12);
        EXPECT_EQ(p[6].length, 4u);
        EXPECT_EQ(static_cast<int32_t>(le32(d, p[6].data_at)), PLUGIN_VERSION);
        // The constant ties the resource to the code, and the literal pins the value itself, so
        // changing the constant and rebuilding still fails here until this number is changed too.
        // The flags below are checked in the same two ways.
        EXPECT_EQ(static_cast<int32_t>(le32(d, p[6].data_at)), 951809);
        EXPECT_EQ(p[7].length, 2u);  // followed by two zero bytes (checked as padding)
        EXPECT_EQ(le16(d, p[7].data_at), 0);
        EXPECT_EQ(p[8].length, 4u);
        EXPECT_EQ(static_cast<int32_t>(le32(d, p[8].data_at)), GLOBAL_OUT_FLAGS);
        EXPECT_EQ(static_cast<int32_t>(le32(d, p[8].data_at)), 0x8001);
        EXPECT_EQ(pascal_text(d, p[9]), "PLIX Huesift");
        EXPECT_EQ(p[10].length, 4u);
        EXPECT_EQ(le32(d, p[10].data_at), 0u);

        std::string name, category;
        EXPECT_TRUE(decode(pascal_text(d, p[1]), language, name));
        EXPECT_TRUE(decode(pascal_text(d, p[2]), language, category));
        // rfind from position 0 tests for a prefix: the name must begin with "Huesift" but may go
        // on, except in English, where it must match in full.
        EXPECT_EQ(name.rfind("Huesift", 0), 0u) << name;
        if (language == 1033) {
            EXPECT_EQ(name, "Huesift");
            EXPECT_EQ(category, "Keying");
        } else if (language == 1031) {
            EXPECT_EQ(category, "Keying");
        } else {
            // The languages other than English and German must carry a translated category, not
            // the English word left in place.
            EXPECT_NE(category, "Keying");
        }
        // Plain auto copies the section. The map returned by read_ini is a temporary that dies at
        // the end of this statement, so a reference into it would dangle.
        const auto source = read_ini("plugin.ini")[std::to_string(language)];
        EXPECT_EQ(name, source.at("name"));
        EXPECT_EQ(category, source.at("category"));
    }
}

TEST_F(Resources, PropertyListsDifferOnlyInNameAndCategory) {
    const ResourceEntry* english = find(RESOURCE_PIPL, PIPL_RESOURCE_ID, 1033);
    ASSERT_NE(english, nullptr);
    const std::vector<Property> reference = walk_pipl(english->data);
    for (const uint16_t language : PLUGIN_LANGUAGES) {
        SCOPED_TRACE(language);
        const ResourceEntry* entry = find(RESOURCE_PIPL, PIPL_RESOURCE_ID, language);
        ASSERT_NE(entry, nullptr);
        const std::vector<Property> p = walk_pipl(entry->data);
        ASSERT_EQ(p.size(), reference.size());
        for (size_t i = 0; i < p.size(); ++i) {
            if (p[i].key == "name" || p[i].key == "catg") continue;
            // Covers the 16-byte header, the data and its padding; a property of length 2 gives 16
            // + 4 = 20 bytes. Each side uses its own data_at, because names of different lengths
            // shift the properties that follow.
            const size_t size = 16 + (p[i].length + 3) / 4 * 4;
            EXPECT_EQ(text_of(entry->data, p[i].data_at - 16, size),
                      text_of(english->data, reference[i].data_at - 16, size))
                << p[i].key;
        }
    }
}

// ---- the string tables -----------------------------------------------------------------------

TEST_F(Resources, StringTablesHoldTwelveTextsInTheLanguagesCodePage) {
    const auto sources = read_ini("strings.ini");
    for (const uint16_t language : STRING_TABLE_LANGUAGES) {
        SCOPED_TRACE(language);
        const ResourceEntry* entry = find(RESOURCE_LSTR, STRING_TABLE_ID, language);
        ASSERT_NE(entry, nullptr);
        const Bytes& d = entry->data;
        ASSERT_GE(d.size(), 4u);
        // The count is big-endian, unlike the little-endian numbers in the other resources checked
        // here.
        ASSERT_EQ(be32(d, 0), 12u);

        std::vector<std::string> texts;
        size_t at = 4;
        for (int i = 0; i < 12; ++i) {
            // Searching bytewise for the NUL also works for Japanese, because a two-byte character
            // in code page 932 never contains a zero byte.
            const auto end = std::find(d.begin() + at, d.end(), 0);
            ASSERT_NE(end, d.end()) << "text " << i << " has no NUL";
            const size_t length = static_cast<size_t>(end - d.begin()) - at;
            texts.push_back(text_of(d, at, length));
            at += length + 1;
        }
        // Padded to an even size with at most one zero byte.
        EXPECT_EQ(d.size() % 2, 0u);
        // at is now just past the last NUL and cannot exceed the size, so the unsigned subtraction
        // does not wrap.
        EXPECT_LE(d.size() - at, 1u);
        if (at < d.size()) {
            EXPECT_EQ(d[at], 0);
        }

        const auto& source = sources.at(std::to_string(language));
        for (int i = 0; i < 12; ++i) {
            SCOPED_TRACE(i);
            std::string utf8;
            ASSERT_TRUE(decode(texts[i], language, utf8)) << "does not decode";
            const std::string expected = replace_all(
                replace_all(source.at(std::to_string(i)), "#{cr}", "\r"), "#{copy}", "\u00a9");
            EXPECT_EQ(utf8, expected);
            if (i >= 1 && i <= 9) {
                // Measured in stored bytes, not characters: a Japanese character can take two. The
                // strict comparison leaves room for a terminating NUL within PARAM_NAME_SIZE.
                EXPECT_LT(texts[i].size(), static_cast<size_t>(PARAM_NAME_SIZE));
            }
        }

        const std::string& about = texts[0];
        EXPECT_NE(about.find("%ld.%ld"), std::string::npos);
        // Exactly two '%' means the version pattern holds the only conversions, so formatting the
        // text with two long values reads no argument that was not passed.
        EXPECT_EQ(std::count(about.begin(), about.end(), '%'), 2);
        EXPECT_EQ(std::count(about.begin(), about.end(), '\r'), 2) << "two real line breaks";
        EXPECT_EQ(about.find("#{"), std::string::npos);
        std::string about_utf8;
        decode(about, language, about_utf8);
        // Code page 932 has no copyright sign; its notice writes "(C)".
        const char* notice = language == 1041 ? "(C) " : "\u00a9 ";
        EXPECT_NE(about_utf8.find(notice), std::string::npos) << about_utf8;
        // Compared as raw bytes and the same in each table: these choices are not translated.
        EXPECT_EQ(texts[10], "Lab|YUV|RGB");
    }
}

// ---- the eyedropper picture ------------------------------------------------------------------

// The picture's source art, top row first, true for black.
std::vector<std::vector<bool>> source_picture() {
    std::ifstream in(std::string(HUESIFT_SOURCE_DIR) + "/effect/resources/eyedroppers.txt");
    // Three cells 26 pixels wide, set 25 apart, give 2 * 25 + 26 = 76 columns.
    std::vector<std::vector<bool>> picture(22, std::vector<bool>(76, false));
    std::string line;
    // Stays -1 until the first "cell" line, so nothing before it is taken for picture rows.
    int cell = -1, row = 0;
    while (std::getline(in, line)) {
        if (line.rfind("cell ", 0) == 0) {
            cell = std::atoi(line.c_str() + 5);
            row = 0;
        } else if (cell >= 0 && line.size() == 26 && line.find_first_not_of("#.") == line.npos) {
            // Column 25 of one cell and column 0 of the next land on the same pixel, and the cell
            // read later decides it.
            for (int x = 0; x < 26; ++x) picture[row][cell * 25 + x] = line[x] == '#';
            ++row;
        }
    }
    return picture;
}

TEST_F(Resources, EyedropperPictureFollowsTheLayoutInEveryLanguage) {
    const ResourceEntry* english = find(RESOURCE_PICT, TOOL_PICTURE_ID, 1033);
    ASSERT_NE(english, nullptr);
    for (const uint16_t language : PLUGIN_LANGUAGES) {
        const ResourceEntry* entry = find(RESOURCE_PICT, TOOL_PICTURE_ID, language);
        ASSERT_NE(entry, nullptr) << language;
        EXPECT_TRUE(entry->data == english->data) << language;
    }

    const Bytes& d = english->data;
    constexpr size_t HEADER = 2 + 12 + 2 + 8;
    // 76 pixels of 3 bytes make 228, already a multiple of four, so the rows need no padding.
    constexpr size_t ROW_BYTES = 228;
    // 24 + 40 + 22 * 228 = 5080 bytes. This is an assertion because the fixed offsets below depend
    // on it.
    ASSERT_EQ(d.size(), HEADER + 40 + 22 * ROW_BYTES);
    EXPECT_EQ(le16(d, 0), 3);
    // Eleven letters and a NUL fill the 12 bytes; the explicit length brings the NUL into the
    // comparison.
    EXPECT_EQ(text_of(d, 2, 12), std::string("Eyedroppers\0", 12));
    EXPECT_EQ(le16(d, 14), 1);
    EXPECT_EQ(le16(d, 16), 0);   // top
    EXPECT_EQ(le16(d, 18), 0);   // left
    EXPECT_EQ(le16(d, 20), 22);  // bottom
    EXPECT_EQ(le16(d, 22), 76);  // right

    const size_t info = HEADER;
    EXPECT_EQ(le32(d, info), 40u);
    EXPECT_EQ(static_cast<int32_t>(le32(d, info + 4)), 76);
    EXPECT_EQ(static_cast<int32_t>(le32(d, info + 8)), 22);  // positive: bottom-up
    EXPECT_EQ(le16(d, info + 12), 1);                        // planes
    EXPECT_EQ(le16(d, info + 14), 24);                       // bits per pixel
    EXPECT_EQ(le32(d, info + 16), 0u);                       // no compression
    EXPECT_EQ(le32(d, info + 24), 2834u);
    EXPECT_EQ(le32(d, info + 28), 2834u);
    EXPECT_EQ(le32(d, info + 32), 0u);  // no colour table
    EXPECT_EQ(le32(d, info + 36), 0u);

    // Top row first, from the bottom-up rows; only pure black and pure white.
    std::vector<std::vector<bool>> black(22, std::vector<bool>(76));
    for (int y = 0; y < 22; ++y) {
        // Picture row 0 is the last one stored: it starts at 24 + 40 + 21 * 228 = 4852, and row 21
        // starts at 64.
        const size_t row = info + 40 + static_cast<size_t>(21 - y) * ROW_BYTES;
        for (int x = 0; x < 76; ++x) {
            const uint8_t b = d[row + 3 * x], g = d[row + 3 * x + 1], r = d[row + 3 * x + 2];
            ASSERT_TRUE((b == 0 && g == 0 && r == 0) || (b == 255 && g == 255 && r == 255))
                << "pixel " << x << ", " << y;
            // One channel is enough, since the assertion above has shown that all three are 0 or
            // all three are 255.
            black[y][x] = b == 0;
        }
    }
    EXPECT_EQ(black, source_picture()) << "rows not stored bottom-up as drawn";

    // Three cells at a 25-pixel step sharing their black border columns.
    for (const int x : {0, 25, 50, 75}) {
        for (int y = 0; y < 22; ++y) EXPECT_TRUE(black[y][x]) << "column " << x << ", row " << y;
    }
    for (int x = 0; x < 76; ++x) EXPECT_TRUE(black[0][x] && black[21][x]) << "column " << x;
    // Takes only the 24 by 20 pixels inside the border. The border is black in each cell, so
    // including it would inflate the count below without telling the cells apart.
    const auto cell = [&](int index) {
        std::vector<bool> pixels;
        for (int y = 1; y < 21; ++y) {
            for (int x = 1; x < 25; ++x) pixels.push_back(black[y][index * 25 + x]);
        }
        return pixels;
    };
    for (int index = 0; index < 3; ++index) {
        const std::vector<bool> pixels = cell(index);
        // Guards against a cell that is blank or nearly so; the comparisons after the loop make
        // sure that no drawing is used twice.
        EXPECT_GT(std::count(pixels.begin(), pixels.end(), true), 40) << index;
    }
    EXPECT_NE(cell(0), cell(1));
    EXPECT_NE(cell(0), cell(2));
    EXPECT_NE(cell(1), cell(2));
}

// ---- the version resource --------------------------------------------------------------------

struct VersionNode {
    uint16_t length, value_length, type;
    std::string key;
    // Both are offsets from the start of the resource. end is the node's start plus its length,
    // before any padding ahead of the next node.
    size_t value_at, end;
};

// Reads the three 16-bit fields, then a UTF-16 key up to its NUL, and rounds up to four to find
// the value. For the root, the 15-letter key ends at 6 + 30 = 36, its NUL at 38, and the value
// starts at 40. When a node has no value, value_at is where its first child begins.
VersionNode version_node(const Bytes& d, size_t at) {
    VersionNode node{le16(d, at), le16(d, at + 2), le16(d, at + 4), {}, 0, 0};
    size_t p = at + 6;
    while (p + 1 < d.size() && (d[p] || d[p + 1])) {
        node.key += static_cast<char>(d[p]);  // the keys are ASCII
        p += 2;
    }
    node.value_at = (p + 2 + 3) / 4 * 4;
    node.end = at + node.length;
    return node;
}

TEST_F(Resources, VersionResourceGivesFileAndProductVersions) {
    const ResourceEntry* entry = find(RESOURCE_VERS, 1, 1033);
    ASSERT_NE(entry, nullptr);
    const Bytes& d = entry->data;
    const VersionNode root = version_node(d, 0);
    EXPECT_EQ(root.length, d.size());
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    ASSERT_EQ(root.value_length, 52);
    const size_t f = root.value_at;
    EXPECT_EQ(le32(d, f), 0xFEEF04BDu);
    // The high word holds the first number and the low word the second. Shifts bind tighter than
    // '|', so this is (1 << 16) | 13.
    EXPECT_EQ(le32(d, f + 8), 1u << 16 | 13);   // file version 1.13
    EXPECT_EQ(le32(d, f + 12), 96u << 16 | 0);  // .96.0
    EXPECT_EQ(le32(d, f + 16), 7u << 16 | 0);   // product version 7.0
    EXPECT_EQ(le32(d, f + 20), 96u << 16 | 0);  // .96.0
    EXPECT_EQ(le32(d, f + 32), 4u);             // operating system code
    EXPECT_EQ(le32(d, f + 36), 2u);             // a DLL

    // The children: the string table for US English in code page 1252, and the translation.
    std::map<std::string, VersionNode> children;
    // Children follow the 52-byte value, aligned to four: with the value at 40, the first is at
    // (40 + 52 + 3) / 4 * 4 = 92.
    for (size_t at = (f + 52 + 3) / 4 * 4; at < root.end;) {
        const VersionNode child = version_node(d, at);
        // A child of length zero would leave the offset where it is and the loop would never end.
        ASSERT_GT(child.length, 0);
        children[child.key] = child;
        at = (child.end + 3) / 4 * 4;
    }
    // Checked before the lookups below, because operator[] on a missing key would insert an empty
    // node and the reads would start at offset 0.
    ASSERT_EQ(children.count("StringFileInfo"), 1u);
    ASSERT_EQ(children.count("VarFileInfo"), 1u);
    const VersionNode table = version_node(d, children["StringFileInfo"].value_at);
    // Hexadecimal language and code page: 0409 is 1033, US English, and 04E4 is 1252. The
    // translation entry below must name the same pair.
    EXPECT_EQ(table.key, "040904E4");
    const VersionNode translation = version_node(d, children["VarFileInfo"].value_at);
    EXPECT_EQ(translation.key, "Translation");
    ASSERT_EQ(translation.value_length, 4);
    EXPECT_EQ(le16(d, translation.value_at), 0x0409);
    EXPECT_EQ(le16(d, translation.value_at + 2), 1252);
}

// ---- the generator refuses bad sources ------------------------------------------------------

struct BadSource {
    // Also becomes part of the temporary directory's name, so it must be usable in a path.
    const char* name;
    const char* file;  // relative to the source root
    // Must occur in the file, and only its first occurrence is replaced, so it has to be long
    // enough to hit the intended place.
    const char* from;  // text replaced ...
    const char* to;    // ... by this
    // A part of what the generator must print to its error stream.
    const char* message;
};

class GeneratorRejects : public ::testing::TestWithParam<BadSource> {};

TEST_P(GeneratorRejects, NamesTheProblemAndWritesNothing) {
    const BadSource& c = GetParam();
    // The process ID and the case name keep test processes running at the same time out of each
    // other's directories; anything left under the same name is removed first.
    const fs::path root = fs::temp_directory_path() /
                          ("huesift_resources_" + std::to_string(getpid()) + "_" + c.name);
    fs::remove_all(root);
    // The generator runs from this copy with --root pointing at it, so the edit never touches the
    // real source tree.
    for (const char* part : {"effect/resources", "effect/shell", "host"}) {
        fs::create_directories(root / part);
        fs::copy(fs::path(HUESIFT_SOURCE_DIR) / part, root / part,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    {
        std::ifstream in(root / c.file);
        std::stringstream text;
        text << in.rdbuf();
        const std::string original = text.str();
        const size_t at = original.find(c.from);
        // If the sources are reworded and the text is gone, the case stops here instead of running
        // the generator on undamaged input.
        ASSERT_NE(at, std::string::npos) << c.from;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the generator reads it.
        std::ofstream(root / c.file, std::ios::trunc)
            << original.substr(0, at) + c.to + original.substr(at + std::strlen(c.from));
    }

    const fs::path output = root / "out.kqr";
    const fs::path messages = root / "messages.txt";
    const std::string command = std::string(HUESIFT_PYTHON) + " " +
                                (root / "effect/resources/generate.py").string() + " --root " +
                                root.string() + " --output " + output.string() + " --raw-dir " +
                                (root / "raw").string() + " 2>" + messages.string();
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    std::ifstream in(messages);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(c.message), std::string::npos) << text.str();
    // A refused source must leave neither the container nor the raw directory behind, so a later
    // step cannot pick up half-made output.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(root / "raw"));
    fs::remove_all(root);
}

// Each case makes one edit that breaks one rule. The shared-column case turns the first pixel of
// cell 1's second row white; its long match, starting at the cell's heading, keeps the edit out of
// the other cells. In the header case the new name still begins with PLUGIN_VERSION, so the
// generator must look for the whole name, not a prefix.
INSTANTIATE_TEST_SUITE_P(
    Sources, GeneratorRejects,
    ::testing::Values(
        BadSource{"NotInCodePage", "effect/resources/strings.ini", "(C) 2026 Huesift",
                  "\u00a9 2026 Huesift", "cannot be written in code page 932"},
        BadSource{"VersionFormatLost", "effect/resources/strings.ini",
                  "Huesift %ld.%ld#{cr}Farbbereich", "Huesift#{cr}Farbbereich", "text 0 must hold"},
        BadSource{"NameTooLong", "effect/resources/strings.ini", "2 = Toleranz",
                  "2 = Toleranz der Farbbereichsgrenzen", "longer than a parameter name"},
        BadSource{"TextMissing", "effect/resources/strings.ini",
                  "11 = M\u00e9moire insuffisante pour ex\u00e9cuter Huesift.", "",
                  "texts 0 to 11 expected"},
        BadSource{"TwoChoices", "effect/resources/strings.ini", "10 = Lab|YUV|RGB", "10 = Lab|YUV",
                  "three choices"},
        BadSource{"SharedColumnDiffers", "effect/resources/eyedroppers.txt",
                  "cell 1  ; add: the eyedropper with a plus (widens the ranges to take the colour "
                  "in)\n##########################\n#",
                  "cell 1\n##########################\n.", "shared column"},
        BadSource{"GreyPixel", "effect/resources/eyedroppers.txt", "#....#...........",
                  "#....+...........", "only '#' (black) and '.' (white)"},
        BadSource{"NoVersionInTheHeader", "effect/shell/effect_types.h",
                  "constexpr int32_t PLUGIN_VERSION", "constexpr int32_t PLUGIN_VERSION_NUMBER",
                  "no definition of PLUGIN_VERSION"},
        BadSource{"FileVersionDisagrees", "effect/resources/version.ini", "file_version = 1.13.",
                  "file_version = 1.14.", "must begin with 1.13"}),
    test_support::CaseName());

}  // namespace
