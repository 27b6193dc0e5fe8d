// The frame list of --frames, and its shares for --chunk, from the command line or a Slurm
// array job.
#include "app/frame_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "app/frame_sequence.h"
#include "shots_support.h"
#include "support/case_names.h"

namespace shots_test {
namespace {

using namespace huesift_app;
using test_support::operator<<;

// Both ends are included and `step` must be positive. The counter is 64-bit, so adding a step to a
// frame near the top of int32 cannot overflow before the loop sees that it has passed `last`.
std::vector<int32_t> range(int32_t first, int32_t last, int32_t step = 1) {
    std::vector<int32_t> v;
    for (int64_t f = first; f <= last; f += step) v.push_back(static_cast<int32_t>(f));
    return v;
}

// Every frame a list names, as the run would key them with every frame there.
std::vector<int32_t> frames_of(const huesift_app::FrameList& list) {
    // The default chunk is the whole list, and the one range passed as there spans the widest
    // frames allowed, so nothing can land in the missing part and `present` is the entire list.
    return share_frames(list, Chunk{}, {{-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT}}).present;
}

// ---- --frames -----------------------------------------------------------------------------

struct ListCase {
    const char* name;
    const char* list;
    // What the list must expand to: ascending and without repeats, whatever the order of the items
    // in `list`.
    std::vector<int32_t> frames;
};

// Within this namespace the fixture hides the program's type of the same name, which is why the
// tests write huesift_app::FrameList in full.
class FrameList : public ::testing::TestWithParam<ListCase> {};

TEST_P(FrameList, NamesTheseFramesAscendingEachOnce) {
    EXPECT_EQ(frames_of(parse_frame_list("--frames", GetParam().list)), GetParam().frames);
}

// A dash after a number separates the ends and a further dash is a sign, so -10--1 runs from -10
// to -1. A step that jumps past the end leaves the first frame alone: 1-3x100 is just 1. In
// widest_step, -999999999 + 1999999998 lands exactly on 999999999; one more step would be
// 2999999997, which no int32 holds.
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

INSTANTIATE_TEST_SUITE_P(Lists, FrameList, ::testing::ValuesIn(LIST_CASES),
                         test_support::CaseName());

struct BadListCase {
    const char* name;
    const char* list;
    // A part of the message, not all of it: the test also wants the option and the quoted list in
    // front.
    const char* names;
};

class BadFrameList : public ::testing::TestWithParam<BadListCase> {};

TEST_P(BadFrameList, IsRefusedNamingTheOptionAndTheItem) {
    const BadListCase& c = GetParam();
    const std::string message =
        refusal([&] { parse_frame_list("--frames", c.list); }, EXIT_BAD_ARGUMENTS, c.names);
    // rfind with position 0 can match only at the start, so this is a starts-with check. The
    // message has to quote the list as given, even when a single item of it is at fault.
    EXPECT_EQ(message.rfind(std::string("--frames: '") + c.list + "'", 0), 0u) << message;
}

// Expected for text that does not have the form of a frame, a range or a stepped range. Items that
// can be read but make no sense, such as a downward range or a zero step, have messages of their
// own.
const char* const NOT_A_LIST = "is not a frame list (such as 1-100, 1-100x2 or 1,5,10-20)";

// The limits are tested just beyond their edge: 1000000000 is one past the largest frame, and
// 1-10000001 is one frame too many. In too_many_before_repeats the two items name the same 6000000
// frames, yet the list is refused, because the limit applies to the 12000000 counted before
// repeats are removed.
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

TEST(FrameListLimit, TheLongestListIsTaken) {
    // From -5000000 to 4999999, zero included, is exactly 10000000 frames, the most a list may
    // name.
    const huesift_app::FrameList list = parse_frame_list("--frames", "-5000000-4999999");
    ASSERT_EQ(frame_list_size(list), FRAME_LIST_LIMIT);
    EXPECT_EQ(frame_list_first(list), -5000000);
    // With as many chunks as frames each chunk holds one frame, so the last chunk must hold just
    // the last frame, 4999999.
    const Chunk last{static_cast<int32_t>(FRAME_LIST_LIMIT),
                     static_cast<int32_t>(FRAME_LIST_LIMIT)};
    EXPECT_EQ(share_frames(list, last, {{-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT}}).present,
              std::vector<int32_t>{4999999});
}

// ---- --chunk ------------------------------------------------------------------------------

TEST(Chunk, ParsesKOfN) {
    struct Case {
        const char* text;
        int32_t index, count;
    };
    // Both ends of the range of K are covered, 1/1 and 10/10, and a leading zero is accepted:
    // 07/12 is chunk 7.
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
    // Also expected for a negative K and for a count with too many digits: -1/3 and 1/99999999999
    // are refused as text of the wrong shape, while 0/3 and 4/3 are read as numbers and refused
    // for their value.
    const char* const shape = "is not a chunk K/N (such as 3/10) or 'slurm'";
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
        for (int32_t i = 0; i < length; ++i) frames.push_back(3 * i - 20);  // distinct, sparse
        for (int32_t n = 1; n <= 20; ++n) {
            std::vector<int32_t> joined;
            std::vector<size_t> sizes;
            // Where the next chunk has to begin. Comparing it with each span's begin rules out
            // gaps and overlaps; 10 frames in 4 chunks, for example, must be cut at 0, 3, 6 and 8,
            // giving sizes 3, 3, 2 and 2.
            size_t expected_begin = 0;
            for (int32_t k = 1; k <= n; ++k) {
                // Chunks are numbered from 1, so `k` runs from 1 to `n` inclusive.
                const ChunkSpan span = chunk_span(frames.size(), Chunk{k, n});
                EXPECT_EQ(span.begin, expected_begin) << length << " in " << k << "/" << n;
                expected_begin = span.end;
                const std::vector<int32_t> part(frames.begin() + std::ptrdiff_t(span.begin),
                                                frames.begin() + std::ptrdiff_t(span.end));
                EXPECT_EQ(part.size(), span.end - span.begin);
                joined.insert(joined.end(), part.begin(), part.end());
                sizes.push_back(part.size());
            }
            EXPECT_EQ(joined, frames) << length << " frames in " << n << " chunks";
            for (size_t i = 1; i < sizes.size(); ++i) {
                EXPECT_LE(sizes[i], sizes[i - 1]) << length << " frames in " << n;
                // The sizes are unsigned, so a later chunk larger than the first would wrap to a
                // huge difference and fail here as well.
                EXPECT_LE(sizes[0] - sizes[i], 1u) << length << " frames in " << n;
            }
            // Empty chunks only when there are more chunks than frames.
            EXPECT_EQ(sizes.back() == 0, n > length) << length << " frames in " << n;
        }
    }
}

TEST(Chunk, SplitsTheLongestListWithoutOverflow) {
    const size_t size = static_cast<size_t>(FRAME_LIST_LIMIT);
    // The product of 10000000 frames and 999999999 chunks is close to 10^16, far beyond 32 bits.
    // With more chunks than frames the last one is empty, and its span sits at the end of the
    // list.
    const ChunkSpan last = chunk_span(size, Chunk{999999999, 999999999});
    EXPECT_EQ(last.begin, size);
    EXPECT_EQ(last.end, size);
    const ChunkSpan first = chunk_span(size, Chunk{1, 3});
    // 10000000 = 3 * 3333333 + 1, and the one frame left over goes to the first chunk.
    EXPECT_EQ(first.end - first.begin, 3333334u);
}

// ---- Shares, split by what is there ------------------------------------------------------

// Small generated lists of overlapping and stepped items, over every kind of `there` and every
// chunk of up to four: the share is the straightforward one, every frame of the list expanded,
// sorted, cut at chunk_span and split by looking each frame up.
TEST(Share, IsTheExpandedListCutAndSplitFrameByFrame) {
    // A fixed seed makes each run test the same lists, so a failure can be reproduced. Adding or
    // reordering calls of `next` changes all the cases after it.
    uint32_t seed = 17;
    const auto next = [&](uint32_t below) {
        // The unsigned arithmetic wraps by definition. The low 8 bits are dropped because in a
        // generator of this kind they repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 400; ++round) {
        // Up to four items from -12 to 12, steps 1 to 4.
        std::string text;
        const uint32_t items = 1 + next(4);
        for (uint32_t i = 0; i < items; ++i) {
            const int32_t first = int32_t(next(25)) - 12;
            // `first` is at most 12, so capping at 12 cannot put `last` below it, and no downward
            // range is written.
            const int32_t last = std::min(12, first + int32_t(next(14)));
            text += (i ? "," : "") + std::to_string(first);
            // A range of one frame is written as a single frame, without a step, since the parser
            // refuses a step on a single frame. First -3, last 5 and step 2 give -3-5x2.
            if (last > first) text += "-" + std::to_string(last);
            if (last > first && next(2)) text += "x" + std::to_string(1 + next(4));
        }
        const huesift_app::FrameList list = parse_frame_list("--frames", text);
        // The reference answer, built the slow way: each item expanded on its own, then sorted and
        // stripped of the repeats that overlapping items produce.
        std::vector<int32_t> all;
        for (const FrameRange& item : list.items)
            for (int32_t f = item.first; f <= item.last; f += item.step) all.push_back(f);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        ASSERT_EQ(frame_list_size(list), int64_t(all.size())) << text;

        // Kind 0 has all the frames on disk, kind 1 has none, and kinds 2 to 11 each keep a random
        // two thirds or so. The frames run from -14 to 14, wider than the lists, so some on disk
        // are in no list. They are added in ascending order, which the binary search below needs.
        for (int kind = 0; kind < 12; ++kind) {
            std::vector<int32_t> on_disk;
            for (int32_t f = -14; f <= 14; ++f)
                if (kind == 0 || (kind > 1 && next(3) != 0)) on_disk.push_back(f);
            const std::vector<FrameRange> there = frame_ranges(on_disk);
            for (int32_t n = 1; n <= 4; ++n)
                for (int32_t k = 1; k <= n; ++k) {
                    // The cut is made on the list alone, before looking at what is on disk. A
                    // frame's chunk therefore does not depend on which frames exist, and jobs that
                    // see different files still get disjoint shares.
                    const ChunkSpan span = chunk_span(all.size(), Chunk{k, n});
                    std::vector<int32_t> present, missing;
                    for (size_t i = span.begin; i < span.end; ++i)
                        (std::binary_search(on_disk.begin(), on_disk.end(), all[i]) ? present
                                                                                    : missing)
                            .push_back(all[i]);
                    const FrameShare share = share_frames(list, Chunk{k, n}, there);
                    const std::string where = text + " in " + std::to_string(k) + "/" +
                                              std::to_string(n) + ", there kind " +
                                              std::to_string(kind);
                    EXPECT_EQ(share.size, int64_t(span.end - span.begin)) << where;
                    EXPECT_EQ(share.present, present) << where;
                    std::vector<int32_t> runs;
                    for (const FrameRange& run : share.missing.runs)
                        for (int32_t f = run.first; f <= run.last; f += run.step) runs.push_back(f);
                    EXPECT_EQ(share.missing.count, int64_t(missing.size())) << where;
                    // Only a limited number of runs is kept, so a missing frame is either in a run
                    // or counted in `unlisted`; together they must account for all of them.
                    EXPECT_EQ(int64_t(runs.size()) + share.missing.unlisted,
                              int64_t(missing.size()))
                        << where;
                    // The runs kept are the earliest, so what they expand to must equal the
                    // beginning of the expected list, which is cut here to the same length.
                    missing.resize(runs.size());
                    EXPECT_EQ(runs, missing) << where;
                }
        }
    }
}

// A list of millions, a span of two billion frames: the share costs what its frames there and
// its runs cost, and the missing ones are a few runs.
TEST(Share, OfAHugeListIsWhatIsThere) {
    const FrameShare listed =
        share_frames(parse_frame_list("--frames", "1-10000000"), Chunk{}, {{1, 20}});
    EXPECT_EQ(listed.present, range(1, 20));
    EXPECT_EQ(listed.size, 10000000);
    EXPECT_EQ(listed.missing.count, 10000000 - 20);
    EXPECT_EQ(listed.missing.runs, (std::vector<FrameRange>{{21, 10000000}}));

    // The span holds 1999999999 frames, more than --frames accepts, so it is built with
    // frame_span. The first half takes the extra frame and ends at 0; the second runs from 1 to
    // 999999999. Frame -5 is there but belongs to the first half, so it must not show up in this
    // share.
    const FrameShare span = share_frames(frame_span(-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT),
                                         Chunk{2, 2}, {{-5, -5}, {7, 9}});
    EXPECT_EQ(span.size, FRAME_NUMBER_LIMIT);
    EXPECT_EQ(span.present, (std::vector<int32_t>{7, 8, 9}));
    EXPECT_EQ(span.missing.runs, (std::vector<FrameRange>{{1, 6}, {10, FRAME_NUMBER_LIMIT}}));

    const FrameShare stepped =
        share_frames(parse_frame_list("--frames", "1-9999999x2"), Chunk{}, {{1, 20}});
    EXPECT_EQ(stepped.present, range(1, 19, 2));
    // The list holds odd frames only, so the even frames on disk are ignored, and the missing ones
    // form a single run that keeps the list's step of 2.
    EXPECT_EQ(stepped.missing.runs, (std::vector<FrameRange>{{21, 9999999, 2}}));
}

struct MissingCase {
    const char* name;
    std::vector<FrameRange> added;  // in this order
    const char* text;
    // How many runs are to be kept, which can be fewer than were added.
    size_t runs;
};

class Missing : public ::testing::TestWithParam<MissingCase> {};

// Frames added one run at a time join the runs they continue, and read as --frames writes
// them; past FRAME_RUNS_KEPT runs the rest are counted.
TEST_P(Missing, JoinIntoRunsAndReadAsAList) {
    const MissingCase& c = GetParam();
    MissingFrames missing;
    int64_t count = 0;
    for (const FrameRange& f : c.added) {
        add_missing(missing, f);
        // The number of frames in a run, widened to 64 bits before subtracting so that distant
        // ends cannot overflow. The run 1-9x2 gives 8 / 2 + 1 = 5.
        count += (int64_t{f.last} - f.first) / f.step + 1;
    }
    EXPECT_EQ(missing.count, count);
    EXPECT_EQ(missing.runs.size(), c.runs);
    EXPECT_EQ(frame_ranges_text(missing.runs, missing.unlisted), c.text);
}

std::vector<FrameRange> singles(std::vector<int32_t> frames) {
    std::vector<FrameRange> v;
    for (int32_t f : frames) v.push_back({f, f});
    return v;
}

// A run is continued only by a frame exactly one step after its end: 1-9x2 would go on at 11, so
// 10-12 starts a new run. The gaps in past_the_kept_runs keep growing, so nothing joins and 3 of
// the 11 frames are merely counted. In the last case the run 40-9999999 comes after 8 kept runs
// and adds 9999960 to the count.
const MissingCase MISSING_CASES[] = {
    {"one_frame", singles({4}), "4", 1},
    {"consecutive_frames", singles({4, 5, 6}), "4-6", 1},
    {"two_apart", singles({4, 9}), "4 and 9", 2},
    {"evenly_apart", singles({3, 5, 7, 9}), "3-9x2", 1},
    {"a_run_then_frames", {{1, 5}, {6, 6}, {7, 7}}, "1-7", 1},
    {"runs_with_one_step", {{1, 9, 2}, {11, 15, 2}}, "1-15x2", 1},
    {"runs_with_other_steps", {{1, 9, 2}, {10, 12}}, "1-9x2 and 10-12", 2},
    {"frame_then_its_run", {{1, 1}, {4, 10, 3}}, "1-10x3", 1},
    {"negative", {{-10, -5}, {-3, -3}}, "-10--5 and -3", 2},
    {"past_the_kept_runs", singles({1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 66}),
     "1, 3, 6, 10, 15, 21, 28, 36 and 3 more", 8},
    {"a_huge_run_past_them",
     {{1, 1}, {3, 3}, {6, 6}, {10, 10}, {15, 15}, {21, 21}, {28, 28}, {36, 36}, {40, 9999999}},
     "1, 3, 6, 10, 15, 21, 28, 36 and 9999960 more",
     8},
};

INSTANTIATE_TEST_SUITE_P(Runs, Missing, ::testing::ValuesIn(MISSING_CASES),
                         test_support::CaseName());

// ---- From a Slurm array job ---------------------------------------------------------------

EnvironmentLookup environment_of(std::map<std::string, std::string> vars) {
    // The map is captured by value, so the lookup stays valid after this function returns. A
    // variable that is absent gives nullopt, which is distinct from one set to an empty string.
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

using Vars = std::map<std::string, std::string>;

// SLURM_ARRAY_TASK_STEP is left out on purpose: cases add it through `with`, so that arrays are
// tested both with and without a stated step.
Vars array_job(const char* id, const char* min, const char* max, const char* count) {
    return {{"SLURM_ARRAY_TASK_ID", id},
            {"SLURM_ARRAY_TASK_MIN", min},
            {"SLURM_ARRAY_TASK_MAX", max},
            {"SLURM_ARRAY_TASK_COUNT", count}};
}

// Works on its own copy of the variables. A null `value` removes the variable, which stands for
// one that is not set.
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
    // The index is the task's place counted from 1, not its ID. In `stepped` the tasks are 0, 4, 8
    // and 12, so task 8 is (8 - 0) / 4 + 1 = 3 of 4. A single task with ID 7 is chunk 1 of 1.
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
    // The ID, the bounds, the count and any step must agree, or the chunks of the tasks would not
    // cover the list exactly once. Tasks 1 to 9 with a count of 3 are no unbroken range, and task
    // 4 is on no even spacing of three; task 3 is not on a step of 4; task 12 lies past the
    // maximum of 9. A step of 0 is refused even for a single task.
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
        // Here the message starts with the option and the word slurm, unquoted, because the fault
        // is in the job's variables and not in the text of the option.
        EXPECT_EQ(message.rfind("--chunk slurm: ", 0), 0u) << c.name << ": " << message;
    }
}

}  // namespace
}  // namespace shots_test
