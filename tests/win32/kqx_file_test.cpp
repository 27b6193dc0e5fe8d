// Reads the Windows module file itself, natively: its PE headers, its export and import tables
// and its resource tree, and checks the resources byte by byte against their layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "app/text.h"
#include "support/module_file.h"
#include "support/pe_file.h"
#include "win32/resource_layouts.h"
#include "win32/win32_paths.h"

namespace {

using huesift_app::lower;
using layouts::Bytes;

// Returns an empty text for equal contents, so callers compare with "" and get the explanation
// printed on failure. The values are decimal: 1 2 3 against 1 5 3 gives "first difference at byte
// 1: 2 instead of 5".
std::string hex_diff(const Bytes& actual, const Bytes& expected) {
    const size_t n = std::min(actual.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        if (actual[i] != expected[i]) {
            return "first difference at byte " + std::to_string(i) + ": " +
                   std::to_string(actual[i]) + " instead of " + std::to_string(expected[i]);
        }
    }
    // Reached only when the common part agrees, so a size message means that one is the beginning
    // of the other.
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    }
    return "";
}

// Reads and parses the module once for the whole suite and keeps the result in static members. The
// tests only look at it, so their order does not matter.
class KqxFile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        path_ = win32_paths::module_path();
        if (!read_file(path_, file_, error_)) {
            // No assertion here: the image stays empty and the text is kept, so that each test
            // reports it through SetUp.
            error_ += ": make win32 builds it";
            return;
        }
        image_ = pe::parse(file_, error_);
    }
    // A fatal failure in SetUp keeps the test body from running, which is what lets the accessors
    // below use the image without checking it.
    void SetUp() override { ASSERT_TRUE(image_.has_value()) << error_; }

    static const pe::Image& image() { return *image_; }
    // Gives the entries of one type and number in all their languages, so the size of the result
    // is the number of languages.
    static std::vector<const pe::ResourceEntry*> resources(const pe::ResourceKey& type,
                                                           uint16_t id) {
        return pe::find_resources(*image_, type, pe::key_id(id));
    }

    static inline std::string path_;
    static inline std::string error_;
    static inline Bytes file_;
    static inline std::optional<pe::Image> image_;
};

// These sets serve both as the languages to expect and, by their size, as the number of copies
// each resource must have.
const std::set<uint16_t> SIX_LANGUAGES = {layouts::LANGUAGE_GERMAN,  layouts::LANGUAGE_ENGLISH,
                                          layouts::LANGUAGE_SPANISH, layouts::LANGUAGE_FRENCH,
                                          layouts::LANGUAGE_ITALIAN, layouts::LANGUAGE_JAPANESE};
// Only three of the six languages have a string table of their own, so a table in any other
// language fails the directory test.
const std::set<uint16_t> STRING_TABLE_LANGUAGES = {
    layouts::LANGUAGE_GERMAN, layouts::LANGUAGE_FRENCH, layouts::LANGUAGE_JAPANESE};

TEST_F(KqxFile, IsA32BitWindowsDll) {
    EXPECT_EQ(image().machine, pe::MACHINE_I386);
    // The optional header's magic is a second sign of the word size, apart from the machine field:
    // PE32 is the 32-bit layout, PE32+ the 64-bit one.
    EXPECT_EQ(image().optional_magic, pe::OPTIONAL_PE32);
    EXPECT_NE(image().characteristics & pe::FILE_DLL, 0) << "not marked as a DLL";
    EXPECT_NE(image().characteristics & pe::FILE_EXECUTABLE, 0);
    EXPECT_NE(image().characteristics & pe::FILE_32BIT_MACHINE, 0);
}

TEST_F(KqxFile, ExportsExactlyMainAsCode) {
    ASSERT_EQ(image().exports.size(), 1u);
    // The name list cannot show a function exported by ordinal alone, so the count of functions is
    // checked as well.
    EXPECT_EQ(image().export_function_count, 1u) << "an export without a name";
    const pe::Export& e = image().exports[0];
    EXPECT_EQ(e.name, "main") << "the property list's entry point must be exported undecorated";
    // The export holds an address relative to the image's base; the section containing it shows
    // whether it leads to code or to data.
    const pe::Section* code = pe::section_of(image(), e.rva);
    ASSERT_NE(code, nullptr) << "main points outside the image";
    EXPECT_NE(code->characteristics & pe::SECTION_EXECUTE, 0u) << "main is not in code";
    // Compared in lower case, as Windows ignores case in file names; the import test does the
    // same.
    EXPECT_EQ(lower(image().export_dll_name), "huesift.kqx");
}

TEST_F(KqxFile, ImportsOnlySystemDllsAndTheDrawingLibraryByName) {
    // The C and C++ run-time libraries are linked in; only Windows' own DLLs and our drawing
    // library may be needed at load time.
    const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "gdi32.dll", "user32.dll",
                                          "advapi32.dll"};
    // Points into the parsed image, which is not changed after it is loaded, so the pointers stay
    // good for the whole test.
    std::map<std::string, const pe::Import*> by_dll;
    for (const pe::Import& import : image().imports) {
        const std::string dll = lower(import.dll);
        by_dll[dll] = &import;
        EXPECT_TRUE(system.count(dll) != 0 || dll == "hostdraw.dll")
            << import.dll << " is neither a system DLL nor the drawing library";
        // Ordinals can differ between builds of a library, while names stay put, so no import may
        // rely on one.
        EXPECT_EQ(import.by_ordinal, 0) << import.dll << " is imported by ordinal";
    }
    // Must stop the test on failure: indexing the map with an absent name would add a null
    // pointer, and the next line follows it.
    ASSERT_TRUE(by_dll.count("hostdraw.dll")) << "the drawing library is not imported";
    const auto& drawing = by_dll["hostdraw.dll"]->names;
    for (const char* call : {"NewGWorld", "CopyBits", "Get1Resource", "DrawPicture"}) {
        EXPECT_NE(std::find(drawing.begin(), drawing.end(), call), drawing.end())
            << call << " is not imported by name from hostdraw.dll";
    }
    ASSERT_TRUE(by_dll.count("gdi32.dll")) << "the preview blit does not reach gdi32";
    const auto& gdi = by_dll["gdi32.dll"]->names;
    EXPECT_NE(std::find(gdi.begin(), gdi.end(), "SetDIBitsToDevice"), gdi.end());
    // The preview call is looked for on both sides, present in gdi32 and absent from the drawing
    // library, since a library of the same call names could otherwise take its place unnoticed.
    EXPECT_EQ(std::find(drawing.begin(), drawing.end(), "SetDIBitsToDevice"), drawing.end())
        << "the blit must be the real GDI call, not the drawing library's";
}

TEST_F(KqxFile, ResourceDirectoryHoldsExactlyTheModulesResources) {
    // A multiset, so a resource that is present twice shows up as a difference instead of merging
    // into one.
    std::multiset<std::string> actual;
    for (const pe::ResourceEntry& r : image().resources) {
        actual.insert(pe::to_string(r.type) + "/" + pe::to_string(r.id) + "/" +
                      std::to_string(r.language));
    }
    std::multiset<std::string> expected;
    // Two resources in each of six languages, three string tables and one version make 16 entries
    // in all. Named types are written in quotes, as in "PICT"/128/1033, and numeric ones without.
    for (const uint16_t language : SIX_LANGUAGES) {
        expected.insert("\"PIPL\"/16000/" + std::to_string(language));
        expected.insert("\"PICT\"/128/" + std::to_string(language));
    }
    for (const uint16_t language : STRING_TABLE_LANGUAGES) {
        expected.insert("\"LSTR\"/4050/" + std::to_string(language));
    }
    // 16 is the standard number for a version resource and 1033 is US English, the only language
    // it comes in.
    expected.insert("16/1/1033");  // the version resource
    EXPECT_EQ(actual, expected);
}

TEST_F(KqxFile, PropertyListsFollowTheLayoutInEveryLanguage) {
    const auto lists = resources(pe::key_name("PIPL"), 16000);
    ASSERT_EQ(lists.size(), SIX_LANGUAGES.size());
    std::map<uint16_t, std::pair<std::string, std::string>> texts;
    for (const pe::ResourceEntry* r : lists) {
        SCOPED_TRACE("language " + std::to_string(r->language));
        std::string name, category;
        // Must hold before the rebuild below, which takes these two texts as its input.
        ASSERT_TRUE(layouts::property_list_texts(r->data, name, category))
            << "name and category are not where the layout puts them";
        EXPECT_FALSE(name.empty());
        EXPECT_FALSE(category.empty());
        // Everything but the two texts is fixed: rebuild the whole list and compare.
        EXPECT_EQ(hex_diff(r->data, layouts::property_list(name, category)), "");
        // Kept for the checks after the loop, which compare languages with each other rather than
        // each list with the layout.
        texts[r->language] = {name, category};
    }
    EXPECT_EQ(texts[layouts::LANGUAGE_ENGLISH].first, "Huesift");
    EXPECT_EQ(texts[layouts::LANGUAGE_ENGLISH].second, "Keying");
    // The German category is the same word as the English one, so German is left out of the
    // translation check that follows.
    EXPECT_EQ(texts[layouts::LANGUAGE_GERMAN].second, "Keying");
    for (const uint16_t language : {layouts::LANGUAGE_SPANISH, layouts::LANGUAGE_FRENCH,
                                    layouts::LANGUAGE_ITALIAN, layouts::LANGUAGE_JAPANESE}) {
        EXPECT_NE(texts[language].second, "Keying")
            << "category not translated for language " << language;
    }
}

TEST_F(KqxFile, StringTablesHoldTwelveTextsInTheLanguagesCodePage) {
    const auto tables = resources(pe::key_name("LSTR"), 4050);
    ASSERT_EQ(tables.size(), STRING_TABLE_LANGUAGES.size());
    for (const pe::ResourceEntry* r : tables) {
        SCOPED_TRACE("language " + std::to_string(r->language));
        // The layout is checked before the texts are taken out, so the checks below work on a
        // table known to be well formed.
        ASSERT_EQ(layouts::check_string_table(r->data), "");
        const auto texts = layouts::string_table_texts(r->data);
        ASSERT_EQ(texts.size(), 12u);
        // The version is filled in at run time through these two number fields, so a translation
        // that drops them would lose it.
        EXPECT_NE(texts[0].find("%ld.%ld"), std::string::npos) << "about text lacks the version";
        // The choices are one text divided by bars: two bars make three choices.
        EXPECT_EQ(std::count(texts[10].begin(), texts[10].end(), '|'), 2)
            << "the colour-space choices are not three";
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_FALSE(texts[i].empty()) << "text " << i;
            // A "#{" left in a text means that a character written as a placeholder in the source
            // was not replaced when the table was made.
            EXPECT_EQ(texts[i].find("#{"), std::string::npos)
                << "text " << i << " still holds a placeholder instead of the character";
        }
    }
}

TEST_F(KqxFile, EyedropperPictureFollowsTheLayoutAndIsTheSameInEveryLanguage) {
    const auto pictures = resources(pe::key_name("PICT"), 128);
    // The first picture is the measure for the others, so there must be one before it is used.
    ASSERT_FALSE(pictures.empty());
    // Checking the layout once is enough, because the loop then requires every other language to
    // hold the same bytes.
    EXPECT_EQ(layouts::check_picture(pictures[0]->data), "");
    for (const pe::ResourceEntry* r : pictures) {
        EXPECT_EQ(r->data, pictures[0]->data) << "language " << r->language << " differs";
    }
}

TEST_F(KqxFile, VersionResourceGivesTheFileAndProductVersions) {
    // The version is found by a numeric type, unlike the module's own resources, which go by a
    // four-letter name.
    const auto versions = pe::find_resources(image(), pe::key_id(pe::RT_VERSION), pe::key_id(1));
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]->language, layouts::LANGUAGE_ENGLISH);
    EXPECT_EQ(layouts::check_version(versions[0]->data), "");
}

TEST_F(KqxFile, ResourcesAreByteForByteTheLinuxModules) {
    std::string error;
    // The Linux module carries its resources as one container in an ELF section; it is taken out
    // and parsed into entries that can be matched with the Windows ones.
    const Bytes container = elf_section(read_file(HUESIFT_MODULE_PATH), ".kqrsrc", error);
    ASSERT_EQ(error, "");
    const std::vector<ResourceEntry> linux_resources = parse_container(container, error);
    ASSERT_EQ(error, "");
    std::map<std::string, Bytes> expected;
    for (const ResourceEntry& r : linux_resources) {
        // The type is four letters packed into a number, first letter in the top byte: 0x50494354
        // gives 'P', 'I', 'C', 'T'. The closing 0 ends the text.
        const char code[5] = {static_cast<char>(r.type >> 24), static_cast<char>(r.type >> 16),
                              static_cast<char>(r.type >> 8), static_cast<char>(r.type), 0};
        // Both sides are keyed as type/number/language, for example PICT/128/1033, so the order in
        // which either file stores its resources plays no part.
        expected[std::string(code) + "/" + std::to_string(r.id) + "/" +
                 std::to_string(r.language)] = r.data;
    }
    std::map<std::string, Bytes> actual;
    for (const pe::ResourceEntry& r : image().resources) {
        // The Windows version resource is the Linux module's "VERS".
        const std::string type =
            r.type.is_name ? r.type.name : (r.type.id == pe::RT_VERSION ? "VERS" : "?");
        actual[type + "/" + std::to_string(r.id.id) + "/" + std::to_string(r.language)] = r.data;
    }
    // With equal counts and each Linux entry found below, the Windows module can have no entry of
    // its own beyond these. The count does not stop the test, so the loop can still name the one
    // that is absent.
    EXPECT_EQ(actual.size(), expected.size());
    for (const auto& [key, data] : expected) {
        const auto found = actual.find(key);
        ASSERT_NE(found, actual.end()) << key << " is not in the Windows module";
        // The two sides are compared through hex_diff, so a failure names the first differing byte
        // instead of printing both resources.
        EXPECT_EQ(hex_diff(found->second, data), "") << key;
    }
}

}  // namespace
