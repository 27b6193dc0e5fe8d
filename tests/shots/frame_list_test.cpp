// The frame list of --frames, and its shares for --chunk, from the command line or a Slurm
// array job.
#include "frame_list.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "frame_sequence.h"
#include "shots_support.h"
#include "support/case_names.h"

namespace shots_test {
namespace {

using namespace huesift_cli;
using test_support::operator<<;

// Feeds command-line texts to the parsers of the --frames and --chunk options and compares the
// frames, spans and refusal messages that come back. Accepted and refused lists are tables run
// through parameterised suites, while the chunk tests loop over small local tables. Refusals go
// through refusal, which gets the expected exit code and a piece of text, and whose returned
// message is then checked for its opening words. The sharing tests walk chunks 1 to N in order and
// join the parts again to compare them with the input. The Slurm tests pass a lookup over a map in
// place of the process environment, so they depend on no real job.
std::vector<int32_t> range(int32_t first, int32_t last, int32_t step = 1) {
    std::vector<int32_t> v;
    // The counter is 64-bit so that the step past last ends the loop even when it no longer fits
    // int32_t.
    for (int64_t f = first; f <= last; f += step) v.push_back(static_cast<int32_t>(f));
    return v;
}

// ---- --frames -----------------------------------------------------------------------------

struct ListCase {
    const char* name;
    const char* list;
    std::vector<int32_t> frames;
};

class FrameList : public ::testing::TestWithParam<ListCase> {};

// Comparing whole vectors checks values, order and the absence of repeats in one go, so the
// expected lists must be ascending and free of duplicates.
TEST_P(FrameList, NamesTheseFramesAscendingEachOnce) {
    EXPECT_EQ(parse_frame_list("--frames", GetParam().list), GetParam().frames);
}

// A dash is a sign at the start of a number and a separator after one: -9--1x4 runs from -9 to -1
// by 4, giving -9, -5, -1. A range's last frame appears only if the step lands on it, so 1-3x100
// is just 1. In the widest step, -999999999 + 1999999998 lands exactly on 999999999, and one step
// further, 2999999997, would no longer fit int32_t.
const ListCase LIST_CASES[] = {
    {"range", "1-100", range(1, 100)},
    {"every_second", "1-100x2", range(1, 99, 2)},
    {"step_ends_on_last", "1-10x3", {1, 4, 7, 10}},
    {"step_past_the_range", "1-3x100", {1}},
    {"frames_and_a_range", "1,5,10-20", {1, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    {"one_frame", "7", {7}},
    {"zero", "0", {0}},
    {"range_of_one", "5-5", {5}},
    {"leading_zeros", "007-009", {7, 8, 9}},
    {"negative_range", "-10--1", range(-10, -1)},
    {"across_zero", "-5-5", range(-5, 5)},
    {"negative_frame", "-5", {-5}},
    {"negative_stepped", "-9--1x4", {-9, -5, -1}},
    {"out_of_order_is_sorted", "20-22,1-2", {1, 2, 20, 21, 22}},
    {"repeats_removed", "1-10,5,3-4", range(1, 10)},
    {"interleaved_steps", "1-9x2,2-10x2", range(1, 10)},
    {"widest_frames", "-999999999,999999999", {-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT}},
    {"widest_step", "-999999999-999999999x1999999998", {-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT}},
};

// The last argument generates the test names, which gtest requires to be unique within the suite,
// so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Lists, FrameList, ::testing::ValuesIn(LIST_CASES),
                         test_support::CaseName());

struct BadListCase {
    const char* name;
    const char* list;
    const char* names;
};

class BadFrameList : public ::testing::TestWithParam<BadListCase> {};

TEST_P(BadFrameList, IsRefusedNamingTheOptionAndTheItem) {
    const BadListCase& c = GetParam();
    const std::string message =
        refusal([&] { parse_frame_list("--frames", c.list); }, EXIT_BAD_ARGUMENTS, c.names);
    // With a start position of 0, rfind can match only at the very beginning, so this demands that
    // the message opens with the option and the whole list as typed, not just the item at fault.
    EXPECT_EQ(message.rfind(std::string("--frames: '") + c.list + "'", 0), 0u) << message;
}

const char* const NOT_A_LIST = "is not a frame list (such as 1-100, 1-100x2 or 1,5,10-20)";

// The limit counts frames as they are named, before repeats are dropped: 1-6000000 given twice is
// 12000000 and is refused, though only 6000000 are distinct. Numbers too long for int64_t must end
// in the same out-of-range message as 1000000000, not wrap round to a valid frame.
const BadListCase BAD_LISTS[] = {
    {"empty", "", "names no frames"},
    {"lone_comma", ",", "has an empty item"},
    {"trailing_comma", "1,", "has an empty item"},
    {"leading_comma", ",1", "has an empty item"},
    {"double_comma", "1,,2", "has an empty item"},
    {"descending", "10-1", "has the range '10-1', which runs downwards; write 1-10"},
    {"descending_negative", "-1--10", "has the range '-1--10', which runs downwards; write -10--1"},
    {"descending_later_item", "1,5-3", "has the range '5-3', which runs downwards"},
    {"step_zero", "1-5x0", "has '1-5x0', whose step is 0"},
    {"step_huge", "1-5x99999999999", "whose step is too large"},
    {"step_on_a_frame", "5x2", "has '5x2', a step on a single frame; write A-BxS"},
    {"step_missing", "1-5x", NOT_A_LIST},
    {"two_steps", "1-5x2x2", NOT_A_LIST},
    {"capital_x", "1-5X2", NOT_A_LIST},
    {"open_range", "1-", NOT_A_LIST},
    {"double_dash", "--5", NOT_A_LIST},
    {"three_ends", "1-2-3", NOT_A_LIST},
    {"letters", "a", NOT_A_LIST},
    {"spaces", "1 - 5", NOT_A_LIST},
    {"decimal", "1.5", NOT_A_LIST},
    {"plus_sign", "+5", NOT_A_LIST},
    {"frame_too_large", "1000000000",
     "has '1000000000', with a frame outside "
     "-999999999..999999999"},
    {"frame_too_small", "-1000000000-0", "with a frame outside"},
    {"digits_past_int64", "1-99999999999999999999999", "with a frame outside"},
    {"too_many_frames", "1-10000001", "names more than 10000000 frames"},
    {"too_many_before_repeats", "1-6000000,1-6000000", "names more than 10000000 frames"},
    {"widest_range", "-999999999-999999999", "names more than 10000000 frames"},
};

INSTANTIATE_TEST_SUITE_P(Lists, BadFrameList, ::testing::ValuesIn(BAD_LISTS),
                         test_support::CaseName());

// From -5000000 to 4999999 there are 5000000 + 4999999 + 1 = 10000000 frames, exactly the limit;
// one more is refused in the table above.
TEST(FrameListLimit, TheLongestListIsTaken) {
    const auto frames = parse_frame_list("--frames", "-5000000-4999999");
    // Asserted, not expected, because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(frames.size(), static_cast<size_t>(FRAME_LIST_LIMIT));
    EXPECT_EQ(frames.front(), -5000000);
    EXPECT_EQ(frames.back(), 4999999);
}

// ---- --chunk ------------------------------------------------------------------------------

TEST(Chunk, ParsesKOfN) {
    struct Case {
        const char* text;
        int32_t index, count;
    };
    // K counts from 1 and may equal N, and a leading zero does not change the number: 07/12 is
    // chunk 7.
    for (const Case& c :
         {Case{"1/1", 1, 1}, Case{"3/10", 3, 10}, Case{"10/10", 10, 10}, Case{"07/12", 7, 12}}) {
        const Chunk chunk = parse_chunk("--chunk", c.text);
        EXPECT_EQ(chunk.index, c.index) << c.text;
        EXPECT_EQ(chunk.count, c.count) << c.text;
    }
}

TEST(Chunk, RefusesWhatNamesNoChunk) {
    struct Case {
        const char* text;
        const char* names;
    };
    const char* const shape = "is not a chunk K/N (such as 3/10) or 'slurm'";
    // Well-formed numbers out of range get a message of their own, while a sign, a space or a
    // count too large for int32_t is treated as not having the K/N shape at all.
    for (const Case& c :
         {Case{"0/3", "names no chunk: K runs from 1 to 3"},
          Case{"4/3", "names no chunk: K runs from 1 to 3"},
          Case{"1/0", "splits the frames into no chunks"}, Case{"3", shape}, Case{"", shape},
          Case{"a/b", shape}, Case{"-1/3", shape}, Case{"1/", shape}, Case{"/3", shape},
          Case{"1/3/4", shape}, Case{" 1/3", shape}, Case{"1/99999999999", shape}}) {
        const std::string message =
            refusal([&] { parse_chunk("--chunk", c.text); }, EXIT_BAD_ARGUMENTS, c.names);
        EXPECT_EQ(message.rfind(std::string("--chunk: '") + c.text + "'", 0), 0u) << message;
    }
}

// Every split of every list of up to 50 frames into up to 20 chunks: the chunks, in order, are
// the list itself, and their sizes differ by one at most, the larger first.
TEST(Chunk, SharesAreContiguousOrderedDisjointAndEven) {
    for (int32_t length = 0; length <= 50; ++length) {
        std::vector<int32_t> frames;
        // The values differ from their positions, so a share that returned indices instead of
        // frames would fail the comparison.
        for (int32_t i = 0; i < length; ++i) frames.push_back(3 * i - 20);  // distinct, sparse
        for (int32_t n = 1; n <= 20; ++n) {
            std::vector<int32_t> joined;
            std::vector<size_t> sizes;
            size_t expected_begin = 0;
            for (int32_t k = 1; k <= n; ++k) {
                // Each span has to begin where the one before ended, which rules out gaps and
                // overlaps. With 50 frames in 20 chunks, the first ten hold 3 and the other ten
                // hold 2.
                const ChunkSpan span = chunk_span(frames.size(), Chunk{k, n});
                EXPECT_EQ(span.begin, expected_begin) << length << " in " << k << "/" << n;
                expected_begin = span.end;
                const auto part = chunk_frames(frames, Chunk{k, n});
                EXPECT_EQ(part.size(), span.end - span.begin);
                joined.insert(joined.end(), part.begin(), part.end());
                sizes.push_back(part.size());
            }
            EXPECT_EQ(joined, frames) << length << " frames in " << n << " chunks";
            for (size_t i = 1; i < sizes.size(); ++i) {
                EXPECT_LE(sizes[i], sizes[i - 1]) << length << " frames in " << n;
                // The sizes are unsigned, so a later chunk larger than the first would wrap to a
                // huge difference and fail here too.
                EXPECT_LE(sizes[0] - sizes[i], 1u) << length << " frames in " << n;
            }
            // Empty chunks only when there are more chunks than frames.
            EXPECT_EQ(sizes.back() == 0, n > length) << length << " frames in " << n;
        }
    }
}

TEST(Chunk, SplitsTheLongestListWithoutOverflow) {
    const size_t size = static_cast<size_t>(FRAME_LIST_LIMIT);
    // Multiplying the size by the chunk number gives about 10^16, far past 32 bits. With more
    // chunks than frames the last one is empty and sits at the end of the list.
    const ChunkSpan last = chunk_span(size, Chunk{999999999, 999999999});
    EXPECT_EQ(last.begin, size);
    EXPECT_EQ(last.end, size);
    const ChunkSpan first = chunk_span(size, Chunk{1, 3});
    // 10000000 / 3 is 3333333 with 1 left over, and the first chunk takes the extra frame.
    EXPECT_EQ(first.end - first.begin, 3333334u);
}

// ---- From a Slurm array job ---------------------------------------------------------------

EnvironmentLookup environment_of(std::map<std::string, std::string> vars) {
    // The map is captured by value because the lookup outlives this call. The return type is
    // spelled out since the two returns have different types; a name not in the map gives nullopt,
    // which is distinct from an empty value.
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

using Vars = std::map<std::string, std::string>;

// Leaves SLURM_ARRAY_TASK_STEP unset; cases that need a step add it through with.
Vars array_job(const char* id, const char* min, const char* max, const char* count) {
    return {{"SLURM_ARRAY_TASK_ID", id},
            {"SLURM_ARRAY_TASK_MIN", min},
            {"SLURM_ARRAY_TASK_MAX", max},
            {"SLURM_ARRAY_TASK_COUNT", count}};
}

// Works on its own copy and returns it, so calls can be nested; a null value removes the variable.
Vars with(Vars vars, const std::string& name, const char* value) {
    if (value == nullptr)
        vars.erase(name);
    else
        vars[name] = value;
    return vars;
}

TEST(SlurmChunk, IsTheTasksPlaceInItsArray) {
    struct Case {
        const char* name;
        Vars vars;
        int32_t index, count;
    };
    // The place is (id - min) / step + 1: for task 8 of 0 to 12 by 4 that is 8 / 4 + 1 = 3, out of
    // 12 / 4 + 1 = 4 tasks.
    const Case cases[] = {
        {"first_of_zero_based", array_job("0", "0", "9", "10"), 1, 10},
        {"last_of_zero_based", array_job("9", "0", "9", "10"), 10, 10},
        {"one_based", array_job("5", "1", "10", "10"), 5, 10},
        {"stepped", with(array_job("8", "0", "12", "4"), "SLURM_ARRAY_TASK_STEP", "4"), 3, 4},
        {"step_one_given", with(array_job("2", "0", "3", "4"), "SLURM_ARRAY_TASK_STEP", "1"), 3, 4},
        {"single_task", array_job("7", "7", "7", "1"), 1, 1},
    };
    for (const Case& c : cases) {
        const Chunk chunk = parse_chunk("--chunk", "slurm", environment_of(c.vars));
        EXPECT_EQ(chunk.index, c.index) << c.name;
        EXPECT_EQ(chunk.count, c.count) << c.name;
    }
}

TEST(SlurmChunk, RefusesWhatIsNoEvenlySteppedArray) {
    struct Case {
        const char* name;
        Vars vars;
        const char* names;
    };
    const char* const uneven = "is not one evenly stepped range; pass --chunk K/N instead";
    // Each uneven row breaks one relation between the variables. Three evenly spaced tasks from 1
    // to 9 would be 1, 5 and 9, so id 4 cannot belong; steps of 4 from 0 never reach 3; 12 lies
    // above the maximum of 9. The step of 0 is refused even though the single task is otherwise
    // consistent.
    const Case cases[] = {
        {"not_an_array_job", {}, "SLURM_ARRAY_TASK_ID is not set (this is not a Slurm array job)"},
        {"no_count", with(array_job("1", "0", "3", "4"), "SLURM_ARRAY_TASK_COUNT", nullptr),
         "SLURM_ARRAY_TASK_COUNT is not set"},
        {"no_min", with(array_job("1", "0", "3", "4"), "SLURM_ARRAY_TASK_MIN", nullptr),
         "SLURM_ARRAY_TASK_MIN is not set"},
        {"not_a_number", array_job("x1", "0", "3", "4"),
         "SLURM_ARRAY_TASK_ID is 'x1', not a number"},
        {"a_list_of_tasks", array_job("4", "1", "9", "3"), uneven},
        {"off_the_step", with(array_job("3", "0", "12", "4"), "SLURM_ARRAY_TASK_STEP", "4"),
         uneven},
        {"outside_the_array", array_job("12", "0", "9", "10"), uneven},
        {"step_zero", with(array_job("0", "0", "0", "1"), "SLURM_ARRAY_TASK_STEP", "0"), uneven},
    };
    for (const Case& c : cases) {
        const std::string message =
            refusal([&] { parse_chunk("--chunk", "slurm", environment_of(c.vars)); },
                    EXIT_BAD_ARGUMENTS, c.names);
        EXPECT_EQ(message.rfind("--chunk slurm: ", 0), 0u) << c.name << ": " << message;
    }
}

}  // namespace
}  // namespace shots_test
