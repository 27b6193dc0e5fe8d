// Frame patterns: reading them, naming frames and reading names back, finding a sequence on
// disk, and reporting its gaps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/frame_sequence.h"
#include "shots_support.h"
#include "support/case_names.h"

namespace huesift_app {
// GoogleTest finds this by argument-dependent lookup, so it must stay in FrameRange's own
// namespace. The two dots keep negative bounds readable in a failure: -9..-5, where the report's
// own text would have -9--5.
void PrintTo(const FrameRange& r, std::ostream* os) {
    *os << r.first << ".." << r.last;
}
}  // namespace huesift_app

namespace shots_test {
namespace {

using namespace huesift_app;
using test_support::operator<<;

namespace fs = std::filesystem;

// ---- Reading patterns ---------------------------------------------------------------------

struct PatternCase {
    const char* name;
    const char* text;
    const char* directory;
    const char* head;
    const char* tail;
    // Zero marks a still. A real field has at least 1, which is what a bare %d gives, so
    // is_sequence can be checked against this value alone.
    int32_t padding;
    // Defaults to empty, so a row that leaves it out also checks that no range was taken from the
    // name.
    const char* range = "";
};

class PatternParts : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternParts, SplitIntoDirectoryNameAndField) {
    const PatternCase& c = GetParam();
    const FramePattern p = parse_frame_pattern("INPUT", c.text);
    // The text stays as written while head and tail are unescaped: "50%%_%04d.png" keeps both
    // percent signs here, but its head is "50%_".
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.directory, c.directory);
    EXPECT_EQ(p.head, c.head);
    EXPECT_EQ(p.tail, c.tail);
    EXPECT_EQ(p.padding, c.padding);
    EXPECT_EQ(p.range, c.range);
    EXPECT_EQ(is_sequence(p), c.padding > 0);
}

// A run of # or @ pads to its length, except that a lone # means 4. Only the file name is searched
// for a field, so #, @ and % in a folder stay literal. A frame list directly before the field is
// cut out of head: "plate.1001-1048#.png" gives head "plate." and range "1001-1048". A single
// number is no list, so "take1#.png" keeps its 1.
const PatternCase PATTERN_CASES[] = {
    {"hash_run_of_four", "plate.####.png", "", "plate.", ".png", 4},
    {"single_hash_is_four", "plate.#.png", "", "plate.", ".png", 4},
    {"hash_run_of_two", "plate.##.png", "", "plate.", ".png", 2},
    {"hash_run_of_eight", "plate.########.png", "", "plate.", ".png", 8},
    {"at_signs_one_each", "plate.@@@.png", "", "plate.", ".png", 3},
    {"single_at_sign", "plate.@.png", "", "plate.", ".png", 1},
    {"printf_padded", "plate.%04d.png", "", "plate.", ".png", 4},
    {"printf_nine", "plate.%09d.png", "", "plate.", ".png", 9},
    {"printf_unpadded", "plate.%d.png", "", "plate.", ".png", 1},
    {"field_alone", "%04d", "", "", "", 4},
    {"directory_taken_as_written", "/shots/a@b/take#2/50%/p_%03d.exr", "/shots/a@b/take#2/50%/",
     "p_", ".exr", 3},
    {"still", "/abs/plate.png", "/abs/", "plate.png", "", 0},
    {"lone_percent_is_literal", "50%.png", "", "50%.png", "", 0},
    {"other_conversion_is_literal", "plate.%04x.png", "", "plate.%04x.png", "", 0},
    {"double_percent_is_one", "50%%_%04d.png", "", "50%_", ".png", 4},
    {"escaped_d_is_a_still", "a%%d.png", "", "a%d.png", "", 0},
    // oiiotool's frame list before the field; a name's own digits stay in it.
    {"range_before_hash", "plate.1001-1048#.png", "", "plate.", ".png", 4, "1001-1048"},
    {"range_list_with_step", "/s/p_1-99x2,120@@@.exr", "/s/", "p_", ".exr", 3, "1-99x2,120"},
    {"range_of_negatives", "plate.-10--1####.png", "", "plate.", ".png", 4, "-10--1"},
    {"range_starts_the_name", "1-5%04d.tif", "", "", ".tif", 4, "1-5"},
    {"one_number_stays", "take1#.png", "", "take1", ".png", 4},
    {"number_after_a_dot_stays", "plate.2.####.png", "", "plate.2.", ".png", 4},
    {"dashed_name_stays", "plate-2-3####.png", "", "plate-2-3", ".png", 4},
    {"range_in_a_still_stays", "plate.1-10.png", "", "plate.1-10.png", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Patterns, PatternParts, ::testing::ValuesIn(PATTERN_CASES),
                         test_support::CaseName());

struct BadPatternCase {
    const char* name;
    const char* text;
    const char* names;  // in the message
};

class BadPattern : public ::testing::TestWithParam<BadPatternCase> {};

TEST_P(BadPattern, IsRefusedNamingTheOptionAndTheProblem) {
    const BadPatternCase& c = GetParam();
    // The message comes back from the helper, so its start can be checked as well as the part the
    // row names.
    const std::string message =
        refusal([&] { parse_frame_pattern("OUTPUT", c.text); }, EXIT_BAD_ARGUMENTS, c.names);
    // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
    // with" test for the option's name.
    EXPECT_EQ(message.rfind("OUTPUT: ", 0), 0u) << message;
}

// Nine digits is the widest field because the largest frame number, 999999999, has nine. The limit
// holds for both spellings: %010d and ten hashes are refused alike.
const BadPatternCase BAD_PATTERNS[] = {
    {"empty", "", "the path is empty"},
    {"no_file_name", "shots/", "'shots/' has no file name"},
    {"second_field_other_form", "plate.####.%04d.png", "second frame field '%04d' after '####'"},
    {"second_field_same_form", "plate.##_##.png", "second frame field '##' after '##'"},
    {"fields_side_by_side", "plate.#@.png", "second frame field '@' after '#'"},
    {"space_padding", "plate.%4d.png", "%4d, which pads with spaces; write %04d"},
    {"zero_width", "plate.%0d.png", "gives no width"},
    {"zero_zero_width", "plate.%00d.png", "gives no width"},
    {"printf_too_wide", "plate.%010d.png", "to 10 digits; at most 9"},
    {"hash_run_too_long", "plate.##########.png", "to 10 digits; at most 9"},
};

INSTANTIATE_TEST_SUITE_P(Patterns, BadPattern, ::testing::ValuesIn(BAD_PATTERNS),
                         test_support::CaseName());

// ---- Naming frames ------------------------------------------------------------------------

struct NameCase {
    const char* name;
    const char* pattern;
    int32_t frame;
    // Without a folder. The test puts "out/" before both pattern and name when it formats, but
    // hands the bare name to the reader, which takes file names and not paths.
    const char* file_name;
};

class FrameNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(FrameNames, FormatAsPrintfAndReadBack) {
    const NameCase& c = GetParam();
    const FramePattern p = parse_frame_pattern("OUTPUT", std::string("out/") + c.pattern);
    EXPECT_EQ(frame_path(p, c.frame), std::string("out/") + c.file_name);
    EXPECT_EQ(frame_of_file_name(p, c.file_name), c.frame);
}

// The width counts characters, sign included, and is a minimum. At padding 4, -1 becomes "-001"
// and -999 just fits, while -1000 needs five characters and is written in full, not cut.
const NameCase NAME_CASES[] = {
    {"zero", "p.####.png", 0, "p.0000.png"},
    {"padded", "p.####.png", 12, "p.0012.png"},
    {"full_width", "p.####.png", 9999, "p.9999.png"},
    {"wider_than_padding", "p.####.png", 12345, "p.12345.png"},
    {"negative_sign_counts_in_width", "p.####.png", -1, "p.-001.png"},
    {"negative_full_width", "p.####.png", -999, "p.-999.png"},
    {"negative_wider", "p.####.png", -1000, "p.-1000.png"},
    {"single_hash", "p.#.png", 7, "p.0007.png"},
    {"at_signs", "p.@@@.png", 5, "p.005.png"},
    {"at_signs_negative", "p.@@@.png", -5, "p.-05.png"},
    {"single_at_negative", "p.@.png", -1, "p.-1.png"},
    {"unpadded", "p.%d.png", 0, "p.0.png"},
    {"unpadded_negative", "p.%d.png", -5, "p.-5.png"},
    {"largest_frame", "p.%09d.png", 999999999, "p.999999999.png"},
    {"smallest_frame", "p.%09d.png", -999999999, "p.-999999999.png"},
    {"nine_padded_negative", "p.%09d.png", -42, "p.-00000042.png"},
    {"literal_percent_kept", "50%%_%03d", 3, "50%_003"},
};

INSTANTIATE_TEST_SUITE_P(Names, FrameNames, ::testing::ValuesIn(NAME_CASES),
                         test_support::CaseName());

// A still ignores the frame number it is given. Reading back its own name must give no value
// instead of 0, since 0 is a valid frame.
TEST(FrameNames, AStillKeepsItsPathAndNamesNoFrame) {
    const FramePattern p = parse_frame_pattern("INPUT", "dir/50%%.png");
    EXPECT_EQ(frame_path(p, 12), "dir/50%.png");
    EXPECT_EQ(frame_of_file_name(p, "50%.png"), std::nullopt);
}

// These names are near misses. "00012" has a leading zero beyond the four characters, "-0001" is
// one character longer than the "-001" that -1 formats to, and zero is written without a sign. The
// 10 and 20 digit numbers lie past the frame limit and must be refused, not wrapped into some
// smaller frame.
TEST(FrameNames, NamesTheFormatterWouldNotWriteAreNoFrames) {
    const FramePattern p = parse_frame_pattern("INPUT", "plate.####.png");
    for (const char* name :
         {"plate.012.png", "plate.00012.png", "plate.-0001.png", "plate.-0.png", "plate.-000.png",
          "plate.+012.png", "plate.12a4.png", "plate..png", "plate.-.png", "plate.0012.jpg",
          "plate.0012.png.tmp", "Plate.0012.png", ".plate.0012.huesift-ab12cd.png",
          "plate.0012.huesift-ab12cd.png", "plate.1000000000.png", "plate.99999999999999999999.png",
          "plate. 012.png"})
        EXPECT_EQ(frame_of_file_name(p, name), std::nullopt) << name;
}

// Every number text of up to seven characters over '-', '0', '1' and '9', at each padding from
// 1 to 6: it reads back as a frame exactly when formatting that frame gives the text.
TEST(FrameNames, ReadBackIsExactlyTheFormattersImage) {
    // Starting from the empty text, each pass adds the texts one character longer, which makes 1 +
    // 4 + 16 + ... + 16384 = 21845 in all.
    std::vector<std::string> texts = {""};
    for (int length = 1; length <= 7; ++length) {
        // The new texts are gathered apart because appending to `texts` inside the loop over it
        // would invalidate the loop's iterators. The size check extends just the last pass's
        // texts; without it shorter ones would be extended again and give duplicates.
        std::vector<std::string> longer;
        for (const std::string& t : texts)
            if (t.size() + 1 == static_cast<size_t>(length))
                for (char c : std::string("-019")) longer.push_back(t + c);
        texts.insert(texts.end(), longer.begin(), longer.end());
    }
    for (int padding = 1; padding <= 6; ++padding) {
        // Built from @ because a lone # would mean padding 4, not 1.
        const FramePattern p =
            parse_frame_pattern("INPUT", "f" + std::string(static_cast<size_t>(padding), '@'));
        int accepted = 0;
        for (const std::string& t : texts) {
            const auto frame = frame_of_file_name(p, "f" + t);
            // The text as a number, when it is one.
            std::optional<int32_t> value;
            // A "-" alone leaves no digits and "1-9" keeps a dash inside, so neither gets a value.
            // "-0" does get the value 0, but that formats as "0" at padding 1, so the reader has
            // to refuse it.
            const std::string digits = !t.empty() && t[0] == '-' ? t.substr(1) : t;
            // At most seven digits reach atoi, so the largest value is 9999999 and the conversion
            // cannot overflow.
            if (!digits.empty() && digits.find('-') == std::string::npos)
                value = (t[0] == '-' ? -1 : 1) * std::atoi(digits.c_str());
            const bool formatter_writes = value && format_frame_number(p, *value) == t;
            EXPECT_EQ(frame.has_value(), formatter_writes) << "padding " << padding << ": " << t;
            if (frame) {
                EXPECT_EQ(*frame, *value) << t;
                ++accepted;
            }
        }
        // Guards against a comparison that passes merely because reader and formatter both turn
        // everything down.
        EXPECT_GT(accepted, 0);
    }
}

TEST(FrameNames, RoundTripOverNegativeZeroPaddedAndOverflowingFrames) {
    for (int padding = 1; padding <= FRAME_PADDING_LIMIT; ++padding) {
        const FramePattern p =
            parse_frame_pattern("OUTPUT", "plate.%0" + std::to_string(padding) + "d.exr");
        // Both extremes, then a dense stretch around zero, then the places where the digit count
        // changes.
        std::vector<int32_t> frames = {FRAME_NUMBER_LIMIT, -FRAME_NUMBER_LIMIT};
        for (int32_t f = -20000; f <= 20000; ++f) frames.push_back(f);
        // For f = 1 this adds 9, 10, 11 and their negatives. The last f is 10000000, giving
        // numbers near 100000000, so f * 10 stays well inside int32_t.
        for (int32_t f = 1; f < FRAME_NUMBER_LIMIT / 10; f *= 10)
            for (int32_t g : {f * 10 - 1, f * 10, f * 10 + 1, -f * 10 + 1, -f * 10, -f * 10 - 1})
                frames.push_back(g);
        for (int32_t f : frames) {
            const std::string path = frame_path(p, f);
            // The reader takes a bare file name. When the path has no slash, rfind gives npos and
            // adding 1 wraps to 0, so the whole text is used.
            ASSERT_EQ(frame_of_file_name(p, path.substr(path.rfind('/') + 1)), f) << path;
            ASSERT_GE(format_frame_number(p, f).size(), static_cast<size_t>(padding));
        }
    }
}

// ---- Finding a sequence on disk -----------------------------------------------------------

class Folder {
  public:
    Folder() {
        // A writable array and not a string literal, because mkdtemp replaces the X's in place.
        char templ[] = "/tmp/huesift-shots-XXXXXX";
        const char* made = ::mkdtemp(templ);
        // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
        // constructor. The next line therefore still has to handle null, from which a std::string
        // must not be built.
        EXPECT_NE(made, nullptr);
        dir_ = made ? made : "";
    }
    ~Folder() {
        // The error_code overload reports a failed removal without throwing, which would end the
        // program if it happened in a destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // An empty name gives the folder with its trailing slash, the form the discovery messages
    // quote.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The temporary stream closes at the end of the statement, so the file is on disk on return.
    // Its content is no image: discovery has to go by name.
    void file(const std::string& name) const { std::ofstream(path(name)) << "x"; }

  private:
    std::string dir_;
};

TEST(Discovery, FindsTheFramesAmongDistractorsAndNamesTheGaps) {
    Folder dir;
    for (const char* name : {"plate.0001.png", "plate.0002.png", "plate.0004.png", "plate.-001.png",
                             "plate.12345.png", "plate.0000.png"})
        dir.file(name);
    // Names the pattern does not give to any frame.
    for (const char* name :
         {"plate.0003.jpg", "plate.003.png", "plate.00005.png", ".plate.0005.huesift-ab12cd.png",
          "plate.0006.png.tmp", "other.0009.png", "plate.0010", "plate.-0011.png"})
        dir.file(name);
    fs::create_directory(dir.path("plate.0006.png"));  // a folder is no frame
    fs::create_symlink(dir.path("plate.0001.png"), dir.path("plate.0007.png"));  // a link is
    fs::create_symlink(dir.path("nowhere.png"), dir.path("plate.0008.png"));     // a dead one not

    const auto frames =
        discover_frames("INPUT", parse_frame_pattern("INPUT", dir.path("plate.####.png")));

    // Ascending by number, whatever order the folder lists them in. Frame 7 is there through its
    // link, and 12345 counts although it is wider than the padding.
    EXPECT_EQ(frames, (std::vector<int32_t>{-1, 0, 1, 2, 4, 7, 12345}));
    // The folder named as frame 6 and the dead link named as frame 8 count as missing, so 6 joins
    // 5 in one range and 8 opens the next.
    EXPECT_EQ(missing_frames_text(missing_frames(frames)), "frames 3, 5-6 and 8-12344 are missing");
}

TEST(Discovery, APatternWithoutDirectoryLooksInTheCurrentOne) {
    Folder dir;
    dir.file("shot_7.tif");
    dir.file("shot_10.tif");
    // The current directory belongs to the whole process, so it is put back on both ways out,
    // before later tests run and before `dir` removes the folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path(""));
    std::vector<int32_t> frames;
    try {
        frames = discover_frames("INPUT", parse_frame_pattern("INPUT", "shot_%d.tif"));
    } catch (...) {
        fs::current_path(before);
        throw;
    }
    fs::current_path(before);
    // By name "shot_10.tif" sorts before "shot_7.tif", so this order shows that the frames are
    // sorted as numbers.
    EXPECT_EQ(frames, (std::vector<int32_t>{7, 10}));
}

TEST(Discovery, NothingToFindIsAClearError) {
    Folder dir;
    dir.file("plate.001.png");  // the wrong padding
    dir.file("a_file");
    struct Case {
        std::string pattern;
        std::string names;
    };
    // The causes are told apart: a folder without a match, a folder that is absent, a file in the
    // folder's place, and a path with no field. The last is refused even though that file exists.
    const Case cases[] = {
        {dir.path("plate.####.png"),
         "no file in '" + dir.path("") + "' matches (such as 'plate.0001.png')"},
        {dir.path("missing/plate.####.png"),
         "the folder '" + dir.path("missing/") + "' does not exist"},
        {dir.path("a_file/plate.####.png"), "'" + dir.path("a_file/") + "' is not a folder"},
        {dir.path("plate.001.png"), "is a single image, not a frame pattern"},
    };
    for (const Case& c : cases) {
        const std::string message =
            refusal([&] { discover_frames("INPUT", parse_frame_pattern("INPUT", c.pattern)); },
                    EXIT_RUN_FAILED, c.names);
        // The pattern must be quoted as the user wrote it, along with the cause.
        EXPECT_NE(message.find("INPUT '" + c.pattern + "'"), std::string::npos) << message;
    }
}

// ---- Gaps ---------------------------------------------------------------------------------

struct GapCase {
    const char* name;
    // Ascending and without duplicates in these rows, as discovery returns them.
    std::vector<int32_t> frames;
    std::vector<FrameRange> missing;
    const char* text;
};

class Gaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(Gaps, AreReportedAsRanges) {
    const GapCase& c = GetParam();
    const auto missing = missing_frames(c.frames);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(missing_frames_text(missing), c.text);
}

// Every second frame, so each gap is a single frame: a last of 17 gives nine frames with eight
// gaps between them.
std::vector<int32_t> odd_frames(int32_t last) {
    std::vector<int32_t> v;
    for (int32_t f = 1; f <= last; f += 2) v.push_back(f);
    return v;
}

// The gaps that odd_frames leaves, each a range whose first and last are equal. Pass a last one
// lower than there, as in 17 and 16.
std::vector<FrameRange> even_ranges(int32_t last) {
    std::vector<FrameRange> v;
    for (int32_t f = 2; f <= last; f += 2) v.push_back({f, f});
    return v;
}

// Gaps lie between the first and last frame present, so a lone frame has none. Up to eight are
// listed in full; with 20, the first eight are shown and the other 12 counted. The widest row is a
// single range of nearly two thousand million frames, so the gaps have to be found from
// neighbouring frames, not by stepping through the numbers.
const GapCase GAP_CASES[] = {
    {"none_at_all", {}, {}, ""},
    {"one_frame", {5}, {}, ""},
    {"contiguous", {1, 2, 3}, {}, ""},
    {"one_missing", {1, 3}, {{2, 2}}, "frame 2 is missing"},
    {"one_range", {1, 5}, {{2, 4}}, "frames 2-4 are missing"},
    {"range_and_frame", {4, 8, 9, 10, 11, 13}, {{5, 7}, {12, 12}}, "frames 5-7 and 12 are missing"},
    {"three_items", {1, 3, 7, 9}, {{2, 2}, {4, 6}, {8, 8}}, "frames 2, 4-6 and 8 are missing"},
    {"negative",
     {-12, -10, -4, 1},
     {{-11, -11}, {-9, -5}, {-3, 0}},
     "frames -11, -9--5 and -3-0 are missing"},
    {"eight_shown_in_full", odd_frames(17), even_ranges(16),
     "frames 2, 4, 6, 8, 10, 12, 14 and 16 are missing"},
    {"the_rest_counted", odd_frames(41), even_ranges(40),
     "frames 2, 4, 6, 8, 10, 12, 14, 16 and 12 more are missing"},
    {"widest",
     {-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT},
     {{-FRAME_NUMBER_LIMIT + 1, FRAME_NUMBER_LIMIT - 1}},
     "frames -999999998-999999998 are missing"},
};

INSTANTIATE_TEST_SUITE_P(Gaps, Gaps, ::testing::ValuesIn(GAP_CASES), test_support::CaseName());

}  // namespace
}  // namespace shots_test
