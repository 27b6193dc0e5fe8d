/*
 * Turns the text of frame-list and chunk options into sorted frame numbers and a share of them. A
 * list is split at commas, each item is parsed and counted, and only a total within the limit is
 * expanded. A chunk comes from K/N text or from Slurm's array variables, both ending as a
 * one-based index and a count, which chunk_span turns into a half-open range of positions.
 * Malformed input is refused with a message quoting the option.
 */
#include "frame_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "cli_error.h"
#include "frame_sequence.h"
#include "value_text.h"

namespace huesift_cli {
namespace {

// A run of digits at text[at] as a number, at most `limit`; nullopt when there is no digit or
// the number is larger. Moves `at` past the digits.
std::optional<int64_t> read_digits(const std::string& text, size_t& at, int64_t limit) {
    // No digits and too large a number both give nullopt, so callers that word the two differently
    // test for a digit first. The limit is on the value, not the length: leading zeros are
    // accepted.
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

// A single frame is a range with equal ends and step 1. The 64-bit fields let differences and
// steps be computed without overflowing a 32-bit frame number.
struct ListItem {
    int64_t first = 0;
    int64_t last = 0;
    int64_t step = 1;
};

const char* const LIST_SHAPE = "is not a frame list (such as 1-100, 1-100x2 or 1,5,10-20)";

// Reads A, A-B or A-BxS from left to right. A minus is a sign where a frame is due and a separator
// after one, so "-5--1x2" is -5 to -1 in steps of 2: -5, -3, -1.
ListItem parse_item(const std::string& option, const std::string& text, const std::string& item) {
    const std::string it = single_quoted(item);
    const std::string range =
        "-" + std::to_string(FRAME_NUMBER_LIMIT) + ".." + std::to_string(FRAME_NUMBER_LIMIT);
    size_t at = 0;
    auto frame = [&]() -> int64_t {
        const bool negative = at < item.size() && item[at] == '-';
        if (negative) ++at;
        // Tested before read_digits so that a missing number is reported as bad shape and only a
        // number too large as out of range.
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
            // Twice the limit is the widest distance between two allowed frames, so any step that
            // could reach a second frame is accepted.
            auto step = read_digits(item, at, 2 * int64_t{FRAME_NUMBER_LIMIT});
            if (!step) refuse_value(option, text, "has " + it + ", whose step is too large");
            // A step of 0 would divide by zero in the frame count and keep the expanding loop from
            // ending.
            if (*step == 0) refuse_value(option, text, "has " + it + ", whose step is 0");
            s.step = *step;
        }
    } else if (at < item.size() && item[at] == 'x') {
        refuse_value(option, text, "has " + it + ", a step on a single frame; write A-BxS");
    }
    // Catches leftovers such as the second dash in "1-5-9".
    if (at != item.size()) refuse_value(option, text, LIST_SHAPE);
    return s;
}

// A whole number of at most nine digits.
std::optional<int32_t> parse_count(const std::string& s) {
    // Empty text, a sign or a trailing character makes this nullopt, since the digits must fill
    // the whole string.
    size_t at = 0;
    auto v = read_digits(s, at, FRAME_NUMBER_LIMIT);
    if (!v || at != s.size()) return std::nullopt;
    return static_cast<int32_t>(*v);
}

}  // namespace

std::vector<int32_t> parse_frame_list(const std::string& option, const std::string& text) {
    if (text.empty()) refuse_value(option, text, "names no frames");
    for (char c : text)
        if (!is_ascii_digit(c) && c != '-' && c != ',' && c != 'x')
            refuse_value(option, text, LIST_SHAPE);

    std::vector<ListItem> items;
    int64_t total = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // After the last comma the length is huge and substr cuts it to the rest of the text. A
        // trailing comma leaves an empty last item, which is refused.
        const std::string item = text.substr(start, comma - start);
        if (item.empty()) refuse_value(option, text, "has an empty item");
        items.push_back(parse_item(option, text, item));
        const ListItem& s = items.back();
        // Counts both ends: 1-10x3 gives 9 / 3 + 1 = 4, the frames 1, 4, 7 and 10.
        total += (s.last - s.first) / s.step + 1;
        // Checked before anything is expanded, so a huge range costs no memory. Repeated frames
        // count here each time they are named.
        if (total > FRAME_LIST_LIMIT)
            refuse_value(option, text,
                         "names more than " + std::to_string(FRAME_LIST_LIMIT) + " frames");
        if (comma == std::string::npos) break;
        start = comma + 1;
    }

    std::vector<int32_t> frames;
    frames.reserve(static_cast<size_t>(total));
    for (const ListItem& s : items)
        for (int64_t f = s.first; f <= s.last; f += s.step)
            frames.push_back(static_cast<int32_t>(f));
    // unique removes only neighbouring duplicates, so the sort must come first. "1-5,3-7" counts
    // 10 frames but yields the 7 from 1 to 7.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

EnvironmentLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        // An unset variable becomes nullopt while an empty one stays an empty string, which
        // chunk_from_slurm treats differently.
        const char* v = std::getenv(name.c_str());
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
    // Only the first slash splits, so "1/2/3" leaves "2/3" as the count, which is refused.
    auto k = parse_count(text.substr(0, slash));
    auto n = parse_count(text.substr(slash + 1));
    if (!k || !n) refuse_value(option, text, shape);
    // Handled before K is tested, as the message there would otherwise offer a range from 1 to 0.
    if (*n == 0) refuse_value(option, text, "splits the frames into no chunks");
    if (*k < 1 || *k > *n)
        refuse_value(option, text, "names no chunk: K runs from 1 to " + std::to_string(*n));
    return Chunk{*k, *n};
}

Chunk chunk_from_slurm(const std::string& option, const EnvironmentLookup& environment) {
    const std::string what = option + " slurm";
    // The fallback stands in only for an unset variable; one that is set but not a number is still
    // an error.
    auto number = [&](const std::string& name, std::optional<int32_t> fallback) -> int32_t {
        auto value = environment(name);
        if (!value) {
            if (fallback) return *fallback;
            bad_argument(what + ": " + name + " is not set (this is not a Slurm array job)");
        }
        auto v = parse_count(*value);
        if (!v)
            bad_argument(what + ": " + name + " is " + single_quoted(*value) + ", not a number");
        return *v;
    };
    const int32_t id = number("SLURM_ARRAY_TASK_ID", std::nullopt);
    const int32_t count = number("SLURM_ARRAY_TASK_COUNT", std::nullopt);
    const int32_t min = number("SLURM_ARRAY_TASK_MIN", std::nullopt);
    const int32_t max = number("SLURM_ARRAY_TASK_MAX", std::nullopt);
    const int32_t step = number("SLURM_ARRAY_TASK_STEP", 1);
    // The step is tested first, which keeps the remainders from dividing by zero. Tasks 1, 3 and 4
    // with step 1 span 4 places but count 3, so they are refused: their numbers would not give
    // consecutive chunks.
    const bool even = step > 0 && count > 0 && min <= id && id <= max && (id - min) % step == 0 &&
                      (max - min) % step == 0 && (max - min) / step + 1 == count;
    if (!even)
        bad_argument(what + ": the array (tasks " + std::to_string(min) + " to " +
                     std::to_string(max) + ", step " + std::to_string(step) + ", " +
                     std::to_string(count) +
                     " tasks) is not one evenly stepped range; pass --chunk K/N instead");
    // Task 30 of an array from 10 to 50 in steps of 10 is (30 - 10) / 10 + 1, chunk 3 of 5.
    return Chunk{(id - min) / step + 1, count};
}

// The first chunks take one extra item each until the remainder is used up. Ten items in 3 chunks
// give 0-4, 4-7 and 7-10, ends excluded. With more chunks than items the last ones are empty.
// Index and count must be at least 1.
ChunkSpan chunk_span(size_t size, const Chunk& chunk) {
    const auto count = static_cast<size_t>(chunk.count);
    const auto k = static_cast<size_t>(chunk.index - 1);
    const size_t base = size / count, larger = size % count;
    const size_t begin = k * base + std::min(k, larger);
    return ChunkSpan{begin, begin + base + (k < larger ? 1 : 0)};
}

// Chunks 1 to N over the same list cover each frame once, provided each run passes the same frames
// and count.
std::vector<int32_t> chunk_frames(const std::vector<int32_t>& frames, const Chunk& chunk) {
    const ChunkSpan span = chunk_span(frames.size(), chunk);
    return std::vector<int32_t>(frames.begin() + static_cast<std::ptrdiff_t>(span.begin),
                                frames.begin() + static_cast<std::ptrdiff_t>(span.end));
}

}  // namespace huesift_cli
