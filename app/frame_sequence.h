// Numbered image sequences: frame patterns, the frames of a pattern found on disk, and the
// gaps between them.
//
// A frame pattern is a path whose file name (the part after the last '/') may hold one frame
// field, where the frame number goes. The directory part is always taken as written, so a
// folder named "take#2" or "user@host" is no field.
//
//   #         the frame number padded with zeros to four digits   plate.#.png     plate.0012.png
//   ## ... #  a run of two or more '#': one digit for each '#'    plate.####.png  plate.0012.png
//   @ ... @   one digit for each '@'                              plate.@@@.png   plate.012.png
//   %0Nd      padded with zeros to N digits, as printf does       plate.%04d.png  plate.0012.png
//   %d        no padding                                          plate.%d.png    plate.12.png
//   %%        a literal '%'
//
//
// A frame list right before the field, after a '.' or '_' (or starting the name), gives the
// frames as oiiotool's form does: "plate.1001-1048#.png" is plate.####.png, frames 1001 to
// 1048, and "plate.1-99x2,120#.png" takes the list as --frames does. It must name more than one
// number (a range or a list), so that a name's own digits before a field ("take1#.png") stay in
// the name.
//
// A single '#' means four digits because that is what people who write one expect; a longer
// run counts its digits, so "####" is four and "########" eight, as people who write runs
// expect. Padding is 1 to 9 digits. Any other '%' stands for itself ("50%.png" is a still);
// "%4d" is refused, as it would pad with spaces. A second field is refused, whatever its form
// ("plate.####.%04d.png", and also "#@", two fields side by side). A path with no field is a
// still.
//
// Numbers are formatted as printf's %0Nd does: the padding counts the sign, so frame -1 at four
// digits is "-001", and a number wider than the padding is written in full (12345 at four
// digits is "12345"). A file name is read back as frame F only when formatting F gives exactly
// that name: at four digits "0012" and "12345" are frames, "012", "00012" and "-0001" are not,
// so discovery never takes up a file the program would not have named itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace huesift_app {

// Frame numbers lie within -FRAME_NUMBER_LIMIT..FRAME_NUMBER_LIMIT (nine digits).
constexpr int32_t FRAME_NUMBER_LIMIT = 999'999'999;
constexpr int32_t FRAME_PADDING_LIMIT = 9;

// The text proposed for the program's help on INPUT and OUTPUT.
constexpr const char* FRAME_PATTERN_HELP =
    "INPUT and OUTPUT may be frame patterns: a field in the file name stands for the frame "
    "number. '#' alone is four digits (plate.#.png: plate.0012.png); a run of two or more '#', "
    "or of '@', is one digit each (plate.####.png: plate.0012.png, plate.@@@.png: "
    "plate.012.png); %0Nd pads to N digits and %d not at all, as in printf; %% is a literal "
    "'%'. One field at most; a path without one is a single image. A frame list right before "
    "the field gives the frames, as oiiotool takes it (plate.1001-1048#.png).";

struct FramePattern {
    std::string text;       // as written
    std::string directory;  // up to and including the last '/'; "" for the current directory
    std::string head;       // the file name before the field ('%%' read as '%')
    std::string tail;       // the file name after the field; "" for a still
    int32_t padding = 0;    // digits the number is padded to; 0: no field, a still
    std::string field;      // the field as written ("####", "%04d"), for messages
    std::string range;      // the frame list before the field ("1001-1048"); "" for none
};

inline bool is_sequence(const FramePattern& pattern) {
    return pattern.padding > 0;
}

// Reads a pattern; throws a bad-argument AppError naming `option` (e.g. "INPUT") and the text
// for an empty path or file name, a second field, "%Nd", or padding over nine digits.
FramePattern parse_frame_pattern(const std::string& option, const std::string& text);

// The frame number as the field writes it: "-001" for -1 at four digits.
std::string format_frame_number(const FramePattern& pattern, int32_t frame);
// The path of a frame; a still's path whatever the frame.
std::string frame_path(const FramePattern& pattern, int32_t frame);
// The frame whose file name (no directory) is `name`, or nullopt when the pattern gives that
// name to no frame; always nullopt for a still.
std::optional<int32_t> frame_of_file_name(const FramePattern& pattern, const std::string& name);

// The frames of a sequence found on disk, ascending: the regular files (or links to them) in
// its directory that the pattern names, found in one listing. Throws an AppError naming
// `option` and the pattern when the pattern is a still, the directory is missing or cannot be
// listed, or no file matches.
std::vector<int32_t> discover_frames(const std::string& option, const FramePattern& pattern);
// The same, but a folder where no file matches has no frames rather than being an error.
std::vector<int32_t> frames_on_disk(const std::string& option, const FramePattern& pattern);

// Frames first..last, both included, every step-th: first, first + step, ... last.
struct FrameRange {
    int32_t first = 0;
    int32_t last = 0;
    int32_t step = 1;
};
bool operator==(const FrameRange& a, const FrameRange& b);

// The frames missing between the first and the last of `frames` (ascending, no repeats), as
// ranges in order.
std::vector<FrameRange> missing_frames(const std::vector<int32_t>& frames);
// "frame 12 is missing", "frames 5-7 and 12 are missing", "frames 2, 4-6 and 9 are missing";
// "" when none is. Past eight ranges the frames of the rest are counted: "frames 2, 4, ..., 16 and
// 4992 more are missing". Ranges are written as --frames takes them ("-10--5", "1-9x2").
std::string missing_frames_text(const std::vector<FrameRange>& missing);
// The list part of it: "2, 4-6 and 9", with `more` frames beyond the ranges counted too ("2, 4-6
// and 12 more"); "" for nothing.
std::string frame_ranges_text(const std::vector<FrameRange>& ranges, int64_t more = 0);

}  // namespace huesift_app
