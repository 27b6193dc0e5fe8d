/*
 * Splits a path with a frame field into its parts and puts it together again. parse_frame_pattern
 * cuts the file name into head, field and tail, frame_path sets a formatted number between them,
 * and frame_of_file_name undoes that for a name met in a folder, which is how frames_on_disk picks
 * its files. The FramePattern carries everything from one step to the next, and its padding, above
 * 0 only for a sequence, decides how it is treated. The remaining functions find gaps between
 * frames and word them for messages.
 */
#include "app/frame_sequence.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/errors.h"
#include "app/text.h"

namespace huesift_app {
namespace fs = std::filesystem;

namespace {

// A frame field starting at name[at], or nullopt when none starts there. `length` is how much
// of the name it covers; `padding` its digits.
struct Field {
    size_t length = 0;
    int32_t padding = 0;
};

// `at` must lie inside `name`. `text` is the whole argument and serves the messages only. A field
// found covers at least one character, so the caller's loop moves on.
std::optional<Field> field_at(const std::string& option, const std::string& text,
                              const std::string& name, size_t at) {
    const char c = name[at];
    if (c == '#' || c == '@') {
        size_t end = at;
        while (end < name.size() && name[end] == c) ++end;
        const size_t run = end - at;
        const size_t padding = c == '#' && run == 1 ? 4 : run;
        if (padding > FRAME_PADDING_LIMIT)
            refuse_value(option, text,
                         "pads the frame number to " + std::to_string(padding) +
                             " digits; at most " + std::to_string(FRAME_PADDING_LIMIT));
        return Field{run, static_cast<int32_t>(padding)};
    }
    if (c != '%') return std::nullopt;
    size_t end = at + 1;
    while (end < name.size() && is_ascii_digit(name[end])) ++end;
    // nullopt leaves the '%' to the caller, which copies it into the name as an ordinary
    // character.
    if (end >= name.size() || name[end] != 'd') return std::nullopt;  // a literal '%'
    const std::string width = name.substr(at + 1, end - at - 1);
    const std::string written = name.substr(at, end - at + 1);
    // "%d" gets padding 1, not 0, because 0 marks a still; one digit at least is what an unpadded
    // number has anyway.
    if (width.empty()) return Field{written.size(), 1};
    if (width[0] != '0')
        refuse_value(option, text,
                     "has " + written + ", which pads with spaces; write %0" + width + "d");
    // For "%04d", width is "04" and digits "4". "%0d" leaves nothing here and "%004d" leaves "04",
    // so both are refused.
    const std::string digits = width.substr(1);
    if (digits.empty() || digits[0] == '0')
        refuse_value(option, text, "has " + written + ", which gives no width; write %04d or %d");
    // The length is tested first, so that digits[0] is taken for the whole number only when it
    // stands alone: "%012d" is refused for its two digits.
    if (digits.size() > 1 || digits[0] - '0' > FRAME_PADDING_LIMIT)
        refuse_value(option, text,
                     "pads the frame number to " + digits + " digits; at most " +
                         std::to_string(FRAME_PADDING_LIMIT));
    return Field{written.size(), digits[0] - '0'};
}

// The length of the frame range that ends `head` right before its field, oiiotool's form
// ("plate.1001-1048#.png", "plate.1-99x2,120#.png"), or 0 for none. It starts the file name or
// follows a '.' or '_', and names more than one number, so that "take1#.png" and
// "plate-2-####.png" keep their digits in the name.
size_t range_length(const std::string& head) {
    // Walks back over the characters a frame list may hold. For "plate.1001-1048" it stops after
    // the '.', leaving "1001-1048".
    size_t start = head.size();
    while (start > 0 && (is_ascii_digit(head[start - 1]) || head[start - 1] == '-' ||
                         head[start - 1] == ',' || head[start - 1] == 'x'))
        --start;
    // Past the last separator at most, and starting with a number.
    for (; start < head.size(); ++start) {
        // The walk back never crosses a '.' or '_', so only the position where it stopped can pass
        // this test. In "box1-5" it stops at the 'x', which follows an 'o'; start then runs to the
        // end and the range comes out empty.
        const bool after_separator = start == 0 || head[start - 1] == '.' || head[start - 1] == '_';
        const bool number =
            is_ascii_digit(head[start]) ||
            (head[start] == '-' && start + 1 < head.size() && is_ascii_digit(head[start + 1]));
        if (after_separator && number) break;
    }
    const std::string range = head.substr(start);
    if (range.empty() || !is_ascii_digit(range.back())) return 0;
    bool more_than_one = false;
    // A '-' after a digit joins two numbers, any other is a sign: "-5" is one number and stays in
    // the name, "-5-5" is a range. Starting at 1 keeps range[i - 1] valid.
    for (size_t i = 1; i < range.size(); ++i)
        more_than_one =
            more_than_one || range[i] == ',' || (range[i] == '-' && is_ascii_digit(range[i - 1]));
    return more_than_one ? range.size() : 0;
}

}  // namespace

FramePattern parse_frame_pattern(const std::string& option, const std::string& text) {
    if (text.empty()) bad_argument(option + ": the path is empty");
    FramePattern p;
    p.text = text;
    const size_t slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    p.directory = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    if (name.empty()) refuse_value(option, text, "has no file name");

    // Characters go to the head until a field is read, then to the tail.
    std::string* out = &p.head;
    for (size_t i = 0; i < name.size();) {
        // Tested before the field, so that "%%04d" becomes the plain text "%04d" and not a '%'
        // followed by a field.
        if (name.compare(i, 2, "%%") == 0) {
            *out += '%';
            i += 2;
            continue;
        }
        if (auto field = field_at(option, text, name, i)) {
            const std::string written = name.substr(i, field->length);
            // Setting the padding below makes is_sequence() true, so this catches any field after
            // the first.
            if (is_sequence(p))
                refuse_value(option, text,
                             "has a second frame field " + in_quotes(written) + " after " +
                                 in_quotes(p.field) + "; a pattern holds one");
            p.padding = field->padding;
            p.field = written;
            out = &p.tail;
            i += field->length;
            continue;
        }
        *out += name[i++];
    }
    // Only a sequence gives up a range; a still named "plate.1-5" keeps its digits. For
    // "plate.1001-1048#.png" the head shrinks to "plate." and the range is kept as text, its
    // numbers not checked here.
    if (const size_t length = is_sequence(p) ? range_length(p.head) : 0) {
        p.range = p.head.substr(p.head.size() - length);
        p.head.resize(p.head.size() - length);
    }
    return p;
}

std::string format_frame_number(const FramePattern& pattern, int32_t frame) {
    // Widened before negating, since the lowest int32_t has no positive counterpart in 32 bits.
    const int64_t magnitude = frame < 0 ? -int64_t{frame} : frame;
    std::string digits = std::to_string(magnitude);
    // The sign takes one place: frame -1 at padding 4 has width 3, so "1" becomes "001" and then
    // "-001". Without the minimum of 1, a still's padding of 0 and a negative frame would wrap
    // this unsigned width to a huge value.
    const size_t width = static_cast<size_t>(std::max(pattern.padding, 1)) - (frame < 0 ? 1 : 0);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return frame < 0 ? "-" + digits : digits;
}

std::string frame_path(const FramePattern& pattern, int32_t frame) {
    if (!is_sequence(pattern)) return pattern.directory + pattern.head;
    return pattern.directory + pattern.head + format_frame_number(pattern, frame) + pattern.tail;
}

std::optional<int32_t> frame_of_file_name(const FramePattern& pattern, const std::string& name) {
    if (!is_sequence(pattern)) return std::nullopt;
    const size_t fixed = pattern.head.size() + pattern.tail.size();
    // The length test comes first: it keeps head and tail from claiming the same characters and
    // leaves at least one for the number, which number[0] below relies on.
    if (name.size() <= fixed || name.compare(0, pattern.head.size(), pattern.head) != 0 ||
        name.compare(name.size() - pattern.tail.size(), std::string::npos, pattern.tail) != 0)
        return std::nullopt;
    const std::string number = name.substr(pattern.head.size(), name.size() - fixed);
    const bool negative = number[0] == '-';
    const std::string digits = negative ? number.substr(1) : number;
    // Nine significant digits at most, after the padding's zeros.
    const size_t longest = static_cast<size_t>(std::max(pattern.padding, 9));
    // The cap on length also keeps std::stoll within its range, so a long run of digits in a stray
    // file name is passed over instead of throwing.
    if (digits.empty() || digits.size() > longest ||
        !std::all_of(digits.begin(), digits.end(), is_ascii_digit))
        return std::nullopt;
    const int64_t magnitude = std::stoll(digits);
    if (magnitude > FRAME_NUMBER_LIMIT) return std::nullopt;
    const auto frame = static_cast<int32_t>(negative ? -magnitude : magnitude);
    // Writing the number again settles every spelling at once: "-000" at four digits reads as 0,
    // which is written "0000", so it names no frame.
    if (format_frame_number(pattern, frame) != number) return std::nullopt;
    return frame;
}

std::vector<int32_t> discover_frames(const std::string& option, const FramePattern& pattern) {
    std::vector<int32_t> frames = frames_on_disk(option, pattern);
    if (frames.empty()) {
        const std::string shown = pattern.directory.empty() ? "." : pattern.directory;
        // The message shows the name frame 1 would have, so that a wrong padding or prefix can be
        // seen at once.
        throw AppError(option + " " + in_quotes(pattern.text) + ": no file in " + in_quotes(shown) +
                       " matches (such as " +
                       in_quotes(pattern.head + format_frame_number(pattern, 1) + pattern.tail) +
                       ")");
    }
    return frames;
}

std::vector<int32_t> frames_on_disk(const std::string& option, const FramePattern& pattern) {
    const std::string what = option + " " + in_quotes(pattern.text);
    if (!is_sequence(pattern)) throw AppError(what + " is a single image, not a frame pattern");
    // The folder as written for messages; without its trailing '/' for the look-up, which
    // would otherwise fail on a file as "not a folder" before it could be told apart.
    const std::string shown = pattern.directory.empty() ? "." : pattern.directory;
    // A path of slashes alone keeps one, so that the root folder does not turn into an empty path.
    std::string bare = shown;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    const fs::path dir(bare);
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    // Tested before ec, which may be set for a missing folder as well and would then give the less
    // exact message.
    if (status.type() == fs::file_type::not_found)
        throw AppError(what + ": the folder " + in_quotes(shown) + " does not exist");
    if (ec)
        throw AppError(what + ": cannot reach the folder " + in_quotes(shown) + ": " +
                       ec.message());
    if (!fs::is_directory(status))
        throw AppError(what + ": " + in_quotes(shown) + " is not a folder");

    std::vector<int32_t> frames;
    fs::directory_iterator it(dir, ec), end;
    // increment(ec) reports a failure in ec where ++ would throw. It ends the loop, and the check
    // after it refuses a listing that broke off halfway instead of returning some of the frames.
    for (; !ec && it != end; it.increment(ec)) {
        // An error code of its own, so that one unreadable entry is skipped and does not end the
        // listing.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;  // folders, broken links, devices
        if (auto frame = frame_of_file_name(pattern, it->path().filename().string()))
            frames.push_back(*frame);
    }
    if (ec)
        throw AppError(what + ": cannot list the folder " + in_quotes(shown) + ": " + ec.message());
    // Each name reads back as one frame only, so the frames are distinct.
    std::sort(frames.begin(), frames.end());
    return frames;
}

// The step does not count for a single frame: 5-5 with step 1 equals 5-5 with step 2.
bool operator==(const FrameRange& a, const FrameRange& b) {
    return a.first == b.first && a.last == b.last && (a.first == a.last || a.step == b.step);
}

std::vector<FrameRange> missing_frames(const std::vector<int32_t>& frames) {
    std::vector<FrameRange> missing;
    // Each pair of neighbours more than 1 apart gives one range: 4 and 8 give 5-7. Fewer than two
    // frames have no gap. The difference is taken in 64 bits, as two distant int32_t values could
    // overflow.
    for (size_t i = 1; i < frames.size(); ++i)
        if (int64_t{frames[i]} - frames[i - 1] > 1)
            missing.push_back({frames[i - 1] + 1, frames[i] - 1});
    return missing;
}

std::string frame_ranges_text(const std::vector<FrameRange>& ranges, int64_t more) {
    constexpr size_t shown_limit = 8;
    const size_t shown = std::min(ranges.size(), shown_limit);
    // Ranges past the limit add their frames, not themselves, to `more`. The step must not be 0,
    // as it divides here and below.
    for (size_t i = shown; i < ranges.size(); ++i)
        more += (int64_t{ranges[i].last} - ranges[i].first) / ranges[i].step + 1;

    std::vector<std::string> items;
    for (size_t i = 0; i < shown; ++i) {
        const FrameRange& r = ranges[i];
        // Both ends count, hence the 1: for 1-9x2, (9 - 1) / 2 + 1 is 5.
        const int64_t count = (int64_t{r.last} - r.first) / r.step + 1;
        if (count == 1) {
            items.push_back(std::to_string(r.first));
        } else if (count == 2 && r.step > 1) {  // "4, 9" reads better than "4-9x5"
            items.push_back(std::to_string(r.first));
            items.push_back(std::to_string(r.last));
        } else {
            items.push_back(std::to_string(r.first) + "-" + std::to_string(r.last) +
                            (r.step > 1 ? "x" + std::to_string(r.step) : ""));
        }
    }
    // The remainder goes in as a last item, so the joining below puts "and" before it: "2", "4-6"
    // and "12 more" give "2, 4-6 and 12 more".
    if (more > 0) items.push_back(std::to_string(more) + " more");
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

std::string missing_frames_text(const std::vector<FrameRange>& missing) {
    if (missing.empty()) return "";
    // One range is not enough for the singular, it must also hold one frame: 12-12 gives "frame 12
    // is missing", 5-7 the plural.
    const bool one = missing.size() == 1 && missing[0].first == missing[0].last;
    return (one ? "frame " : "frames ") + frame_ranges_text(missing) +
           (one ? " is missing" : " are missing");
}

}  // namespace huesift_app
