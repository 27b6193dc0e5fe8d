/*
 * Parses frame lists and chunk choices, and sorts a chunk's frames into those present and those
 * missing. A list stays a set of stepped ranges instead of single frames, so a long one costs
 * little. for_each_run gives it one meaning, ascending with duplicates dropped, and both the
 * counting and the sharing go through it. Chunk positions therefore count distinct frames:
 * chunk_span cuts the positions, and share_frames maps them back to frames and merges the missing
 * ones into short runs.
 */
#include "app/frame_list.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <queue>
#include <utility>

#include "app/errors.h"
#include "app/frame_sequence.h"
#include "app/text.h"

namespace huesift_app {
namespace {

// A run of digits at text[at] as a number, at most `limit`; nullopt when there is no digit or
// the number is larger. Moves `at` past the digits.
std::optional<int64_t> read_digits(const std::string& text, size_t& at, int64_t limit) {
    // Both failures return nullopt, so callers that need to tell "no digit" from "too large" look
    // for a digit first.
    const size_t start = at;
    int64_t v = 0;
    bool over = false;
    while (at < text.size() && is_ascii_digit(text[at])) {
        v = v * 10 + (text[at++] - '0');
        if (v > limit) over = true, v = limit;  // keeps reading, without overflow
    }
    if (at == start || over) return std::nullopt;
    return v;
}

// One item as written, before its end is moved onto its step. The fields are 64-bit so that
// differences and counts can be taken without overflow.
struct ListItem {
    int64_t first = 0;
    int64_t last = 0;
    int64_t step = 1;
};

// The step must be at least 1. 1-10x3 holds 9 / 3 + 1 = 4 frames: 1, 4, 7 and 10.
int64_t frames_in(const FrameRange& r) {
    return (int64_t{r.last} - r.first) / r.step + 1;
}

// Calls visit(run, frames in it) on the list's frames, ascending and each once, in runs: an item
// whole where it overlaps no other, frame by frame where items overlap (at most
// FRAME_LIST_LIMIT frames); stops when visit returns false.
template <typename Visit>
void for_each_run(const FrameList& list, Visit&& visit) {
    std::vector<FrameRange> items = list.items;
    std::sort(items.begin(), items.end(),
              [](const FrameRange& a, const FrameRange& b) { return a.first < b.first; });
    for (size_t i = 0; i < items.size();) {
        // The items whose ranges overlap these, one after another.
        size_t end = i + 1;
        // The furthest frame of the group so far. It grows as items join, so 1-10, 5-30 and 20-40
        // form one group although the first and last do not meet.
        int32_t reach = items[i].last;
        while (end < items.size() && items[end].first <= reach)
            reach = std::max(reach, items[end++].last);
        if (end == i + 1) {
            if (!visit(items[i], frames_in(items[i]))) return;
        } else {
            using Next = std::pair<int64_t, size_t>;  // a frame, and the item it comes from
            // A merge with one entry for each item that still has frames, smallest frame on top.
            // For 1-7x3 and 4-5 it yields 1, 4, 4, 5, 7, and the second 4 is skipped below.
            std::priority_queue<Next, std::vector<Next>, std::greater<Next>> next;
            for (size_t k = i; k < end; ++k) next.push({items[k].first, k});
            // One below the smallest 32-bit frame, so the first frame is not taken for a repeat.
            int64_t previous = int64_t{INT32_MIN} - 1;
            while (!next.empty()) {
                const auto [frame, k] = next.top();
                next.pop();
                // The item's next frame goes in before the repeat test. The other way round, an
                // item would lose the rest of its frames at its first shared one.
                if (frame + items[k].step <= items[k].last) next.push({frame + items[k].step, k});
                if (frame == previous) continue;
                previous = frame;
                const auto f = static_cast<int32_t>(frame);
                if (!visit(FrameRange{f, f, 1}, 1)) return;
            }
        }
        i = end;
    }
}

const char* const LIST_SHAPE = "is not a frame list (such as 1-100, 1-100x2 or 1,5,10-20)";

// Reads A, A-B or A-BxS from left to right, with `at` as the shared position. In "-5--1x2" the
// first minus is a sign, the second separates and the third is a sign again, giving -5 to -1 in
// steps of 2.
ListItem parse_item(const std::string& option, const std::string& text, const std::string& item) {
    const std::string it = in_quotes(item);
    const std::string range =
        "-" + std::to_string(FRAME_NUMBER_LIMIT) + ".." + std::to_string(FRAME_NUMBER_LIMIT);
    size_t at = 0;
    auto frame = [&]() -> int64_t {
        const bool negative = at < item.size() && item[at] == '-';
        if (negative) ++at;
        // With a digit known to be there, a nullopt from read_digits can only mean the number is
        // too large.
        if (at >= item.size() || !is_ascii_digit(item[at])) refuse_value(option, text, LIST_SHAPE);
        auto v = read_digits(item, at, FRAME_NUMBER_LIMIT);
        if (!v) refuse_value(option, text, "has " + it + ", with a frame outside " + range);
        return negative ? -*v : *v;
    };
    ListItem s;
    s.first = s.last = frame();
    if (at < item.size() && item[at] == '-') {
        ++at;
        s.last = frame();
        if (s.last < s.first)
            refuse_value(option, text,
                         "has the range " + it + ", which runs downwards; write " +
                             std::to_string(s.last) + "-" + std::to_string(s.first));
        if (at < item.size() && item[at] == 'x') {
            ++at;
            if (at >= item.size() || !is_ascii_digit(item[at]))
                refuse_value(option, text, LIST_SHAPE);
            // Twice the frame limit is the distance from the lowest frame allowed to the highest,
            // so a larger step could not reach a second frame.
            auto step = read_digits(item, at, 2 * int64_t{FRAME_NUMBER_LIMIT});
            if (!step) refuse_value(option, text, "has " + it + ", whose step is too large");
            // The step is a divisor when the frames are counted.
            if (*step == 0) refuse_value(option, text, "has " + it + ", whose step is 0");
            s.step = *step;
        }
    } else if (at < item.size() && item[at] == 'x') {
        refuse_value(option, text, "has " + it + ", a step on a single frame; write A-BxS");
    }
    // Refuses leftovers such as the "-20" of "1-10-20".
    if (at != item.size()) refuse_value(option, text, LIST_SHAPE);
    return s;
}

// A whole number of at most nine digits.
std::optional<int32_t> parse_count(const std::string& s) {
    // Takes digits alone: a sign, a space or an empty text gives nullopt, so the result is never
    // negative.
    size_t at = 0;
    auto v = read_digits(s, at, FRAME_NUMBER_LIMIT);
    if (!v || at != s.size()) return std::nullopt;
    return static_cast<int32_t>(*v);
}

}  // namespace

FrameList parse_frame_list(const std::string& option, const std::string& text) {
    if (text.empty()) refuse_value(option, text, "names no frames");
    // Foreign characters are looked for in the whole text first, so they get the general message
    // and not one about a single item.
    for (char c : text)
        if (!is_ascii_digit(c) && c != '-' && c != ',' && c != 'x')
            refuse_value(option, text, LIST_SHAPE);

    FrameList list;
    int64_t total = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        // Catches "1,,5" as well as a comma at either end.
        if (item.empty()) refuse_value(option, text, "has an empty item");
        const ListItem s = parse_item(option, text, item);
        const int64_t count = (s.last - s.first) / s.step + 1;
        // Frames that several items name count each time here, so the total can exceed
        // frame_list_size. It also bounds the frame by frame merge in for_each_run.
        total += count;
        if (total > FRAME_LIST_LIMIT)
            refuse_value(option, text,
                         "names more than " + std::to_string(FRAME_LIST_LIMIT) + " frames");
        // The last frame on the step, and no step on a single frame.
        list.items.push_back({static_cast<int32_t>(s.first),
                              static_cast<int32_t>(s.first + (count - 1) * s.step),
                              count == 1 ? 1 : static_cast<int32_t>(s.step)});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return list;
}

// A single item overlaps nothing, so for_each_run visits it as one run however long it is.
FrameList frame_span(int32_t first, int32_t last) {
    return FrameList{{FrameRange{first, last, 1}}};
}

// Adds up whole runs and counts shared frames once: 1-5,3-8 has 8 frames, not 11.
int64_t frame_list_size(const FrameList& list) {
    int64_t size = 0;
    for_each_run(list, [&](const FrameRange&, int64_t frames) {
        size += frames;
        return true;
    });
    return size;
}

// Items run upwards, so their first frames are enough. An empty list gives INT32_MAX.
int32_t frame_list_first(const FrameList& list) {
    int32_t first = INT32_MAX;
    for (const FrameRange& item : list.items) first = std::min(first, item.first);
    return first;
}

EnvironmentLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        // Only an unset variable is nullopt. One set to nothing comes back as an empty string,
        // which chunk_from_slurm reports as not a number.
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
}

Chunk parse_chunk(const std::string& option, const std::string& text,
                  const EnvironmentLookup& environment) {
    if (text == "slurm") return chunk_from_slurm(option, environment);
    const size_t slash = text.find('/');
    const char* const shape = "is not a chunk K/N (such as 3/10) or 'slurm'";
    if (slash == std::string::npos) refuse_value(option, text, shape);
    auto k = parse_count(text.substr(0, slash));
    auto n = parse_count(text.substr(slash + 1));
    if (!k || !n) refuse_value(option, text, shape);
    // Tested before K, whose message would otherwise offer a range from 1 to 0.
    if (*n == 0) refuse_value(option, text, "splits the frames into no chunks");
    if (*k < 1 || *k > *n)
        refuse_value(option, text, "names no chunk: K runs from 1 to " + std::to_string(*n));
    return Chunk{*k, *n};
}

// Numbers this task within its job array. For tasks 5 to 20 in steps of 5, task 15 is (15 - 5) / 5
// + 1 = 3 of 4. Only the step has a fallback; the other variables must be set.
Chunk chunk_from_slurm(const std::string& option, const EnvironmentLookup& environment) {
    const std::string what = option + " slurm";
    auto number = [&](const std::string& name, std::optional<int32_t> fallback) -> int32_t {
        auto value = environment(name);
        if (!value) {
            if (fallback) return *fallback;
            bad_argument(what + ": " + name + " is not set (this is not a Slurm array job)");
        }
        auto v = parse_count(*value);
        if (!v) bad_argument(what + ": " + name + " is " + in_quotes(*value) + ", not a number");
        return *v;
    };
    const int32_t id = number("SLURM_ARRAY_TASK_ID", std::nullopt);
    const int32_t count = number("SLURM_ARRAY_TASK_COUNT", std::nullopt);
    const int32_t min = number("SLURM_ARRAY_TASK_MIN", std::nullopt);
    const int32_t max = number("SLURM_ARRAY_TASK_MAX", std::nullopt);
    const int32_t step = number("SLURM_ARRAY_TASK_STEP", 1);
    // The step comes first because the tests after it divide by it. The last test finds arrays
    // with gaps: tasks 1, 2 and 5 with step 1 would need 5 tasks but count 3, and their numbers
    // could not be turned into chunks.
    const bool even = step > 0 && count > 0 && min <= id && id <= max && (id - min) % step == 0 &&
                      (max - min) % step == 0 && (max - min) / step + 1 == count;
    if (!even)
        bad_argument(what + ": the array (tasks " + std::to_string(min) + " to " +
                     std::to_string(max) + ", step " + std::to_string(step) + ", " +
                     std::to_string(count) +
                     " tasks) is not one evenly stepped range; pass --chunk K/N instead");
    return Chunk{(id - min) / step + 1, count};
}

// Half-open positions in the list, with the remainder going one each to the first chunks: 10
// frames in 3 chunks give 0-4, 4-7 and 7-10. With more chunks than frames the later ones are
// empty. The count must be at least 1 and the index within 1..count.
ChunkSpan chunk_span(size_t size, const Chunk& chunk) {
    const auto count = static_cast<size_t>(chunk.count);
    const auto k = static_cast<size_t>(chunk.index - 1);
    const size_t base = size / count, larger = size % count;
    const size_t begin = k * base + std::min(k, larger);
    return ChunkSpan{begin, begin + base + (k < larger ? 1 : 0)};
}

// Adds frames to the end of the missing runs, joining them to the last run where the step allows.
// Calls must come in ascending order, since only the end of the list is looked at.
void add_missing(MissingFrames& missing, const FrameRange& frames) {
    const int64_t n = frames_in(frames);
    missing.count += n;
    // Once one run has been left out, later ones are only counted. Listing them would hide the
    // gap.
    if (missing.unlisted > 0) {
        missing.unlisted += n;
        return;
    }
    std::vector<FrameRange>& runs = missing.runs;
    if (!runs.empty()) {
        FrameRange& last = runs.back();
        const int64_t gap = int64_t{frames.first} - last.last;
        // A single frame takes on what follows it: 4 then 5 becomes 4-5, and 1 then 3-9x2 becomes
        // 1-9x2.
        if (last.first == last.last && (n == 1 ? gap == 1 : gap == frames.step)) {
            last.last = frames.last;
            last.step = n == 1 ? 1 : frames.step;
            return;
        }
        // A run grows by a frame or by a run of its own step: 1-9x2 then 11, or then 11-15x2.
        if (last.first != last.last && gap == last.step && (n == 1 || frames.step == last.step)) {
            last.last = frames.last;
            return;
        }
        // Three single frames evenly apart make a run with their step.
        if (last.first == last.last && n == 1 && runs.size() >= 2) {
            FrameRange& before = runs[runs.size() - 2];
            // Single frames 1 and 4 stay apart until 7 arrives at the same distance of 3, and then
            // become 1-7x3.
            if (before.first == before.last && int64_t{last.first} - before.first == gap) {
                before.last = frames.last;
                before.step = static_cast<int32_t>(gap);
                // This ends the life of what `last` refers to, so nothing may use it afterwards.
                runs.pop_back();
                return;
            }
        }
    }
    // The limit is met only after joining has failed, so a full list can still have its last run
    // extended.
    if (runs.size() < FRAME_RUNS_KEPT)
        runs.push_back({frames.first, frames.last, n == 1 ? 1 : frames.step});
    else
        missing.unlisted += n;
}

// Splits the chunk's part of the list into frames found in `there` and runs that are not. `there`
// must be ascending and free of overlaps, and each of its ranges is taken as holding every frame
// from first to last, whatever its step.
FrameShare share_frames(const FrameList& list, const Chunk& chunk,
                        const std::vector<FrameRange>& there) {
    FrameShare share;
    // The whole list needs no count first: overlapping items are gone through once.
    const bool whole = chunk.count == 1;
    const ChunkSpan span = whole ? ChunkSpan{0, SIZE_MAX}
                                 : chunk_span(static_cast<size_t>(frame_list_size(list)), chunk);
    const auto begin = static_cast<int64_t>(span.begin);
    // Set apart for the whole list, as SIZE_MAX does not fit in an int64_t.
    const int64_t end = whole ? INT64_MAX : static_cast<int64_t>(span.end);
    size_t at = 0;  // the first range of `there` that may hold the frames to come
    // Splits first, first + step, ... last into the frames there and the runs between them.
    const auto split = [&](int64_t first, int64_t last, int64_t step) {
        // Each pass settles a stretch against one range of `there`. `at` only moves forward, which
        // is enough because the runs arrive in ascending order.
        while (first <= last) {
            while (at < there.size() && there[at].last < first) ++at;
            if (at == there.size() || there[at].first > last) {
                add_missing(share.missing, {static_cast<int32_t>(first), static_cast<int32_t>(last),
                                            static_cast<int32_t>(step)});
                return;
            }
            const FrameRange& range = there[at];
            if (range.first > first) {
                // The last frame on the step before the range. From 1 in steps of 3 with a range
                // starting at 9, it is 1 + 7 / 3 * 3 = 7, so 1, 4 and 7 are missing and the search
                // goes on at 10.
                const int64_t before = first + (range.first - 1 - first) / step * step;
                add_missing(share.missing,
                            {static_cast<int32_t>(first), static_cast<int32_t>(before),
                             static_cast<int32_t>(step)});
                first = before + step;
                continue;
            }
            for (; first <= std::min<int64_t>(last, range.last); first += step)
                share.present.push_back(static_cast<int32_t>(first));
        }
    };
    int64_t position = 0;  // of the run's first frame in the list
    for_each_run(list, [&](const FrameRange& run, int64_t frames) {
        // The part of this run that lies in the chunk, by position. For 10-28x2 and positions 4 to
        // 7, the frames are 18 to 22 in steps of 2.
        const int64_t from = std::max(position, begin), to = std::min(position + frames, end);
        if (from < to)
            split(run.first + (from - position) * run.step,
                  run.first + (to - 1 - position) * run.step, run.step);
        position += frames;
        return position < end;
    });
    // For the whole list `position` has reached its size by now. For a chunk, `end` is the smaller
    // or equal one.
    share.size = std::min(position, end) - begin;
    return share;
}

// Joins neighbours only, so the frames should be ascending: 1, 2, 3, 7 gives 1-3 and 7. A repeated
// frame would start a range of its own.
std::vector<FrameRange> frame_ranges(const std::vector<int32_t>& frames) {
    std::vector<FrameRange> ranges;
    for (int32_t f : frames) {
        if (!ranges.empty() && int64_t{f} == int64_t{ranges.back().last} + 1)
            ranges.back().last = f;
        else
            ranges.push_back({f, f, 1});
    }
    return ranges;
}

}  // namespace huesift_app
