// Settings files: every parameter of a run, with its keyframes, as JSON, so that a key tuned
// once renders the same anywhere.
//
//   {
//       "format": "huesift-settings",
//       "version": 2,
//       "module": {"name": "Huesift", "version": "1.0"},
//       "fps": "24",
//       "key_space": "sRGB",
//       "parameters": {
//           "fuzziness": {"value": 20, "keyframes": []},
//           "color_space": {"value": "lab", "keyframes": []},
//           "min1": {"value": 30, "keyframes": [{"frame": 0, "value": 30},
//                                              {"frame": 36, "value": 60}]},
//           ...
//       },
//       "finishing": {
//           "shapes": [{"role": "garbage", "kind": "polygon", "feather": 4,
//                       "keys": [{"frame": 0, "points": [[10, 10], [600, 10], [300, 400]]}]}],
//           "levels": {"black": 0, "white": 0.65, "gamma": 3},
//           "choke": {"amount": -0.25},
//           "soften": {"radius": 0},
//           "despill": {"amount": 1, "limit": "average", "screen": [0.1, 0.8, 0.2]}
//       }
//   }
//
// "finishing" (version 2) holds the stages after the module (finish/finish.h): shapes by role
// (garbage, holdout) and kind (polygon, rectangle: two opposite corners) in layer pixels, each
// key's points at a "frame" counted as a parameter's keyframes are; matte levels, choke (below
// 0 a spread), soften, and despill's amount, limit (average, larger) and screen colour (0..1 a
// channel). Every section and field may be left out for its neutral setting, and a file
// without "finishing" has every stage off.
//
// Parameters go by the program's names (param_names() in session/param_names.h). A keyframe's
// "frame" counts frames from the shot's first frame (0 is the first, whatever its number), so
// that a file keeps its frames when the shot is renumbered (a sequence from 1001 and from 1) or
// re-wrapped (a .mov and its frames as files), and at any rate; a keyframe between two frames,
// set in seconds at a rate whose frames it does not fall on, is a fraction. "fps" says the rate
// the keyframes were set at: a run at another rate keeps them on their frames, and says so.
// Values are numbers, and color_space also takes "lab", "yuv" or "rgb" (written so for 1 to
// 3). A file may leave parameters out; the run then keeps their values from elsewhere.
// "keyframes" may be left out for none, and "fps" too.
//
// Version 1 files are still read, and mean what they meant: their keyframes' "time" is in
// seconds on the clock that version knew, where frame number N sat at N / fps whatever the
// shot's first frame, so a keyframe at T seconds lands on the frame numbered T * fps (a
// video's frame T * fps from its start; a sequence's frame of that number). A run that saves
// its settings writes version 2, with those keyframes counted from the shot's first frame.
//
// "key_space" (from version 2) is the colour space the layer was keyed in (app/colour.h), which
// the ranges are numbers of: a run that reads the file keys in it unless --key-space names
// another. A version 1 file has none: its ranges are of the layer narrowed from the input's own
// values, so it keys in the input's own space, as it did when it was written.
//
// Reading checks the file's form and nothing more: whether a value lies in the range the
// module declares is checked by the program against what the host received, as for values
// from the command line. The file stands in for options, so every refusal of it is a bad
// argument (exit 2), as a bad option value is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_time.h"
#include "finish/finish.h"

namespace huesift_app {

constexpr const char* SETTINGS_FORMAT = "huesift-settings";
// The version this program writes and the newest it reads. Version 2 counts keyframes in
// frames and added "finishing"; a file of version 1 reads as it did, every finishing stage off.
constexpr int32_t SETTINGS_VERSION = 2;

// What a file's keyframe times count: frames from the shot's first frame (version 2), or
// seconds on the frame numbers' clock, frame number N at N / fps (version 1).
enum class KeyframeTimes { frames_from_start, seconds };

struct SettingsKeyframe {
    double time = 0;  // in the record's KeyframeTimes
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
    KeyframeTimes times = KeyframeTimes::frames_from_start;
    std::optional<FrameRate> fps;  // the rate the keyframes were set at, when the file says
    std::string key_space;         // "" (a version 1 file): the input's own space
    // The finishing stages, their shapes' key times in frames from the shot's first frame;
    // none in a file without them.
    std::optional<huesift_finish::FinishSettings> finishing;
};

// The file's text, version 2: pretty, with the keys in the order shown above, parameters in the
// order of param_names() and keyframes by frame, ending in a newline. Every value and frame
// reads back exactly. Throws an AppError for a parameter with a name the program does not know,
// a value or frame that is not finite, or a record of version 1's seconds, as such a file could
// not be read back.
std::string settings_to_json(const SettingsRecord& record);

// A number as the file's text writes it: a whole number a double holds exactly as its digits,
// another as the shortest decimal that reads back as it ("30", "30.5", "1e+308").
std::string settings_number_text(double v);

// Reads a file's text. Throws a bad-argument AppError of one line naming `source_name` and the
// problem for: malformed JSON (with the line and column), a key given twice in one object, a
// wrong or missing format tag, a version that is not a whole number of 1 or more or is newer
// than SETTINGS_VERSION, a missing module name or version, an "fps" that is not a rate, a
// "key_space" that is not a non-empty text (or is in a version 1 file), an unknown key or
// parameter name, a value that is not a finite number (or a colour space name for color_space),
// keyframes that are not a list of {"frame", "value"} with finite frames (version 1: {"time",
// "value"} with finite times of 0 or more), or two keyframes of one parameter at the same time,
// or finishing of another form or outside the stages' ranges ("finishing.levels.gamma 20 is
// outside 0.1..10"). Parameters come out in the order of param_names().
SettingsRecord settings_from_json(const std::string& text, const std::string& source_name);

// Reads the settings file at `path`; throws a bad-argument AppError when it cannot be read or
// is refused.
SettingsRecord read_settings_file(const std::string& path);

// A parameter's keyframes on a shot's clock, ascending: a frame's to the nearest unit of the
// host's time (halves away from zero), a version 1 time in seconds as that version placed it,
// on frame number seconds * fps. Throws a bad-argument AppError naming `source_name` and the
// parameter when two of them round to the same host time, so that none replaces another in
// silence, or when one lies past the clock.
struct HostKeyframe {
    int32_t time = 0;
    double value = 0;
};
std::vector<HostKeyframe> keyframes_on_clock(const SettingsParameter& parameter,
                                             KeyframeTimes times, const ShotClock& clock,
                                             const std::string& source_name);

}  // namespace huesift_app
