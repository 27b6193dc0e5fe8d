// Settings files: their text, exact round trips, and every file that is refused.
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/values.h"
#include "shots_support.h"
#include "support/case_names.h"

namespace shots_test {
namespace {

using namespace huesift_app;
using test_support::operator<<;

// Leaves the key space and finishing unset, so the tests that set one of them start from a record
// without it. It also leaves the times field at its default, which has to be frames, since the
// writer refuses keyframes in seconds.
SettingsRecord small_record() {
    SettingsRecord r;
    r.module_name = "Huesift";
    r.module_version = "1.0";
    // Out of order on purpose: the file lists parameters as the program does.
    r.parameters = {
        {"min1", 30, {{1.5, 60}, {0, 30}}}, {"color_space", 2, {}}, {"fuzziness", 12.5, {}}};
    // The rate is kept as a fraction and written as the text "30000/1001", since no short decimal
    // states it exactly.
    r.fps = FrameRate{30000, 1001};
    return r;
}

TEST(SettingsText, IsStablePrettyAndEndsInANewline) {
    // The whole text is compared, so a change of indent, key order or number format fails here.
    // The record gives min1 first with its keyframes at 1.5 then 0; the text has fuzziness,
    // color_space, min1, and frame 0 before 1.5. The colour space 2 is written by its name "yuv",
    // 30 has no ".0", and the unset key space and finishing leave no line at all.
    EXPECT_EQ(settings_to_json(small_record()), R"({
    "format": "huesift-settings",
    "version": 2,
    "module": {
        "name": "Huesift",
        "version": "1.0"
    },
    "fps": "30000/1001",
    "parameters": {
        "fuzziness": {
            "value": 12.5,
            "keyframes": []
        },
        "color_space": {
            "value": "yuv",
            "keyframes": []
        },
        "min1": {
            "value": 30,
            "keyframes": [
                {
                    "frame": 0,
                    "value": 30
                },
                {
                    "frame": 1.5,
                    "value": 60
                }
            ]
        }
    }
}
)");
}

// Compares by position, so it suits records whose parameters are already in the program's order
// and whose keyframes are already sorted by time. A record like small_record, which the writer
// reorders, would differ from its own copy here. The key space and the finishing are not compared;
// they have tests of their own.
void expect_same(const SettingsRecord& a, const SettingsRecord& b) {
    EXPECT_EQ(a.module_name, b.module_name);
    EXPECT_EQ(a.module_version, b.module_version);
    EXPECT_EQ(a.times, b.times);
    EXPECT_EQ(a.fps, b.fps);
    // The sizes are asserted before the loop, because a shorter b would be indexed past its end.
    // An ASSERT in a helper returns from the helper, and the calling test goes on.
    ASSERT_EQ(a.parameters.size(), b.parameters.size());
    for (size_t i = 0; i < a.parameters.size(); ++i) {
        const SettingsParameter &p = a.parameters[i], &q = b.parameters[i];
        EXPECT_EQ(p.name, q.name);
        // Plain equality of doubles with no tolerance: a value one step away from the original is
        // a failure.
        EXPECT_EQ(p.value, q.value) << p.name;
        ASSERT_EQ(p.keyframes.size(), q.keyframes.size()) << p.name;
        for (size_t k = 0; k < p.keyframes.size(); ++k) {
            // Asserted rather than expected, so the first keyframe that differs ends the
            // comparison instead of printing a line for each one after it.
            ASSERT_EQ(p.keyframes[k].time, q.keyframes[k].time) << p.name << " " << k;
            ASSERT_EQ(p.keyframes[k].value, q.keyframes[k].value) << p.name << " " << k;
        }
    }
}

// Every parameter, with values that only a shortest exact decimal keeps: a write then a read
// gives the same doubles, and writing that again gives the same text.
TEST(SettingsRoundTrip, KeepsEveryValueExactly) {
    // Chosen for what a careless number format loses: thirds need up to 17 significant digits,
    // 5e-324 is the smallest double above zero and max the largest, 9007199254740992 is 2^53 and
    // the next double after it is 2 higher, and 1152921504606846976 is 2^60, which a writer might
    // turn into an integer or an exponent.
    const double tricky[] = {0,
                             -0.5,
                             0.1,
                             1.0 / 3,
                             2.0 / 3,
                             1e-300,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             9007199254740992.0,
                             9007199254740994.0,
                             1152921504606846976.0,
                             123456789.123,
                             -255};
    SettingsRecord r;
    // The quotes have to be escaped in JSON and the last two bytes are one UTF-8 letter, so this
    // covers text as the numbers below cover doubles. That it reads back also shows that the
    // reader takes a module name other than "Huesift".
    r.module_name = "Huesift \"test\" \xc3\xa9";
    r.module_version = "1.0b2";
    // Runs on across the parameters, so neighbours get different values and a mix-up between two
    // of them shows.
    size_t next = 0;
    for (const ParamName& name : param_names()) {
        SettingsParameter p{name.name, tricky[next++ % std::size(tricky)], {}};
        // Every parameter gets the full set of values as keyframes, whatever its own value is. The
        // times k * 0.1 + 1/7 rise with k, so they are distinct and already sorted, as expect_same
        // needs, and they have no short decimal form either.
        for (size_t k = 0; k < std::size(tricky); ++k)
            p.keyframes.push_back({static_cast<double>(k) * 0.1 + 1.0 / 7, tricky[k]});
        r.parameters.push_back(p);
    }
    // The loop gave this parameter -0.5, which names no colour space. Index 1 relies on
    // param_names() listing color_space second.
    r.parameters[1].value = 3;  // color_space, written "rgb"
    // Folds the keyframe values into 0 up to but not including 9: -255 becomes 255 - 28 * 9 = 3,
    // which has a space's name, while -0.5 becomes 0.5, which has none. Both sorts must come back
    // as the same double.
    for (SettingsKeyframe& k : r.parameters[1].keyframes)
        k.value = std::fmod(std::fabs(k.value), 9);

    // The second write is compared as text as well, which would catch a difference that comparing
    // doubles cannot see, such as 0 against -0, or a field that expect_same leaves out.
    const std::string text = settings_to_json(r);
    const SettingsRecord back = settings_from_json(text, "shot.json");
    expect_same(back, r);
    EXPECT_EQ(settings_to_json(back), text);
}

// Keyframes on every frame of a long shot, and on the unit after it, at each rate and for a
// shot numbered from 0 and from 1001: a version 2 file (frames from the shot's first frame)
// brings them back on the same host times, and a version 1 file (seconds, frame number N at
// N / fps) on the times of the frames those seconds named.
TEST(SettingsRoundTrip, KeepsKeyframeTimesToTheHostsUnitAtEveryRate) {
    // Two kinds of rate: with a denominator of 1 a frame is one host unit, and with 1001 a frame
    // is 1001 units, so a keyframe can lie between two frames.
    for (const FrameRate rate : {FrameRate{24, 1}, FrameRate{25, 1}, FrameRate{30000, 1001},
                                 FrameRate{60000, 1001}, FrameRate{24000, 1001}}) {
        // The same keyframes stated twice, in frames and in seconds, to be placed on the same
        // clock below. Only the first goes through JSON text, since the writer refuses seconds.
        SettingsParameter frames{"min2", 0, {}}, seconds{"min2", 0, {}};
        std::vector<int32_t> times;
        for (int32_t frame = 0; frame <= 100000; ++frame) {
            // A frame's start, and the unit after it where the clock has one.
            for (int32_t t : {frame * rate.den, frame * rate.den + (rate.den > 1 ? 1 : 0)}) {
                // With a denominator of 1 the pair holds the same time twice, and a repeated host
                // time would be refused, so the second is dropped. Frame 2 gives 2 alone at 25/1,
                // but 2002 and 2003 at 30000/1001. The largest time, 100000 * 1001 + 1 =
                // 100100001, still fits an int32_t.
                if (!times.empty() && times.back() == t) continue;
                times.push_back(t);
                // The unit after a frame becomes a fraction that is not exact in binary: 2003 /
                // 1001 is about 2.000999. Multiplying by the denominator and rounding must give
                // 2003 again, not 2002 or 2004.
                frames.keyframes.push_back({double(t) / rate.den, double(frame % 256)});
                seconds.keyframes.push_back({host_time_to_seconds(t, rate), double(frame % 256)});
            }
        }
        // After the parameters come the times, the rate, the key space and the finishing, set by
        // position. An empty times field means frames here; were it seconds, the write on the next
        // line would throw.
        SettingsRecord r{"Huesift", "1.0", {frames}, {}, {}, "", {}};
        const SettingsRecord back = settings_from_json(settings_to_json(r), "shot.json");
        ASSERT_EQ(back.parameters.size(), 1u);
        // The text is read once and then placed on two clocks, since the file says nothing of the
        // shot's first frame.
        for (const int32_t start : {0, 1001}) {
            const ShotClock clock{rate, start};
            // Frames are counted from the shot's first frame, so the result must be the same for
            // both starts.
            const auto keys =
                keyframes_on_clock(back.parameters[0], back.times, clock, "shot.json");
            // Seconds count from frame number 0, while host time 0 is the shot's first frame, so
            // the start is taken off. At 24/1 from 1001, the keyframe at 1001/24 s lands on host
            // time 0 and the one at 0 s on -1001. At 30000/1001 the shift is 1001 * 1001 = 1002001
            // units. Keyframes before the shot are kept, with negative times.
            const auto old =
                keyframes_on_clock(seconds, KeyframeTimes::seconds, clock, "shot.json");
            ASSERT_EQ(keys.size(), times.size());
            ASSERT_EQ(old.size(), times.size());
            for (size_t i = 0; i < keys.size(); ++i) {
                ASSERT_EQ(keys[i].time, times[i]) << rate.num << "/" << rate.den << " key " << i;
                ASSERT_EQ(keys[i].value, frames.keyframes[i].value);
                ASSERT_EQ(old[i].time, times[i] - start * rate.den)
                    << rate.num << "/" << rate.den << " from " << start << " key " << i;
            }
        }
    }
}

TEST(SettingsRead, TakesWhatAHandWrittenFileMaySay) {
    // Has what a person may write and the program does not: top-level keys and keyframes in
    // another order, a space by name in any mix of capitals or by number, and a parameter without
    // a keyframes list.
    const SettingsRecord r = settings_from_json(R"({
        "parameters": {
            "max3": {"value": 200},
            "color_space": {"keyframes": [{"value": "RGB", "time": 2}, {"time": 1, "value": 1}],
                            "value": "Lab"}
        },
        "module": {"version": "0.9", "name": "Huesift"},
        "version": 1,
        "format": "huesift-settings"
    })",
                                                "hand.json");
    EXPECT_EQ(r.module_name, "Huesift");
    EXPECT_EQ(r.module_version, "0.9");
    // Parameters the file leaves out stay out of the record; the reader does not fill them in with
    // defaults.
    ASSERT_EQ(r.parameters.size(), 2u);
    EXPECT_EQ(r.parameters[0].name, "color_space");  // in the program's order
    // "Lab" and "RGB" read as "lab" and "rgb" do, giving 1 and 3.
    EXPECT_EQ(r.parameters[0].value, 1);
    ASSERT_EQ(r.parameters[0].keyframes.size(), 2u);
    EXPECT_EQ(r.times, KeyframeTimes::seconds);       // version 1's
    EXPECT_EQ(r.parameters[0].keyframes[0].time, 1);  // by time
    EXPECT_EQ(r.parameters[0].keyframes[0].value, 1);
    EXPECT_EQ(r.parameters[0].keyframes[1].time, 2);
    EXPECT_EQ(r.parameters[0].keyframes[1].value, 3);
    EXPECT_EQ(r.parameters[1].name, "max3");
    EXPECT_EQ(r.parameters[1].value, 200);
    // A missing list and an empty list come to the same thing, while a missing 'value' is refused.
    EXPECT_TRUE(r.parameters[1].keyframes.empty());
}

// Version 2 counts frames from the shot's first frame: before it is a negative frame, between
// two a fraction, and "fps" is optional.
TEST(SettingsRead, TakesFramesFromTheShotsFirstFrame) {
    // A printf format: the one %s takes the whole "fps" entry. Each entry brings its own trailing
    // comma, so the empty one still leaves valid JSON. A percent sign added to this text would
    // have to be doubled.
    const char* const text = R"({"format": "huesift-settings", "version": 2, %s
        "module": {"name": "Huesift", "version": "1.0"},
        "parameters": {"min1": {"value": 1, "keyframes": [{"frame": 12.5, "value": 2},
                                                          {"value": 3, "frame": -4}]}}})";
    // The type is spelled out in each pair because a braced list in a range-for needs elements of
    // one type. The rate may be text holding a fraction or a plain number, and 25 becomes 25/1.
    for (const auto& [fps, rate] :
         {std::pair{"", std::optional<FrameRate>{}},
          std::pair{R"("fps": "30000/1001",)", std::optional<FrameRate>{FrameRate{30000, 1001}}},
          std::pair{R"("fps": 25,)", std::optional<FrameRate>{FrameRate{25, 1}}}}) {
        // snprintf cuts what does not fit, and the cut text would then be refused as invalid JSON.
        // Enlarge the buffer if the text grows towards 512 bytes.
        char file[512];
        std::snprintf(file, sizeof file, text, fps);
        const SettingsRecord r = settings_from_json(file, "hand.json");
        EXPECT_EQ(r.times, KeyframeTimes::frames_from_start);
        // Without "fps" the rate stays empty rather than taking a default, so a caller can tell
        // that the file did not state one.
        EXPECT_EQ(r.fps, rate) << fps;
        ASSERT_EQ(r.parameters.size(), 1u);
        ASSERT_EQ(r.parameters[0].keyframes.size(), 2u);
        // Sorted by frame, although the file gives 12.5 first. A negative frame is accepted here,
        // whereas a negative time in a version 1 file is refused.
        EXPECT_EQ(r.parameters[0].keyframes[0].time, -4);
        EXPECT_EQ(r.parameters[0].keyframes[1].time, 12.5);
    }
}

// ---- Refusals -----------------------------------------------------------------------------

// A valid file with `parameters` as its parameters object.
std::string file_with(const std::string& parameters) {
    // The layout matters to the cases below. The text begins with the brace itself, so insert(1,
    // ...) adds a key at the top level, and `parameters` starts on the third line, which is the
    // line the trailing_text case expects in its message.
    return R"({"format": "huesift-settings", "version": 1,
               "module": {"name": "Huesift", "version": "1.0"},
               "parameters": )" +
           parameters + "}";
}

// A valid version 2 file with `parameters`, and `extra` ("KEY": VALUE, ) among its keys.
std::string file_v2_with(const std::string& parameters, const std::string& extra = "") {
    // `extra` must be empty or end in a comma, as it stands between the version and the module.
    return R"({"format": "huesift-settings", "version": 2, )" + extra +
           R"("module": {"name": "Huesift", "version": "1.0"}, "parameters": )" + parameters + "}";
}

// A version 1 file, so the keyframes given here are expected to use "time" and not "frame".
std::string file_with_keyframes(const std::string& keyframes) {
    return file_with(R"({"min1": {"value": 1, "keyframes": )" + keyframes + "}}");
}

// A version 2 file with `finishing` as its finishing object.
std::string file_with_finishing(const std::string& finishing) {
    // Adds the comma that file_v2_with needs after `extra`. The parameters are empty, so a refusal
    // can come from the finishing alone.
    return file_v2_with("{}", R"("finishing": )" + finishing + ", ");
}

// The shape is the sole one in its list, which is why the messages expected for it begin with
// finishing.shapes[0].
std::string file_with_shape(const std::string& shape) {
    return file_with_finishing(R"({"shapes": [)" + shape + "]}");
}

// `text` is the whole file to be read, and `names` is a part of the message that must name the
// problem, often cut from its middle. `text` is a std::string because most rows build it from the
// helpers above.
struct RefusedCase {
    const char* name;
    std::string text;
    std::string names;
};

class RefusedSettings : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettings, InOneLineNamingTheFileAndTheProblem) {
    const RefusedCase& c = GetParam();
    // The missing or malformed file content counts as a bad argument, not as a failed run, so the
    // exit code is checked together with the message.
    const std::string message =
        refusal([&] { settings_from_json(c.text, "shot.json"); }, EXIT_BAD_ARGUMENTS, c.names);
    // rfind from position 0 can match only at the start, so this asks that the message begin with
    // the file's name as it was passed in.
    EXPECT_EQ(message.rfind("settings 'shot.json': ", 0), 0u) << message;
}

// Has no opening brace and ends in a comma, so a row puts a brace before it and must add at least
// one more key. Rows start with std::string because two plain literals cannot be joined with +.
const char* const HEADER = R"("format": "huesift-settings", "version": 1, )";

// Several rows also fix the order of the checks: {"format": 1} is refused for its format though it
// has no version, and version 3 for its version though it has no module. Duplicates are found by
// number, not by spelling, so 1.5 and 1.50, or 3 and 3.0, clash. Parameter keyframes may come in
// any order, but a shape's keys out of order are refused. In the unclosed row, the second line
// holds 12 characters, hence column 13.
const RefusedCase REFUSED[] = {
    {"empty", "", "is not valid JSON: parse error at line 1, column 1"},
    {"unclosed", "{\n  \"format\": ", "is not valid JSON: parse error at line 2, column 13"},
    {"trailing_text", file_with("{}") + " x", "is not valid JSON: parse error at line 3"},
    {"number_overflow", file_with(R"({"min1": {"value": 1e400}})"),
     "is not valid JSON: number overflow parsing '1e400'"},
    {"nan_literal", file_with(R"({"min1": {"value": NaN}})"), "is not valid JSON: parse error"},
    {"top_level_array", "[]", "is not a settings object"},
    {"no_format", R"({"version": 1})",
     "is not a huesift settings file (its \"format\" is "
     "missing, not \"huesift-settings\")"},
    {"other_format", R"({"format": "other-tool", "version": 1})",
     "(its \"format\" is \"other-tool\", not"},
    {"format_not_text", R"({"format": 1})", "(its \"format\" is 1, not"},
    {"no_version", R"({"format": "huesift-settings"})", "the file has no 'version'"},
    {"newer_version", R"({"format": "huesift-settings", "version": 3})",
     "is of settings version 3, newer than this huesift reads (2)"},
    {"version_zero", R"({"format": "huesift-settings", "version": 0})",
     "has the version 0, not a whole number of 1 or more"},
    {"version_text", R"({"format": "huesift-settings", "version": "1"})",
     "has the version \"1\", not a whole number"},
    {"version_fraction", R"({"format": "huesift-settings", "version": 1.5})",
     "has the version 1.5, not a whole number"},
    {"unknown_top_key", file_with("{}").insert(1, R"("paramters": {}, )"),
     "the file has the unknown key 'paramters'"},
    // The key space came with version 2; a version 1 file keys in the input's own space.
    {"key_space_in_version_1", file_with("{}").insert(1, R"("key_space": "sRGB", )"),
     "the file has the unknown key 'key_space'"},
    {"key_space_not_text", file_v2_with("{}", R"("key_space": 1, )"), "key_space is not text"},
    {"key_space_empty", file_v2_with("{}", R"("key_space": "", )"), "has an empty \"key_space\""},
    {"key_twice", std::string("{") + HEADER + R"("format": "huesift-settings"})",
     "the key 'format' is given twice in the top level"},
    {"parameter_twice", file_with(R"({"min1": {"value": 1}, "min1": {"value": 2}})"),
     "the key 'min1' is given twice in 'parameters'"},
    {"value_twice", file_with(R"({"min1": {"value": 1, "value": 2}})"),
     "the key 'value' is given twice in 'min1'"},
    {"no_module", std::string("{") + HEADER + R"("parameters": {}})", "the file has no 'module'"},
    {"module_not_object", std::string("{") + HEADER + R"("module": "Huesift", "parameters": {}})",
     "module is not an object"},
    {"module_name_missing", std::string("{") + HEADER + R"("module": {"version": "1"}})",
     "module has no 'name'"},
    {"module_version_number",
     std::string("{") + HEADER + R"("module": {"name": "Huesift", "version": 1}})",
     "module.version is not text"},
    {"module_unknown_key",
     std::string("{") + HEADER + R"("module": {"name": "H", "version": "1", "date": 3}})",
     "module has the unknown key 'date'"},
    {"no_parameters",
     std::string("{") + HEADER + R"("module": {"name": "Huesift", "version": "1.0"}})",
     "the file has no 'parameters'"},
    {"parameters_list", file_with("[]"), "parameters is not an object"},
    {"unknown_parameter", file_with(R"({"fuzzyness": {"value": 1}})"),
     "names the unknown parameter 'fuzzyness' (known: fuzziness, color_space, min1, max1, min2, "
     "max2, min3, max3)"},
    {"parameter_not_object", file_with(R"({"min1": 5})"),
     "parameters.min1 is not an object {\"value\", \"keyframes\"}"},
    {"parameter_no_value", file_with(R"({"min1": {"keyframes": []}})"),
     "parameters.min1 has no 'value'"},
    {"parameter_unknown_key", file_with(R"({"min1": {"valeu": 1, "value": 1}})"),
     "parameters.min1 has the unknown key 'valeu'"},
    {"value_text", file_with(R"({"min1": {"value": "20"}})"),
     "parameters.min1.value is \"20\", not a number"},
    {"value_bool", file_with(R"({"min1": {"value": true}})"),
     "parameters.min1.value is true, not a number"},
    {"value_null", file_with(R"({"min1": {"value": null}})"),
     "parameters.min1.value is null, not a number"},
    {"value_list", file_with(R"({"min1": {"value": [1]}})"),
     "parameters.min1.value is [1], not a number"},
    {"space_unknown", file_with(R"({"color_space": {"value": "hsv"}})"),
     "parameters.color_space.value is \"hsv\", not a colour space (lab, yuv or rgb)"},
    {"space_name_elsewhere", file_with(R"({"min1": {"value": "lab"}})"),
     "parameters.min1.value is \"lab\", not a number"},
    {"keyframes_object", file_with_keyframes(R"({"time": 0, "value": 1})"),
     "parameters.min1.keyframes is not a list of {\"time\", \"value\"}"},
    {"keyframe_number", file_with_keyframes("[0]"),
     "parameters.min1.keyframes[0] is not a keyframe {\"time\", \"value\"}"},
    {"keyframe_pair", file_with_keyframes("[[0, 1]]"),
     "parameters.min1.keyframes[0] is not a keyframe"},
    {"keyframe_no_time", file_with_keyframes(R"([{"value": 1}])"),
     "parameters.min1.keyframes[0] has no 'time'"},
    {"keyframe_no_value", file_with_keyframes(R"([{"time": 1}, {"time": 2}])"),
     "parameters.min1.keyframes[0] has no 'value'"},
    {"keyframe_unknown_key", file_with_keyframes(R"([{"time": 1, "value": 2, "ease": 1}])"),
     "parameters.min1.keyframes[0] has the unknown key 'ease'"},
    {"keyframe_time_negative",
     file_with_keyframes(R"([{"time": 0, "value": 2}, {"time": -0.5, "value": 2}])"),
     "parameters.min1.keyframes[1].time is -0.5, before 0"},
    {"keyframe_time_text", file_with_keyframes(R"([{"time": "1.5", "value": 2}])"),
     "parameters.min1.keyframes[0].time is \"1.5\", not a number"},
    {"keyframe_time_overflow", file_with_keyframes(R"([{"time": 1e999, "value": 2}])"),
     "number overflow parsing '1e999'"},
    {"keyframe_value_text", file_with_keyframes(R"([{"time": 1, "value": "x"}])"),
     "parameters.min1.keyframes[0].value is \"x\", not a number"},
    {"keyframes_same_time",
     file_with_keyframes(
         R"([{"time": 1.5, "value": 2}, {"time": 0, "value": 2}, {"time": 1.50, "value": 3}])"),
     "parameters.min1.keyframes has two keyframes at 1.5 s"},
    {"keyframes_same_time_written_apart",
     file_with_keyframes(R"([{"time": 0, "value": 2}, {"time": 0.0, "value": 3}])"),
     "has two keyframes at 0 s"},
    {"fps_in_version_1", file_with("{}").insert(1, R"("fps": 24, )"),
     "the file has the unknown key 'fps'"},
    {"v2_fps_zero", file_v2_with("{}", R"("fps": 0, )"), "fps"},
    {"v2_fps_words", file_v2_with("{}", R"("fps": "fast", )"), "fps"},
    {"v2_fps_list", file_v2_with("{}", R"("fps": [24], )"), "fps is [24], not a frame rate"},
    {"v2_keyframe_time_key",
     file_v2_with(R"({"min1": {"value": 1, "keyframes": [{"time": 0, "value": 1}]}})"),
     "parameters.min1.keyframes[0] has the unknown key 'time'"},
    {"v2_keyframes_object",
     file_v2_with(R"({"min1": {"value": 1, "keyframes": {"frame": 0, "value": 1}}})"),
     "parameters.min1.keyframes is not a list of {\"frame\", \"value\"}"},
    {"v2_keyframes_same_frame",
     file_v2_with(
         R"({"min1": {"value": 1, "keyframes": [{"frame": 3, "value": 1}, {"frame": 3.0, "value": 2}]}})"),
     "parameters.min1.keyframes has two keyframes at frame 3"},
    {"v2_frame_text",
     file_v2_with(R"({"min1": {"value": 1, "keyframes": [{"frame": "3", "value": 1}]}})"),
     "parameters.min1.keyframes[0].frame is \"3\", not a number"},
    {"keyframe_twice_key",
     file_with_keyframes(R"([{"time": 0, "value": 1}, {"time": 1, "time": 2, "value": 3}])"),
     "the key 'time' is given twice in 'keyframes'"},
    // Version 1 had no finishing; version 2's is checked as the stages check it.
    {"finishing_in_version_1", file_with("{}").insert(1, R"("finishing": {}, )"),
     "the file has the unknown key 'finishing'"},
    {"finishing_not_object", file_with_finishing("[]"), "finishing is not an object"},
    {"finishing_unknown_stage", file_with_finishing(R"({"blur": {}})"),
     "finishing has the unknown key 'blur'"},
    {"levels_unknown_key", file_with_finishing(R"({"levels": {"gama": 2}})"),
     "finishing.levels has the unknown key 'gama'"},
    {"gamma_out_of_range", file_with_finishing(R"({"levels": {"gamma": 20}})"),
     "finishing.levels.gamma 20 is outside 0.1..10"},
    {"levels_crossed", file_with_finishing(R"({"levels": {"black": 0.6, "white": 0.4}})"),
     "finishing.levels.white 0.4 is not above levels.black 0.6"},
    {"choke_text", file_with_finishing(R"({"choke": {"amount": "1"}})"),
     "finishing.choke.amount is \"1\", not a number"},
    {"soften_negative", file_with_finishing(R"({"soften": {"radius": -1}})"),
     "finishing.soften.radius -1 is outside 0..100"},
    {"despill_limit_unknown", file_with_finishing(R"({"despill": {"limit": "max"}})"),
     "finishing.despill.limit is \"max\", not average or larger"},
    {"despill_screen_short", file_with_finishing(R"({"despill": {"screen": [0, 1]}})"),
     "finishing.despill.screen is [0,1], not a colour [red, green, blue]"},
    {"despill_screen_grey",
     file_with_finishing(R"({"despill": {"amount": 1, "screen": [0.5, 0.5, 0.5]}})"),
     "finishing.despill.screen 0.5,0.5,0.5 has no single largest channel"},
    {"shape_no_role", file_with_shape(R"({"kind": "polygon", "keys": []})"),
     "finishing.shapes[0] has no 'role'"},
    {"shape_role_unknown", file_with_shape(R"({"role": "matte", "kind": "polygon", "keys": []})"),
     "finishing.shapes[0].role is \"matte\", not garbage or holdout"},
    {"shape_no_keys", file_with_shape(R"({"role": "garbage", "kind": "polygon", "keys": []})"),
     "finishing.shapes[0].keys is empty"},
    {"shape_point_not_pair",
     file_with_shape(
         R"({"role": "garbage", "kind": "rectangle", "keys": [{"frame": 0, "points": [[0, 0], [1]]}]})"),
     "finishing.shapes[0].keys[0].points[1] is [1], not a point [x, y]"},
    {"rectangle_three_points",
     file_with_shape(
         R"({"role": "garbage", "kind": "rectangle", "keys": [{"frame": 0, "points": [[0, 0], [1, 1], [2, 2]]}]})"),
     "finishing.shapes[0].keys[0] has 3 points; a rectangle needs 2"},
    {"shape_key_in_seconds",
     file_with_shape(
         R"({"role": "holdout", "kind": "rectangle", "keys": [{"time": 1, "points": [[0, 0], [1, 1]]}]})"),
     "finishing.shapes[0].keys[0] has the unknown key 'time'"},
    {"shape_keys_out_of_order",
     file_with_shape(R"({"role": "holdout", "kind": "rectangle", "keys": [
         {"frame": 1, "points": [[0, 0], [1, 1]]}, {"frame": 0.5, "points": [[0, 0], [2, 2]]}]})"),
     "finishing.shapes[0].keys[1].time 0.5 is not after the key before (1)"},
};

// Makes one test of each row, so a new refusal needs a new row in REFUSED and no new test.
INSTANTIATE_TEST_SUITE_P(Files, RefusedSettings, ::testing::ValuesIn(REFUSED),
                         test_support::CaseName());

TEST(SettingsFinishing, ReadBackExactlyAndLeftOutMeansOff) {
    namespace hf = huesift_finish;
    SettingsRecord r = small_record();
    hf::FinishSettings f;
    // A polygon with two keys, the second on a fraction of a frame, and a feather; the rectangle
    // after it has one key of two points and no feather. Between them they use both roles and both
    // kinds.
    f.shapes.push_back(
        {hf::ShapeRole::holdout,
         hf::ShapeKind::polygon,
         2.5,
         {{0, {{1.25, 2}, {30, 2}, {16, 40.5}}}, {1.5, {{2, 2}, {31, 2}, {17, 41}}}}});
    f.shapes.push_back(
        {hf::ShapeRole::garbage, hf::ShapeKind::rectangle, 0, {{0, {{0, 0}, {64, 48}}}}});
    // Filled by position as black, white, gamma. White has to stay above black and gamma within
    // 0.1 to 10, or the reader would refuse the file.
    f.levels = {0.1, 0.65, 3};
    // Negative on purpose: the choke takes either sign, while a negative soften radius is refused.
    f.choke.amount = -0.25;
    f.soften.radius = 1.5;
    // Amount, limit, screen. Green at 0.8 is the single largest channel; a grey screen with an
    // amount of 1 would be refused on reading.
    f.despill = {0.75, hf::DespillLimit::larger, {0.1, 0.8, 0.2}};
    r.finishing = f;
    const SettingsRecord back = settings_from_json(settings_to_json(r), "f.json");
    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE(back.finishing);
    const hf::FinishSettings& g = *back.finishing;
    ASSERT_EQ(g.shapes.size(), 2u);
    // The sizes of the key and point lists are asserted on the way down, so no index runs past
    // what was read.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(g.shapes[i].role, f.shapes[i].role);
        EXPECT_EQ(g.shapes[i].kind, f.shapes[i].kind);
        EXPECT_EQ(g.shapes[i].feather, f.shapes[i].feather);
        ASSERT_EQ(g.shapes[i].keys.size(), f.shapes[i].keys.size());
        for (size_t k = 0; k < f.shapes[i].keys.size(); ++k) {
            EXPECT_EQ(g.shapes[i].keys[k].time, f.shapes[i].keys[k].time);
            ASSERT_EQ(g.shapes[i].keys[k].points.size(), f.shapes[i].keys[k].points.size());
            for (size_t p = 0; p < f.shapes[i].keys[k].points.size(); ++p) {
                EXPECT_EQ(g.shapes[i].keys[k].points[p].x, f.shapes[i].keys[k].points[p].x);
                EXPECT_EQ(g.shapes[i].keys[k].points[p].y, f.shapes[i].keys[k].points[p].y);
            }
        }
    }
    // Compared with the numbers themselves rather than with f, so that a change in the order of
    // the fields, which the positional fill above would follow silently, fails here.
    EXPECT_EQ(g.levels.black, 0.1);
    EXPECT_EQ(g.levels.white, 0.65);
    EXPECT_EQ(g.levels.gamma, 3);
    EXPECT_EQ(g.choke.amount, -0.25);
    EXPECT_EQ(g.soften.radius, 1.5);
    EXPECT_EQ(g.despill.amount, 0.75);
    EXPECT_EQ(g.despill.limit, hf::DespillLimit::larger);
    EXPECT_EQ(g.despill.screen, f.despill.screen);

    // A section or a field left out is that stage's neutral setting; a file without finishing,
    // of either version, has none.
    const SettingsRecord partial =
        settings_from_json(file_with_finishing(R"({"levels": {"white": 0.5}})"), "p.json");
    ASSERT_TRUE(partial.finishing);
    // Neutral levels are black 0, white 1 and gamma 1; the file changes white alone, and the other
    // two must come from the defaults.
    EXPECT_EQ(partial.finishing->levels.black, 0);
    EXPECT_EQ(partial.finishing->levels.white, 0.5);
    EXPECT_EQ(partial.finishing->levels.gamma, 1);
    // Levels are set but despill is left out, and that does not count as a change of colour.
    EXPECT_FALSE(hf::changes_colour(*partial.finishing));
    EXPECT_FALSE(settings_from_json(file_with("{}"), "old.json").finishing);
    // The writer leaves the key out when there is no finishing, so reading the file again gives an
    // empty optional and not a set of neutral stages.
    EXPECT_EQ(settings_to_json(small_record()).find("finishing"), std::string::npos);
}

// The key space is written when known and read back; a file without one (version 1) has "".
TEST(SettingsRoundTrip, KeepsTheKeySpace) {
    SettingsRecord r = small_record();
    r.key_space = "ACES - ACEScg";
    const std::string text = settings_to_json(r);
    // The search takes in the line before and after, so it fixes the place as well as the value:
    // at the top level, directly before the parameters.
    EXPECT_NE(text.find("\n    \"key_space\": \"ACES - ACEScg\",\n    \"parameters\""),
              std::string::npos)
        << text;
    EXPECT_EQ(settings_from_json(text, "shot.json").key_space, "ACES - ACEScg");
    // The reader refuses an empty "key_space" in a file, so "" in a record can only mean that the
    // file had none.
    EXPECT_EQ(settings_from_json(file_with("{}"), "old.json").key_space, "");
}

TEST(SettingsWrite, RefusesWhatCouldNotBeReadBack) {
    struct Case {
        const char* name;
        SettingsParameter parameter;
        const char* names;
    };
    // JSON has no way to write either of these, and the reader refuses a bare NaN, so the writer
    // has to stop before a file is made.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"unknown_name", {"min4", 1, {}}, "no parameter is named 'min4'"},
        {"value_nan", {"min1", nan, {}}, "min1 is not a finite number"},
        {"value_infinite", {"min1", inf, {}}, "min1 is not a finite number"},
        {"keyframe_value_nan", {"min1", 1, {{0, nan}}}, "min1's keyframe at frame 0"},
        {"keyframe_frame_infinite", {"min1", 1, {{inf, 1}}}, "min1 has a keyframe on a frame that"},
        {"keyframe_frame_nan", {"min1", 1, {{nan, 1}}}, "min1 has a keyframe on a frame that"},
    };
    for (const Case& c : cases) {
        // The exit code is that of a failed run, not of bad arguments: here the record is at
        // fault, not something the user typed.
        SettingsRecord r{"Huesift", "1.0", {c.parameter}, {}, {}, "", {}};
        const std::string message = refusal([&] { settings_to_json(r); }, EXIT_RUN_FAILED, c.names);
        EXPECT_EQ(message.rfind("cannot save the settings: ", 0), 0u) << c.name << ": " << message;
    }
    // Written out, this would be an object with the key 'min1' twice, which the reader refuses.
    SettingsRecord twice{"Huesift", "1.0", {{"min1", 1, {}}, {"min1", 2, {}}}, {}, {}, "", {}};
    refusal([&] { settings_to_json(twice); }, EXIT_RUN_FAILED, "'min1' is given twice");
    // A version 1 record's seconds are not frames: writing them as such would move them.
    SettingsRecord seconds{"Huesift", "1.0", {{"min1", 1, {{1, 2}}}}, KeyframeTimes::seconds, {},
                           "",        {}};
    // Unmarked, the keyframe at 1 s would read back as frame 1, which at 24 fps is 1/24 s.
    refusal([&] { settings_to_json(seconds); }, EXIT_RUN_FAILED, "keyframes are in seconds");
}

TEST(SettingsOnTheClock, KeyframesThatShareAHostTimeAreRefused) {
    // In host units the times are 0.01 * 25 = 0.25 and 0.02 * 25 = 0.5 at 25 fps, but 0.24 and
    // 0.48 at 24 fps.
    const SettingsParameter p{"min1", 0, {{0.01, 1}, {0.02, 2}}};
    // Fixes the unit to seconds and the file's name. The cases in frames further down call
    // keyframes_on_clock directly.
    const auto on = [&](const SettingsParameter& q, FrameRate rate, int32_t start) {
        return keyframes_on_clock(q, KeyframeTimes::seconds, ShotClock{rate, start}, "shot.json");
    };
    // At 25 fps they fall on units 0 and 1 (0.5 rounds up); at 24 fps both on unit 0.
    const auto keys = on(p, FrameRate{25, 1}, 0);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].time, 0);
    EXPECT_EQ(keys[1].time, 1);
    // Two keyframes cannot share one host time, so the read is refused rather than one of them
    // dropped. The message gives the time as units over units per second, 0/24.
    refusal(
        [&] {
            on(p, FrameRate{24, 1}, 0);
        },
        EXIT_BAD_ARGUMENTS,
        "settings 'shot.json': min1 has two keyframes on one host time, 0/24 s at 24 fps");
    // The clock has 30000 units a second at this rate, so 1e6 s is 3e10 units, far over the
    // int32_t limit of 2147483647.
    const SettingsParameter late{"max2", 0, {{1e6, 1}}};
    refusal(
        [&] {
            on(late, FrameRate{30000, 1001}, 0);
        },
        EXIT_BAD_ARGUMENTS, "settings 'shot.json': max2: the time 1e+06 s lies past the host's");
    // Frames: two a unit apart at 1/1001 s are two, half a unit apart one.
    const SettingsParameter near{"min1", 0, {{3, 1}, {3 + 1.0 / 1001, 2}}};
    // (3 + 1/1001) * 1001 = 3004, one unit after frame 3 at 3003. The start of 1001 does not enter
    // into it, as frames count from the shot's first frame.
    EXPECT_EQ(keyframes_on_clock(near, KeyframeTimes::frames_from_start,
                                 ShotClock{{30000, 1001}, 1001}, "shot.json")[1]
                  .time,
              3 * 1001 + 1);
    // At 30/1 a frame is a single unit, so 3 and 3.000999 both round to 3.
    refusal(
        [&] {
            keyframes_on_clock(near, KeyframeTimes::frames_from_start, ShotClock{{30, 1}, 0},
                               "shot.json");
        },
        EXIT_BAD_ARGUMENTS, "min1 has two keyframes on one host time, 3/30 s at 30 fps");
    // With one unit to a frame, 3e9 is already more than an int32_t holds. The message must print
    // the frame in full, as 3000000000 and not 3e+09.
    const SettingsParameter far{"max2", 0, {{3e9, 1}}};
    refusal(
        [&] {
            keyframes_on_clock(far, KeyframeTimes::frames_from_start, ShotClock{{24, 1}, 1001},
                               "shot.json");
        },
        EXIT_BAD_ARGUMENTS,
        "max2: the keyframe at frame 3000000000 lies past the host's clock at 24 fps for a shot "
        "from frame 1001");
}

TEST(SettingsFile, ReadsAFileAndNamesOneItCannotRead) {
    // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
    // the X's.
    char templ[] = "/tmp/huesift-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string dir = templ;
    const std::string path = dir + "/shot.json";
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the file is read.
    std::ofstream(path) << settings_to_json(small_record());

    const SettingsRecord r = read_settings_file(path);
    ASSERT_EQ(r.parameters.size(), 3u);
    // min1 comes first in small_record but last in the file, after fuzziness and color_space.
    EXPECT_EQ(r.parameters[2].keyframes.size(), 2u);

    // The file stands in for options: one that cannot be read is a usage error.
    refusal([&] { read_settings_file(dir + "/missing.json"); }, EXIT_BAD_ARGUMENTS,
            "cannot read settings '" + dir + "/missing.json': No such file or directory");
    // On Linux a folder can be opened for reading and fails at the first read, so a check of the
    // open alone would not find this.
    refusal([&] { read_settings_file(dir); }, EXIT_BAD_ARGUMENTS,
            "cannot read settings '" + dir + "': Is a directory");
    // Opening for output empties the file first, so nothing of the earlier settings is left. The
    // file can now be read but is not a settings file, and the message changes from "cannot read
    // settings" to the "settings '...':" of a refused text.
    std::ofstream(path) << "{\"format\": 3}";
    refusal([&] { read_settings_file(path); }, EXIT_BAD_ARGUMENTS,
            "settings '" + path + "': is not a huesift settings file");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace shots_test
