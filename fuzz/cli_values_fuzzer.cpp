// The program's parsers of values on any text: the command line's values, settings files,
// frame patterns, frame lists and chunks, frame rates and times.  Each may refuse a text only
// with the program's own error (an AppError, whose one line the program prints); any other
// exception or a crash is a fault.  What a parser accepts must also keep the promises its
// header makes: settings read back exactly, frame names read back as their frames, frame lists
// ascending without repeats, chunks that share out a list, host times that convert both ways.
//
// The first byte chooses the parser, the rest is its text.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/frame_list.h"
#include "app/frame_sequence.h"
#include "app/frame_time.h"
#include "app/settings_file.h"
#include "app/values.h"
#include "finish/finish.h"

using namespace huesift_app;

namespace {

// Aborts instead of throwing, so a broken promise can never reach the catch clauses of
// LLVMFuzzerTestOneInput and pass there as a refusal.
[[noreturn]] void broken(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "cli values fuzzer: %s (text '%s')\n", what.c_str(), text.c_str());
    std::abort();
}

// The first line of the text, and the rest: for parsers that take two values.
std::pair<std::string, std::string> split_line(const std::string& text) {
    // Only the first newline splits: "a\nb\nc" gives "a" and "b\nc", which lets frame_list find
    // several environment lines in its second part. Without a newline the second value is empty.
    const size_t at = text.find('\n');
    if (at == std::string::npos) return {text, ""};
    return {text.substr(0, at), text.substr(at + 1)};
}

// Compares field by field with no tolerance, since a written file must give back the very same
// values. A finishing setting added later needs a term here, or its loss on the way through the
// file goes unseen.
bool same_finishing(const huesift_finish::FinishSettings& a,
                    const huesift_finish::FinishSettings& b) {
    // Sizes are compared before elements at each level (shapes, keys, points), so the shared index
    // stays inside both vectors.
    if (a.shapes.size() != b.shapes.size()) return false;
    for (size_t i = 0; i < a.shapes.size(); ++i) {
        const huesift_finish::Shape &s = a.shapes[i], &t = b.shapes[i];
        if (s.role != t.role || s.kind != t.kind || s.feather != t.feather ||
            s.keys.size() != t.keys.size()) {
            return false;
        }
        for (size_t k = 0; k < s.keys.size(); ++k) {
            if (s.keys[k].time != t.keys[k].time ||
                s.keys[k].points.size() != t.keys[k].points.size()) {
                return false;
            }
            for (size_t p = 0; p < s.keys[k].points.size(); ++p) {
                if (s.keys[k].points[p].x != t.keys[k].points[p].x ||
                    s.keys[k].points[p].y != t.keys[k].points[p].y) {
                    return false;
                }
            }
        }
    }
    return a.levels.black == b.levels.black && a.levels.white == b.levels.white &&
           a.levels.gamma == b.levels.gamma && a.choke.amount == b.choke.amount &&
           a.soften.radius == b.soften.radius && a.despill.amount == b.despill.amount &&
           a.despill.limit == b.despill.limit && a.despill.screen == b.despill.screen;
}

// Equality of two records as the round trip in settings needs it: exact, and parameters and
// keyframes must also keep their order.
bool same(const SettingsRecord& a, const SettingsRecord& b) {
    // The order of terms matters at the end: has_value() has been found equal on both sides before
    // either finishing is dereferenced, so testing a.finishing alone covers b as well.
    if (a.module_name != b.module_name || a.module_version != b.module_version ||
        a.times != b.times || a.fps != b.fps || a.parameters.size() != b.parameters.size() ||
        a.finishing.has_value() != b.finishing.has_value() ||
        (a.finishing && !same_finishing(*a.finishing, *b.finishing))) {
        return false;
    }
    for (size_t i = 0; i < a.parameters.size(); ++i) {
        const SettingsParameter& p = a.parameters[i];
        const SettingsParameter& q = b.parameters[i];
        if (p.name != q.name || p.value != q.value || p.keyframes.size() != q.keyframes.size()) {
            return false;
        }
        for (size_t k = 0; k < p.keyframes.size(); ++k) {
            if (p.keyframes[k].time != q.keyframes[k].time ||
                p.keyframes[k].value != q.keyframes[k].value) {
                return false;
            }
        }
    }
    return true;
}

// A refusal by settings_from_json leaves through the caller's catch, so everything below works on
// an accepted record. The second read sits outside any local catch too.
void settings(const std::string& text) {
    const SettingsRecord record = settings_from_json(text, "fuzz.json");
    // A version 1 file's seconds are read, never written: a saved run writes frames.
    if (record.times == KeyframeTimes::frames_from_start) {
        const SettingsRecord again = settings_from_json(settings_to_json(record), "again.json");
        if (!same(record, again)) broken("a settings file does not read back as written", text);
    }
    // Runs for either kind of times, looking only for exceptions of the wrong type; the converted
    // keys are dropped. The catch is inside the loop so that one refused parameter doesn't keep
    // the later ones from being tried.
    for (const SettingsParameter& p : record.parameters) {
        try {
            keyframes_on_clock(p, record.times, ShotClock{{30000, 1001}, 1001}, "fuzz.json");
        } catch (const AppError&) {
        }
    }
}

// Checks the naming both ways: frame to name to frame, then an arbitrary name to frame to name.
// The first line is the pattern; the second serves as the frame number and also as the arbitrary
// name.
void frame_pattern(const std::string& text) {
    const auto [pattern_text, frame_text] = split_line(text);
    const FramePattern pattern = parse_frame_pattern("INPUT", pattern_text);
    if (!is_sequence(pattern)) return;
    // Stands when the second line is no number, so a pattern is still tested when the rest of the
    // input is noise.
    int32_t frame = 12;
    try {
        frame = parse_int("--frame", frame_text);
    } catch (const AppError&) {
    }
    // Any integer parse_int takes is brought within the frame numbers the program allows, so
    // frame_path is asked only for a frame in range.
    frame = std::clamp(frame, -FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT);
    const std::string path = frame_path(pattern, frame);
    // Only the last component is compared. Without a slash rfind gives npos, and npos + 1 wraps to
    // 0, which keeps the whole path.
    const std::string name = path.substr(path.rfind('/') + 1);
    if (frame_of_file_name(pattern, name) != frame) {
        broken("frame " + std::to_string(frame) + " named " + name + " does not read back", text);
    }
    // Any other name reads as a frame only when that frame is named so.
    if (auto other = frame_of_file_name(pattern, frame_text)) {
        // Guards against loose reading: where frame 12 is named with "0012", a name with a bare
        // "12" must not be taken for it.
        const std::string named = frame_path(pattern, *other);
        if (named.substr(named.rfind('/') + 1) != frame_text) {
            broken("a file name reads as a frame that is named otherwise", text);
        }
    }
}

void frame_list(const std::string& text) {
    const auto [list, chunk_text] = split_line(text);
    const FrameList parsed = parse_frame_list("--frames", list);
    // One range over every allowed number makes all frames count as there, so `present` is the
    // whole list written out. The checks below all measure against it.
    const std::vector<int32_t> frames =
        share_frames(parsed, Chunk{}, {{-FRAME_NUMBER_LIMIT, FRAME_NUMBER_LIMIT}}).present;
    for (size_t i = 1; i < frames.size(); ++i) {
        // Using >= catches a repeated frame as well as a descending one.
        if (frames[i - 1] >= frames[i]) broken("a frame list is not ascending", text);
    }
    if (int64_t(frames.size()) != frame_list_size(parsed)) broken("a list's size is wrong", text);
    // Called for its exceptions alone; the text is not looked at.
    missing_frames_text(missing_frames(frames));
    // The environment a Slurm task sees, from the second line: NAME=VALUE lines.
    std::map<std::string, std::string> environment;
    size_t at = 0;
    const std::string& rest = chunk_text;
    // With <= an empty rest still gets one pass, on an empty line. After the last line `at`
    // becomes size + 1, which ends the loop.
    while (at <= rest.size()) {
        size_t end = rest.find('\n', at);
        if (end == std::string::npos) end = rest.size();
        const std::string line = rest.substr(at, end - at);
        // The first '=' splits, so a value may hold more of them. Lines without one are dropped,
        // and a repeated name keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            environment[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    const EnvironmentLookup lookup = [&environment](const std::string& name) {
        auto found = environment.find(name);
        return found == environment.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
    };
    const std::string first = split_line(chunk_text).first;
    // One input format serves both forms: a first line with '=' is an environment line and selects
    // "slurm", anything else is itself the chunk's text.
    const Chunk chunk =
        parse_chunk("--chunk", first.find('=') != std::string::npos ? "slurm" : first, lookup);
    // The chunks of the count share out the list: contiguous and in order, every frame in one,
    // sizes within one of each other and the larger ones first.
    if (chunk.count <= 64) {
        // For example, 10 frames in 4 chunks must give sizes 3, 3, 2, 2, and 3 frames in 5 chunks
        // 1, 1, 1, 0, 0: empty chunks are allowed, but only at the end.
        size_t next = 0;
        size_t previous = frames.size();
        size_t smallest = frames.size();
        for (int32_t k = 1; k <= chunk.count; ++k) {
            const ChunkSpan span = chunk_span(frames.size(), Chunk{k, chunk.count});
            // Must come before the subtraction, which is unsigned and would wrap if a span ended
            // before it began.
            if (span.begin != next || span.end < span.begin) broken("chunks out of order", text);
            const size_t n = span.end - span.begin;
            if (n > previous) broken("a later chunk is larger", text);
            previous = n;
            smallest = std::min(smallest, n);
            next = span.end;
        }
        if (next != frames.size()) broken("chunks leave frames out", text);
        // The first chunk begins at 0, so its end is its size, and since sizes never grow it is
        // the largest. With 10 frames in 4 chunks: 3 against 2 + 1, which passes.
        if (chunk_span(frames.size(), Chunk{1, chunk.count}).end > smallest + 1) {
            broken("chunk sizes differ by more than one", text);
        }
    }
    // Its share with only every other frame there: those there and those missing make it up.
    std::vector<int32_t> odd;
    // Tests against 0 and not 1 because the remainder of a negative odd frame is -1 in C++.
    for (int32_t f : frames)
        if (f % 2 != 0) odd.push_back(f);
    const FrameShare share = share_frames(parsed, chunk, frame_ranges(odd));
    const ChunkSpan span = chunk_span(frames.size(), chunk);
    // For frames 1 to 10 and chunk 1 of 2, the span holds 1 to 5: present 1, 3, 5 and missing 2,
    // 4, so 3 + 2 must equal 5.
    if (share.size != int64_t(span.end - span.begin) ||
        int64_t(share.present.size()) + share.missing.count != share.size)
        broken("a share's frames do not add up", text);
}

// The first line is a frame rate, the second is tried both as a frame number and as a key time. A
// refused rate ends the run, as every conversion needs one.
void times(const std::string& text) {
    const auto [fps_text_line, time_text] = split_line(text);
    const FrameRate rate = parse_fps("--fps", fps_text_line);
    fps_text(rate);
    const int32_t limit = host_frame_limit(rate);
    int32_t frame = 0;
    try {
        frame = parse_int("--frame", time_text);
    } catch (const AppError&) {
    }
    // The way back is promised only for frames within the rate's limit on either side of 0; others
    // are skipped.
    if (frame >= -limit && frame <= limit) {
        const int32_t time = frame_to_host_time(frame, rate);
        if (host_time_to_frame(time, rate) != frame)
            broken("a frame's time is another frame", text);
        if (seconds_to_host_time(host_time_to_seconds(time, rate), rate) != time) {
            broken("a host time does not convert back from its seconds", text);
        }
    }
    // Comes last because it may throw a refusal, which would cut off the checks above.
    key_time_to_host_time("--keyframe", parse_key_time("--keyframe", time_text), rate);
}

// Most cases only look for a wrong kind of exception and drop the value. The background case also
// compares two parsers on the same text.
void command_line(int which, const std::string& text) {
    Ratio x{}, y{};
    switch (which) {
        case 0:
            parse_space("--space", text);
            return;
        case 1:
            parse_downsample("--downsample", text, x, y);
            return;
        case 2: {
            // A colour --key-colour takes is the same colour as a --background.
            std::optional<std::array<uint8_t, 3>> colour;
            try {
                colour = parse_colour("--key-colour", text);
            } catch (const AppError& e) {
                // This refusal is swallowed here so that parse_background still gets the text, so
                // its message must be checked here too.
                if (e.what()[0] == '\0') broken("an error without a message", text);
            }
            const Background background = parse_background("--background", text);
            if (colour && (background.checker || background.red != (*colour)[0] ||
                           background.green != (*colour)[1] || background.blue != (*colour)[2]))
                broken("a colour read otherwise as a background", text);
            return;
        }
        case 3:
            parse_pick("--pick", text);
            return;
        case 4:
            parse_drag("--drag", text);
            return;
        case 5:
            parse_seconds("--time", text);
            return;
        case 6:
            parse_keyframe("--keyframe", text);
            return;
        case 7:
            parse_int("--row", text);
            return;
        case 8:
            parse_tool("--tool", text);
            return;
        default:
            parse_ratio("--downsample", text);
            return;
    }
}

// Counts the cases of command_line, its default included. A parser added there needs this raised,
// or the selector values no longer line up.
constexpr int COMMAND_LINE_PARSERS = 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The values 0 to 9 go to command_line and 10 to 13 to the four larger checks. A first byte of
    // 27 gives 27 % 14 = 13, and 13 - 10 = 3 picks times.
    const int which = data[0] % (COMMAND_LINE_PARSERS + 4);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (which - COMMAND_LINE_PARSERS) {
            case 0:
                settings(text);
                break;
            case 1:
                frame_pattern(text);
                break;
            case 2:
                frame_list(text);
                break;
            case 3:
                times(text);
                break;
            // Reached with a negative difference, so `which` itself is still the case number
            // command_line expects.
            default:
                command_line(which, text);
                break;
        }
    } catch (const AppError& e) {
        // The program's own error is the one exception that passes, provided it says something.
        if (e.what()[0] == '\0') broken("an error without a message", text);
    } catch (const std::exception& e) {
        broken(std::string("an exception other than the program's error: ") + e.what(), text);
    } catch (...) {
        broken("an exception other than the program's error", text);
    }
    return 0;
}
