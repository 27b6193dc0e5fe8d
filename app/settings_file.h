// Settings files: every parameter of a run, with its keyframes, as JSON, so that a key tuned
// once renders the same anywhere.
//
//   {
//       "format": "huesift-settings",
//       "version": 2,
//       "module": {"name": "Huesift", "version": "1.0"},
//       "key_space": "sRGB",
//       "parameters": {
//           "fuzziness": {"value": 20, "keyframes": []},
//           "color_space": {"value": "lab", "keyframes": []},
//           "min1": {"value": 30, "keyframes": [{"time": 0, "value": 30},
//                                              {"time": 1.5, "value": 60}]},
//           ...
//       }
//   }
//
// Parameters go by the program's names (param_names() in session/param_names.h). Times are in
// seconds, so that a file keeps its meaning at any frame rate; values are numbers, and color_space
// also takes "lab", "yuv" or "rgb" (written so for 1 to 3). A file may leave parameters out; the
// run then keeps their values from elsewhere. "keyframes" may be left out for none.
//
// "key_space" (from version 2) is the colour space the layer was keyed in (app/colour.h), which
// the ranges are numbers of: a run that reads the file keys in it unless --key-space names
// another. A version 1 file has none: its ranges are of the layer narrowed from the input's own
// values, so it keys in the input's own space, as it did when it was written.
//
// Reading checks the file's form and nothing more: whether a value lies in the range the
// module declares is checked by the program against what the host received, as for values
// from the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_time.h"

namespace huesift_app {

constexpr const char* SETTINGS_FORMAT = "huesift-settings";
// The version this program writes and the newest it reads.
constexpr int32_t SETTINGS_VERSION = 2;

struct SettingsKeyframe {
    double seconds = 0;
    double value = 0;
};

struct SettingsParameter {
    std::string name;                         // the program's name, e.g. "min1"
    double value = 0;                         // color_space as 1, 2 or 3 (lab, yuv, rgb)
    std::vector<SettingsKeyframe> keyframes;  // ascending by time once read
};

struct SettingsRecord {
    std::string module_name;
    std::string module_version;
    std::vector<SettingsParameter> parameters;
    std::string key_space;  // "" (a version 1 file): the input's own space
};

// The file's text: pretty, with the keys in the order shown above, parameters in the order of
// param_names() and keyframes by time, ending in a newline. Every value and time reads back
// exactly. Throws an AppError for a parameter with a name the program does not know, a value
// or time that is not finite or a time below 0, as such a file could not be read back.
std::string settings_to_json(const SettingsRecord& record);

// A number as the file's text writes it: a whole number a double holds exactly as its digits,
// another as the shortest decimal that reads back as it ("30", "30.5", "1e+308").
std::string settings_number_text(double v);

// Reads a file's text. Throws an AppError of one line naming `source_name` and the problem for:
// malformed JSON (with the line and column), a key given twice in one object, a wrong or
// missing format tag, a version that is not a whole number of 1 or more or is newer than
// SETTINGS_VERSION, a missing module name or version, a key_space that is not a non-empty text
// (or is in a version 1 file), an unknown key or parameter name, a
// value that is not a finite number (or a colour space name for color_space), keyframes that
// are not a list of {"time", "value"} with finite times of 0 or more, or two keyframes of one
// parameter at the same time. Parameters come out in the order of param_names().
SettingsRecord settings_from_json(const std::string& text, const std::string& source_name);

// Reads the settings file at `path`; throws an AppError when it cannot be read or is refused.
SettingsRecord read_settings_file(const std::string& path);

// A parameter's keyframes on the host's clock at `rate`, ascending. Throws an AppError naming
// `source_name` and the parameter when two of them round to the same host time, so that none
// replaces another in silence, or when one lies past the clock.
struct HostKeyframe {
    int32_t time = 0;
    double value = 0;
};
std::vector<HostKeyframe> keyframes_on_clock(const SettingsParameter& parameter,
                                             const FrameRate& rate, const std::string& source_name);

}  // namespace huesift_app
